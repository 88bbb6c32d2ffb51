/*
 * Pins how RFC 3339 text becomes a DateTime and which message each malformed text produces. Both
 * tests are tables fed row by row to the same parser: one compares the whole parsed value, the
 * other the exact error text. The accepted rows show that the fields keep the local clock reading,
 * with the offset stored beside it and not applied. The refused rows show that parsing goes left
 * to right and reports the first component that fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/date.hpp"

namespace parlour::updater {
namespace {

TEST(Rfc3339, AcceptedForms) {
  struct Case {
    std::string input;
    // In order: year, month, day, hour, minute, second, nanosecond and the offset in signed
    // minutes, so +02:30 is 150 and -05:00 is -300.
    DateTime expected;
  };
  // Fractions are scaled to nanoseconds and cut, not rounded: .5 gives 500000000, and the tenth
  // digit of .1234567891 is dropped. A leap second has no value of its own; it is stored as second
  // 59 with 999999999 nanoseconds, whatever fraction was written.
  const std::vector<Case> cases = {
      {"2024-05-01T12:00:00Z", {2024, 5, 1, 12, 0, 0, 0, 0}},
      {"2024-05-01 12:00:00Z", {2024, 5, 1, 12, 0, 0, 0, 0}},
      {"2024-05-01x12:00:00.1234567891z", {2024, 5, 1, 12, 0, 0, 123456789, 0}},
      {"2024-05-01t12:00:00.5+02:30", {2024, 5, 1, 12, 0, 0, 500000000, 150}},
      {"2024-05-01T12:00:00-23:59", {2024, 5, 1, 12, 0, 0, 0, -(23 * 60 + 59)}},
      {"2024-02-29T23:59:59Z", {2024, 2, 29, 23, 59, 59, 0, 0}},
      {"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}},
      {"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0, 0}},
      // Leap seconds at 23:59:60 UTC on a month's last day, in any offset.
      {"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 59, 999999999, 0}},
      {"2017-01-01T00:59:60+01:00", {2017, 1, 1, 0, 59, 59, 999999999, 60}},
      {"2015-06-30T18:59:60-05:00", {2015, 6, 30, 18, 59, 59, 999999999, -300}},
      {"2024-02-29T23:59:60.25Z", {2024, 2, 29, 23, 59, 59, 999999999, 0}},
      {"2024-05-01T12:00:00.000000000000000000001Z", {2024, 5, 1, 12, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_rfc3339(c.input);
    // Stops the test at the first refused row, because the next line reads the parsed value.
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(Rfc3339, RefusedForms) {
  struct Case {
    std::string input;
    std::string reason;
  };
  // Used where the digits are missing, too few or not digits. Month 00 and offset hour 24 also
  // report this, unlike day 00 and hour 24, which are out of range.
  auto cnp = [](const char* c) { return std::string("the '") + c + "' component could not be parsed"; };
  // Used where the digits were read but the value does not fit, including days the month lacks:
  // 1900 is divisible by 100 but not by 400, so it has no 29 February.
  auto range = [](const char* c) { return std::string(c) + " was not in range"; };
  const std::string literal = "a character literal was not valid";
  const std::string trailing = "unexpected trailing characters; the end of input was expected";
  // Second 60 passes only if the time, moved to UTC, is 23:59:60 on a month's last day; any other
  // 60 is out of range, just like 61. In the separator row with a two-byte character the literal
  // is split in two, since the hex escape would otherwise swallow the digits of the hour.
  const std::vector<Case> cases = {
      {"", cnp("year")},
      {"24-05-01T12:00:00Z", cnp("year")},
      {"2024", literal},
      {"2024/05/01T12:00:00Z", literal},
      {"2024-00-01T12:00:00Z", cnp("month")},
      {"2024-5-01T12:00:00Z", cnp("month")},
      {"2024-13-01T12:00:00Z", range("month")},
      {"2024-05-00T12:00:00Z", range("day")},
      {"2024-02-30T00:00:00Z", range("day")},
      {"2023-02-29T00:00:00Z", range("day")},
      {"1900-02-29T00:00:00Z", range("day")},
      {"2024-04-31T00:00:00Z", range("day")},
      {"2024-05-1T12:00:00Z", cnp("day")},
      {"2024-05-01", cnp("separator")},
      {"2024-05-01\xc3\xa9""12:00:00Z", cnp("separator")},
      {"2024-05-01T", cnp("hour")},
      {"2024-05-01T1:00:00Z", cnp("hour")},
      {"2024-05-01T24:00:00Z", range("hour")},
      {"2024-05-01T12-00:00Z", literal},
      {"2024-05-01T12:60:00Z", range("minute")},
      {"2024-05-01T12:0a:00Z", cnp("minute")},
      {"2024-05-01T12:00Z", literal},
      {"2024-05-01T12:00:", cnp("second")},
      {"2024-05-01T12:00:0Z", cnp("second")},
      {"2024-05-01T12:00:61Z", range("second")},
      {"2024-05-01T12:00:60Z", range("second")},
      {"2024-05-31T23:59:60+01:00", range("second")},  // 22:59:60 UTC
      {"2016-12-31T23:59:60-01:00", range("second")},  // next day in UTC
      {"2024-05-01T12:00:00.Z", cnp("subsecond")},
      {"2024-05-01T12:00:00.", cnp("subsecond")},
      {"2024-05-01T12:00:00", cnp("offset hour")},
      {"2024-05-01T12:00:00UTC", cnp("offset hour")},
      {"2024-05-01T12:00:00+24:00", cnp("offset hour")},
      {"2024-05-01T12:00:00+1:00", cnp("offset hour")},
      {"2024-05-01T12:00:00+0100", literal},
      {"2024-05-01T12:00:00+01:", cnp("offset minute")},
      {"2024-05-01T12:00:00+01:60", range("offset minute")},
      {"2024-05-01T12:00:00Z ", trailing},
      {"2024-05-01T12:00:00+01:00Z", trailing},
      {"2024-05-01T12:00:00ZZ", trailing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_rfc3339(c.input);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().text, c.reason);
  }
}

}  // namespace
}  // namespace parlour::updater
