// Response bytes -> JSON document -> update description -> release choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/checker.hpp"
#include "updater/description.hpp"
#include "updater/json_document.hpp"

using namespace parlour::updater;

// Drives one input through the stages of an update check, returning early when a stage rejects it
// and aborting when a result breaks that stage's contract. The offer decision is worked out
// separately here and compared with what build_available_update answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = parse_json_document(bytes);
  if (!document) return 0;
  auto description = read_update_description(*document);
  if (!description) {
    if (description.error().kind() != UpdaterError::Kind::JsonFailure) std::abort();
    if (description.error().message().empty()) std::abort();
    return 0;
  }
  // A version that was read writes back to a text that reads the same.
  auto again = parse_semver(to_string(description->version));
  if (!again || !(*again == description->version)) std::abort();

  UpdateChecker checker;
  checker.current_version = Version{3, 1, 4, "", ""};
  checker.arch = "x86_64";
  // Input length picks the rule, so both get fuzzed: odd sizes offer any different version, even
  // sizes only a newer one.
  if (size % 2 == 1) checker.version_comparator = VersionComparator(differs_rule);
  // Must be computed before the description is moved from below.
  const bool offered = checker.version_comparator ? versions_differ(checker.current_version, description->version)
                                                  : is_newer(description->version, checker.current_version);
  auto built = build_available_update(checker, std::move(description).value(), *document, "windows");
  if (!built) {
    // Building may fail only for an offered release, and only for missing fallback keys.
    if (!offered || built.error().kind() != UpdaterError::Kind::FallbackKeysMissing) std::abort();
    return 0;
  }
  if (built->has_value() != offered) std::abort();
  return 0;
}
