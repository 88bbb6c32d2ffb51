// The local scheme's request reading and the access check take addresses
// from web pages: any text must give an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "context/access.hpp"
#include "context/app_context.hpp"
#include "context/content_type.hpp"

namespace {

// Feeds each fuzz input to the asset server and the access check as a page address, once as it
// stands and once behind the local origin, then runs the text helpers over the same bytes. The
// asset and access tables are function-local statics, built on first use and shared by later runs,
// so an input costs only the calls under test. A broken expectation ends in abort, which the
// fuzzer records as a crash.
const parlour::context::AssetTable& table() {
  static const parlour::context::AssetTable t = parlour::context::generated_asset_table();
  return t;
}

const parlour::context::CommandAccessTable& access() {
  static const parlour::context::CommandAccessTable a = [] {
    auto built = parlour::context::build_app_context(parlour::context::AssetTable({}, {}));
    if (!built) std::abort();
    return std::move(built->access);
  }();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The prefixed form gets past the origin, so arbitrary bytes also land in the path part.
  for (std::string url : {std::string(input), std::string(parlour::context::kLocalOrigin) + std::string(input)}) {
    auto r = parlour::context::serve_asset(table(), url);
    if (r.status != 200 && r.status != 500) std::abort();
    if (r.status == 500 && r.body.rfind("asset not found: ", 0) != 0) std::abort();
    if (r.headers.size() != 2 || r.content_type.empty()) std::abort();

    auto d = parlour::context::check_access(access(), "portal_diag", "main", "portal", {url});
    // Exactly one side must be present: a refusal with grants aborts, and so does neither.
    if (d.refusal.has_value() == !d.grants.empty()) std::abort();
  }
  std::string text = parlour::context::utf8_lossy(input);
  if (parlour::context::utf8_lossy(text) != text) std::abort();  // output is valid UTF-8
  (void)parlour::context::detect_content_type(input);
  return 0;
}
