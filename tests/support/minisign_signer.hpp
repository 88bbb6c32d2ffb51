// A minisign signer for tests: a fixed Ed25519 key pair (from a fixed seed,
// so worthless outside tests) that writes the public-key and signature files
// the way the minisign tool does, each as the Base64 text the updater reads.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace parlour::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Signs like minisign's default ("ED": Ed25519 over BLAKE2b-512 of the data).
class TestSigner {
 public:
  TestSigner() {
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    crypto_sign_seed_keypair(pk_, sk_, seed);
    for (std::size_t i = 0; i < sizeof id_; ++i) id_[i] = static_cast<unsigned char>(0xA0 + i);
  }

  // Base64 of the public-key file, as the `pubkey` setting holds it.
  std::string pubkey() const {
    const std::string key = "Ed" + bytes(id_, sizeof id_) + bytes(pk_, sizeof pk_);
    return base64("untrusted comment: minisign public key A0A1\n" + base64(key) + "\n");
  }

  // Base64 of the signature file for a BLAKE2b-512 digest of the package.
  std::string sign_digest(const unsigned char digest[64], std::string_view version) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, 64, sk_);
    const std::string comment = "timestamp:0\tfile:package\tversion:" + std::string(version);
    const std::string global_input = bytes(sig, sizeof sig) + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_);
    const std::string line = "ED" + bytes(id_, sizeof id_) + bytes(sig, sizeof sig);
    return base64("untrusted comment: signature from test key\n" + base64(line) + "\ntrusted comment: " + comment +
                  "\n" + base64(bytes(global, sizeof global)) + "\n");
  }

  std::string sign(std::string_view data, std::string_view version) const {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    return sign_digest(digest, version);
  }

 private:
  static std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  unsigned char id_[8];
};

}  // namespace parlour::test
