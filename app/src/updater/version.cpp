/*
 * Parses strict semantic versions, writes them back as text and orders them. One cursor passes
 * through the number, dot and identifier readers; each moves it past what it accepted or returns
 * an error, so the order of calls in parse_semver is the grammar. Ordering compares the three
 * numbers first and then applies the same dotted-list comparison to the pre-release and to the
 * build metadata.
 */
#include "updater/version.hpp"

#include <cstddef>
#include <optional>

#include "updater/text.hpp"

namespace parlour::updater {

namespace {

// These names are spliced into error messages, but kPre also steers the parser: read_identifiers
// compares its `part` with it to decide whether '+' ends the list.
constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPre = "pre-release identifier";
constexpr std::string_view kBuild = "build metadata";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Error fail(std::string text) { return Error{std::move(text)}; }

Error unexpected_end(std::string_view part) {
  return fail("unexpected end of input while parsing " + std::string(part));
}
Error unexpected_while(std::string_view rest, std::string_view part) {
  return fail("unexpected character " + quote_char(rest) + " while parsing " + std::string(part));
}
Error unexpected_after(std::string_view rest, std::string_view part) {
  return fail("unexpected character " + quote_char(rest) + " after " + std::string(part));
}

// A position in text that the caller owns and must keep alive. peek() checks no bounds, so a
// reader tests at_end() first.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
  std::string_view rest() const { return text.substr(pos); }
};

// One of major, minor, patch.
Result<std::uint64_t> read_number(Cursor& c, std::string_view part) {
  if (c.at_end()) return unexpected_end(part);
  if (!is_digit(c.peek())) return unexpected_while(c.rest(), part);
  // A zero is refused only when another digit follows: "0.1.0" passes, "01.0.0" does not.
  if (c.peek() == '0' && c.pos + 1 < c.text.size() && is_digit(c.text[c.pos + 1])) {
    return fail("invalid leading zero in " + std::string(part));
  }
  std::uint64_t value = 0;
  while (!c.at_end() && is_digit(c.peek())) {
    auto digit = static_cast<std::uint64_t>(c.peek() - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes, while digit 6 lowers the
    // bound to 1844674407370955160 and fails.
    if (value > (UINT64_MAX - digit) / 10) {
      return fail("value of " + std::string(part) + " exceeds the largest unsigned 64-bit number");
    }
    value = value * 10 + digit;
    ++c.pos;
  }
  return value;
}

// The dot after major or minor.
std::optional<Error> read_dot(Cursor& c, std::string_view part) {
  if (c.at_end()) return unexpected_end(part);
  if (c.peek() != '.') return unexpected_after(c.rest(), part);
  ++c.pos;
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  // An empty text is not a number; without this the loop would accept it.
  if (s.empty()) return false;
  for (char ch : s) {
    if (!is_digit(ch)) return false;
  }
  return true;
}

// Dot-separated identifiers up to the end, or, for the pre-release, up to '+'.
Result<std::string> read_identifiers(Cursor& c, std::string_view part, bool numeric_leading_zero_allowed) {
  const std::size_t start = c.pos;
  while (true) {
    const std::size_t seg = c.pos;
    while (!c.at_end() && is_identifier_char(c.peek())) ++c.pos;
    std::string_view segment = c.text.substr(seg, c.pos - seg);
    // Only a pre-release ends at '+'. In build metadata a '+' is an unexpected character, so
    // "1.0.0+a+b" fails.
    const bool stop_plus = part == kPre && !c.at_end() && c.peek() == '+';
    const bool at_boundary = c.at_end() || c.peek() == '.' || stop_plus;
    // Tested before the empty segment, so "1.0.0-$" reports the character and not an empty
    // identifier.
    if (!at_boundary) return fail("unexpected character in " + std::string(part));
    // Catches "1.0.0-", "1.0.0-a..b" and also "1.0.0-a.", where the loop runs once more after the
    // last dot and finds nothing.
    if (segment.empty()) return fail("empty identifier segment in " + std::string(part));
    // Concerns purely numeric identifiers: "01" fails, while "0" and "01a" pass.
    if (!numeric_leading_zero_allowed && segment.size() > 1 && segment[0] == '0' && all_digits(segment)) {
      return fail("invalid leading zero in " + std::string(part));
    }
    // The '+' is left unread; parse_semver steps over it.
    if (c.at_end() || stop_plus) break;
    ++c.pos;  // '.'
  }
  return std::string(c.text.substr(start, c.pos - start));
}

// Compares two all-digit texts by value without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Keeps the last digit, so "000" becomes "0" and not an empty text.
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view sa = strip(a);
  std::string_view sb = strip(b);
  // Without leading zeros the longer number is the larger one, so 10 beats 9 before any digit is
  // compared. At equal length, text order is numeric order.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  int cmp = sa.compare(sb);
  if (cmp != 0) return cmp <=> 0;
  // Equal value: more digits (more leading zeros) is greater.
  return a.size() <=> b.size();
}

// Walks both lists in step and returns at the first pair of identifiers that differs.
std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  while (ia < a.size() && ib < b.size()) {
    std::size_t ea = a.find('.', ia);
    std::size_t eb = b.find('.', ib);
    if (ea == std::string_view::npos) ea = a.size();
    if (eb == std::string_view::npos) eb = b.size();
    std::string_view xa = a.substr(ia, ea - ia);
    std::string_view xb = b.substr(ib, eb - ib);
    const bool na = all_digits(xa);
    const bool nb = all_digits(xb);
    std::strong_ordering order = std::strong_ordering::equal;
    if (na && nb) {
      order = compare_numeric(xa, xb);
    } else if (na != nb) {
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      int cmp = xa.compare(xb);
      order = cmp <=> 0;
    }
    if (order != 0) return order;
    // After the last identifier this lands one past the size, which ends the loop and makes the
    // "more" tests below false.
    ia = ea + 1;
    ib = eb + 1;
  }
  const bool more_a = ia < a.size();
  const bool more_b = ib < b.size();
  // Reached when the shared identifiers are equal. For "rc" against "rc.1" only the second has
  // more, so the result is less; two empty lists are equal.
  return more_a <=> more_b;
}

}  // namespace

