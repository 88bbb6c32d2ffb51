// RFC 3339 date-times of update descriptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/date.hpp"

using namespace parlour::updater;

// Parses the input as a date-time and aborts when an error has no text or an accepted value has a
// field out of range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_rfc3339(input);
  if (!parsed) {
    if (parsed.error().text.empty()) std::abort();
    return 0;
  }
  const DateTime& d = *parsed;
  // February allows 29 whatever the year, so leap years are not checked here.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 0 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) {
    std::abort();
  }
  if (d.hour > 23 || d.minute > 59 || d.second > 59 || d.nanosecond > 999'999'999) std::abort();
  // Offsets must stay under a day, -1439 to 1439 minutes.
  if (d.offset_minutes <= -24 * 60 || d.offset_minutes >= 24 * 60) std::abort();
  return 0;
}
