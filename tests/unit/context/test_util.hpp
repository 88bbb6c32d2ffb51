/*
 * Stateless helpers with which tests read files and work out expected values. expected_asset joins
 * several of them: it reads a front-end file, then replaces the token of each site with the name
 * site_name gives. The remaining helpers wrap Brotli and OpenSSL so that binary data can be passed
 * around in strings. The build must define the host and directory macros used here.
 */
#pragma once

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace ctx_test {

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search goes on after the inserted value, so a value that contains the token is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". The token must not be empty, as an empty one
// matches everywhere and the loop would not end.
inline std::string replace_all(std::string text, const std::string& token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

inline std::string site_name(int index) {
  std::string host = index == 0 ? PARLOUR_TEST_SITE0_HOST : PARLOUR_TEST_SITE1_HOST;
  // Only the first site's name gets a capital, so kelo.example would become Kelo.example. toupper
  // needs a value in the unsigned char range, hence the inner cast.
  if (index == 0) host[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(host[0])));
  return host;
}

// A front-end file as the program must serve it: the two site tokens
// replaced, every other byte unchanged.
inline std::optional<std::string> expected_asset(const std::string& name) {
  auto text = read_file(std::string(PARLOUR_FRONTEND_DIR) + "/" + name);
  if (!text) return std::nullopt;
  return replace_all(replace_all(*text, "@PARLOUR_SITE0_NAME@", site_name(0)), "@PARLOUR_SITE1_NAME@", site_name(1));
}

inline std::string brotli(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

inline std::string openssl_b64(std::string_view bytes) {
  // Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // writes but doesn't count. Four bytes need 9 characters of room and give n = 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::optional<std::string> openssl_unb64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" gives n = 3, and taking off the
  // two pads leaves the single byte "M".
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

inline std::string openssl_sha256(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // The result is the raw 32 bytes and not hex. It may contain zero bytes, so the length is passed
  // explicitly.
  return std::string(reinterpret_cast<char*>(digest), len);
}

}  // namespace ctx_test
