/*
 * Parses an RFC 3339 date-time in one left-to-right pass. A cursor over the text hands out
 * fixed-width digit groups and single characters, and the parser checks a field before it reads
 * the next, so the first fault in the text decides the error. Year and month must be stored before
 * the day, whose limit depends on both. The day-number helpers serve the leap second alone: that
 * check runs last, because it needs the offset as well as the local time.
 */
#include "updater/date.hpp"

#include <optional>
#include <string>

namespace parlour::updater {

namespace {

Error could_not_parse(std::string_view component) {
  return Error{"the '" + std::string(component) + "' component could not be parsed"};
}
Error not_in_range(std::string_view component) { return Error{std::string(component) + " was not in range"}; }
Error bad_literal() { return Error{"a character literal was not valid"}; }
Error trailing() { return Error{"unexpected trailing characters; the end of input was expected"}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; the parser rejects other months before it asks for
// the day limit.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Count years from March, so January and February belong to the year before and the leap day
  // comes last.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to get the floor; `yoe`
  // then stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306. For
  // 1970-01-01 the sum below is then 4 * 146097 + 135080 - 719468 = 0.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of days_from_civil, with the same March-based years and 400-year eras of 146097
// days.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Take out the leap days counted so far, so that dividing by 365 cannot run into the next year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that follows their March-based one.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `n` digits as a number, or nothing (then nothing is consumed).
  std::optional<int> digits(std::size_t n) {
    // Compare with what is left, so a short text fails before any character is read.
    if (text_.size() - pos_ < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += n;
    return value;
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Neither this nor advance() checks bounds; callers test at_end() first.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime dt;

  auto year = r.digits(4);
  if (!year) return could_not_parse("year");
  dt.year = *year;
  if (!r.literal('-')) return bad_literal();

  auto month = r.digits(2);
  // Month "00" counts as unparsable, while "13" is out of range; the two give different error
  // texts.
  if (!month || *month == 0) return could_not_parse("month");
  if (*month > 12) return not_in_range("month");
  dt.month = *month;
  if (!r.literal('-')) return bad_literal();

  auto day = r.digits(2);
  if (!day) return could_not_parse("day");
  if (*day == 0 || *day > days_in_month(dt.year, dt.month)) return not_in_range("day");
  dt.day = *day;

  // Any one ASCII character separates the date from the time.
  if (r.at_end() || static_cast<unsigned char>(r.peek()) >= 0x80) return could_not_parse("separator");
  r.advance();

  auto hour = r.digits(2);
  if (!hour) return could_not_parse("hour");
  if (*hour > 23) return not_in_range("hour");
  dt.hour = *hour;
  if (!r.literal(':')) return bad_literal();

  auto minute = r.digits(2);
  if (!minute) return could_not_parse("minute");
  if (*minute > 59) return not_in_range("minute");
  dt.minute = *minute;
  if (!r.literal(':')) return bad_literal();

  auto second = r.digits(2);
  if (!second) return could_not_parse("second");
  // 60 passes for now as a possible leap second and is checked against UTC at the end.
  if (*second > 60) return not_in_range("second");
  dt.second = *second;

  if (r.literal('.')) {
    if (r.at_end() || !is_digit(r.peek())) return could_not_parse("subsecond");
    std::uint32_t nanos = 0;
    int count = 0;
    while (!r.at_end() && is_digit(r.peek())) {
      // Digits after the ninth are consumed but dropped, which also keeps the value within 32
      // bits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.advance();
    }
    // Scale short fractions to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (; count < 9; ++count) nanos *= 10;
    dt.nanosecond = nanos;
  }

  if (r.literal('Z') || r.literal('z')) {
    dt.offset_minutes = 0;
  } else {
    int sign = 0;
    if (r.literal('+')) {
      sign = 1;
    } else if (r.literal('-')) {
      sign = -1;
    } else {
      return could_not_parse("offset hour");
    }
    auto oh = r.digits(2);
    if (!oh || *oh > 23) return could_not_parse("offset hour");
    if (!r.literal(':')) return bad_literal();
    auto om = r.digits(2);
    if (!om) return could_not_parse("offset minute");
    if (*om > 59) return not_in_range("offset minute");
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    dt.offset_minutes = sign * (*oh * 60 + *om);
  }

  if (!r.at_end()) return trailing();

  if (dt.second == 60) {
    // The moment in UTC must be 23:59:60 on the last day of a month.
    const std::int64_t local_minutes =
        days_from_civil(dt.year, dt.month, dt.day) * 1440 + std::int64_t{dt.hour} * 60 + dt.minute;
    // East offsets are subtracted: 15:59:60 at -08:00 is minute 959 of its day, and 959 + 480 =
    // 1439, which is 23:59 UTC.
    const std::int64_t utc_minutes = local_minutes - dt.offset_minutes;
    // Floor division for moments before 1970: minute -1 belongs to day -1, at minute 1439.
    const std::int64_t utc_day = utc_minutes >= 0 ? utc_minutes / 1440 : (utc_minutes - 1439) / 1440;
    const std::int64_t minute_of_day = utc_minutes - utc_day * 1440;
    const CivilDate utc = civil_from_days(utc_day);
    const bool last_day = utc.day == days_in_month(static_cast<int>(utc.year), utc.month);
    if (minute_of_day != 23 * 60 + 59 || !last_day) return not_in_range("second");
    // Date, hour, minute and offset stay local; a fraction given with second 60 is overwritten.
    dt.second = 59;
    dt.nanosecond = 999'999'999;
  }
  return dt;
}

}  // namespace parlour::updater
