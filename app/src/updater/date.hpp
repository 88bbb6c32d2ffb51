// RFC 3339 date-times as update descriptions give them.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace parlour::updater {

struct DateTime {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC; "Z" is 0

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Full date, one separator (any ASCII character), full time, optional
// fraction (cut to nanoseconds), then "Z", "z" or "+hh:mm"/"-hh:mm" and
// nothing after it. A leap second is accepted only at 23:59:60 UTC on the last
// day of a month and is stored as 59 s + 999 999 999 ns. The error text is the
// reason, e.g. "day was not in range".
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace parlour::updater
