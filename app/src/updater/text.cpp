/*
 * Makes pieces of input text printable inside quoted messages. The first character is measured as
 * UTF-8, then copied whole, escaped if it is ASCII, or replaced by an escape if it is malformed.
 */
#include "updater/text.hpp"

#include <cstdint>
#include <cstdio>

namespace parlour::updater {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.empty()) return 0;
  const std::uint8_t lead = b(0);
  std::size_t n = 0;
  // The smallest code point that needs this length; anything below it is an overlong form and is
  // refused.
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void append_escaped(std::string& out, char c, char quote) {
  // Only the delimiter in use is escaped; the other kind of quote passes unchanged.
  if (c == quote) {
    out += '\\';
    out += c;
    return;
  }
  switch (c) {
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += buf;
      } else {
        out += c;
      }
  }
}

std::string quote_char(std::string_view text) {
  std::string out = "'";
  const std::size_t n = utf8_sequence_length(text);
  // Empty text lands here too, so `text[0]` below is read only when a byte exists.
  if (n == 0) {
    out += "\\u{fffd}";
  } else if (n > 1) {
    out += text.substr(0, n);
  } else {
    append_escaped(out, text[0], '\'');
  }
  out += '\'';
  return out;
}

}  // namespace parlour::updater
