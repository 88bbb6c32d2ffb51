// Percent-encode sets of the URL parser. Input is valid UTF-8, and every byte
// of a non-ASCII code point is in every set, so encoding works byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace parlour::url::detail {

// Decides which bytes of a URL part must be percent-encoded and appends text in that form. The
// enumerators choose a set in in_encode_set, which append_encoded asks for each byte, writing it
// either as it is or as '%' and two upper-case hex digits. '%' is in none of the sets, so existing
// escapes such as "%41" pass unchanged. The character helpers at the end serve parsers.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and the bytes of non-ASCII characters belong to every set, so the cases below
  // list printable ASCII only.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out += '%';
    // High half first: 0xC3 gives 'C' and '3', so "%C3".
    out += hex[c >> 4];
    out += hex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

inline void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
}

// The classifiers take int, so a parser can pass -1 for the end of input and match nothing.
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Valid only for a hex digit, so callers test is_ascii_hex first; 'c' gives 12.
constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

}  // namespace parlour::url::detail
