// The signature readers: Base64 decoding, public-key and signature files,
// the signed-version check and the whole check over a NUL-separated input
// (public key text, signature text, package).
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/signature.hpp"

using namespace parlour::updater;

namespace {

// Canonical Base64 has one spelling per byte string.
void check_canonical(std::string_view text) {
  const auto decoded = decode_base64(text);
  if (!decoded.ok()) return;
  std::string encoded(sodium_base64_ENCODED_LEN(decoded->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(decoded->data()),
                    decoded->size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  if (encoded != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = sodium_init();
  (void)ready;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  check_canonical(in);
  (void)decode_base64_text(in);
  (void)read_public_key(in);
  (void)read_signature(in);
  (void)check_signed_version(in, "3.2.0", true);
  (void)check_signed_version(in, in, false);

  const std::size_t a = in.find('\0');
  if (a == std::string_view::npos) return 0;
  const std::size_t b = in.find('\0', a + 1);
  if (b == std::string_view::npos) return 0;
  const std::string_view pubkey = in.substr(0, a);
  const std::string_view signature = in.substr(a + 1, b - a - 1);
  const std::string_view package = in.substr(b + 1);
  (void)verify_package_signature({pubkey, signature, "3.2.0", true},
                                 {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  return 0;
}
