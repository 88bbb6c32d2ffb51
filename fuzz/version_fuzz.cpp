// Release versions and their order. The input is two texts split at the
// first line feed.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/version.hpp"

using namespace parlour::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  std::string_view first = input.substr(0, lf);
  std::string_view second = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  auto a = parse_release_version(first);
  if (!a) {
    if (a.error().text.empty()) std::abort();
    return 0;
  }
  // The canonical text is the input without its leading "v" characters.
  std::string_view stripped = first.substr(first.find_first_not_of('v'));
  if (to_string(*a) != stripped) std::abort();
  if (compare_versions(*a, *a) != 0 || versions_differ(*a, *a)) std::abort();

  auto b = parse_release_version(second);
  if (!b) return 0;
  const auto ab = compare_versions(*a, *b);
  const auto ba = compare_versions(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  // Only identical versions are equal in the release order.
  if ((ab == 0) == versions_differ(*a, *b)) std::abort();
  return 0;
}
