/*
 * Checks, repairs, shortens and escapes text byte by byte. sequence_length judges one sequence at
 * a time for both is_valid_utf8 and to_valid_utf8. escape_controls repairs its input first, so its
 * scan can recognise multi-byte controls by their lead bytes; first_code_points does no repair and
 * relies on the caller for valid text.
 */
#include "portal/text.hpp"

#include <cstdint>

namespace parlour::portal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 when the bytes there are
// ill-formed; `bad` is then the length of the maximal ill-formed subpart.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  // At least one, so the repair loop moves forward on every ill-formed byte.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // A second byte below A0 would be an overlong form of a shorter sequence; the F0 limit below
    // serves the same purpose.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Reached by stray continuation bytes, by C0 and C1, which could only start overlong forms,
    // and by F5 and above.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Grows only after a byte is accepted. For E2 82 41 it ends at 2, so the repair writes one
    // U+FFFD and keeps the 41 as "A".
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string_view first_code_points(std::string_view valid_utf8, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < valid_utf8.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(valid_utf8[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // Tested at the next lead byte, so the last counted character keeps its continuation bytes: C3
    // A9 21 with a count of 1 gives C3 A9. The result is a view into the argument and must not
    // outlive its text.
    if (seen == count) return valid_utf8.substr(0, i);
    ++seen;
  }
  return valid_utf8;
}

std::string escape_controls(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  static constexpr char kHex[] = "0123456789abcdef";
  auto code_point = [&](unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    const auto b = static_cast<std::uint8_t>(c);
    // Zero at the end of the text, which is outside the C1 range tested below.
    const auto next = i + 1 < valid.size() ? static_cast<std::uint8_t>(valid[i + 1]) : 0;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // C1 controls (NEL, CSI, ...): terminals and some readers act on them.
      code_point(next);
      ++i;
    } else if (b == 0xE2 && next == 0x80 && i + 2 < valid.size() &&
               (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line for Unicode-aware readers.
      code_point(0x2000u | (static_cast<std::uint8_t>(valid[i + 2]) - 0x80u));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace parlour::portal