Result<Version> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Cursor c{text};
  Version v;

  auto major = read_number(c, kMajor);
  if (!major) return major.error();
  v.major = *major;
  if (auto e = read_dot(c, kMajor)) return *e;

  auto minor = read_number(c, kMinor);
  if (!minor) return minor.error();
  v.minor = *minor;
  if (auto e = read_dot(c, kMinor)) return *e;

  auto patch = read_number(c, kPatch);
  if (!patch) return patch.error();
  v.patch = *patch;

  if (c.at_end()) return v;
  if (c.peek() == '-') {
    ++c.pos;
    auto pre = read_identifiers(c, kPre, false);
    if (!pre) return pre.error();
    v.pre = std::move(*pre);
    // The pre-release reader succeeds only at the end or in front of '+', so whatever continues
    // past here is at a '+'.
    if (c.at_end()) return v;
  } else if (c.peek() != '+') {
    return unexpected_after(c.rest(), kPatch);
  }
  // c.peek() == '+'
  ++c.pos;
  auto build = read_identifiers(c, kBuild, true);
  if (!build) return build.error();
  v.build = std::move(*build);
  return v;
}

// "vv1.2.3" is accepted and "V1.2.3" is not. A text of nothing but "v" becomes empty and gets the
// empty-string error.
Result<Version> parse_release_version(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == 'v') ++i;
  return parse_semver(text.substr(i));
}

std::string to_string(const Version& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// For parsed versions the result is equal only when all fields are identical, in line with
// operator==: build "01" and "1" have the same value but still differ by digit count.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  // No pre-release is greater than any pre-release.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto o = compare_identifier_lists(a.pre, b.pre); o != 0) return o;
  // No build metadata is less than any build metadata.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace parlour::updater
