// The value of one symbol of the standard Base64 alphabet, shared by the
// decoders that must each refuse input in their own words.
#pragma once

namespace parlour {

// 0-63, or -1 for anything outside the alphabet (padding included).
constexpr int base64_symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace parlour
