// Signature check of a 100 MiB package against libsodium's BLAKE2b-512 over
// the same bytes in the same run. The pre-hashed form costs one hash plus two
// constant-time Ed25519 checks, so the ratio should stay close to 1.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "updater/signature.hpp"

namespace {

constexpr std::size_t kPackageSize = 100u << 20;
constexpr int kRounds = 5;
// Lower bound for hash time divided by check time: a 90 ms hash and a 100 ms check give 0.90,
// which just meets it. The result is only printed; a missed goal still exits with 0.
constexpr double kGoal = 0.9;

// The encoded length libsodium reports counts the terminating NUL, so the string is sized for it
// and loses it at the end: 3 input bytes give a 5-byte buffer and 4 characters.
std::string base64(const void* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Both files already hold Base64 lines, and each whole file is encoded once more.
struct Signed {
  std::string pubkey;     // Base64 of the public-key file
  std::string signature;  // Base64 of the signature file
};

// Every call makes a new key pair, so a signature verifies only with the public key returned
// beside it.
Signed sign(const std::vector<std::uint8_t>& package, bool prehashed) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char sig[64];
  if (prehashed) {
    unsigned char digest[64];
    // With no key and a 64-byte output this is plain BLAKE2b-512, the same call main times as the
    // baseline.
    crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
  } else {
    crypto_sign_detached(sig, nullptr, package.data(), package.size(), sk);
  }
  const std::string comment = "timestamp:0\tfile:bench\tversion:3.2.0";
  // The second signature covers the 64 raw signature bytes followed by the comment, so the comment
  // written to the file below must match byte for byte.
  std::string global_message(reinterpret_cast<const char*>(sig), 64);
  global_message += comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk);

  std::string key_line = "Ed";
  key_line.append(reinterpret_cast<const char*>(id), 8).append(reinterpret_cast<const char*>(pk), 32);
  std::string sig_line = prehashed ? "ED" : "Ed";
  sig_line.append(reinterpret_cast<const char*>(id), 8).append(reinterpret_cast<const char*>(sig), 64);
  const std::string pub_file = "untrusted comment: bench key\n" + base64(key_line.data(), key_line.size()) + "\n";
  const std::string sig_file = "untrusted comment: bench\n" + base64(sig_line.data(), sig_line.size()) +
                               "\ntrusted comment: " + comment + "\n" + base64(global, 64) + "\n";
  return {base64(pub_file.data(), pub_file.size()), base64(sig_file.data(), sig_file.size())};
}

// Keeps the fastest round, since interruptions by other work can only lengthen a run.
template <class F>
double best_seconds(F&& f) {
  double best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 2;
  std::vector<std::uint8_t> package(kPackageSize);
  randombytes_buf(package.data(), package.size());

  unsigned char digest[64];
  const double hash = best_seconds([&] {
    crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
  });

  for (const bool prehashed : {true, false}) {
    const Signed s = sign(package, prehashed);
    bool ok = true;
    const double verify = best_seconds([&] {
      // After a failure the short circuit skips the remaining checks, making their times
      // meaningless, so ok must be tested before verify is used.
      ok = ok && parlour::updater::verify_package_signature({s.pubkey, s.signature, "3.2.0", true}, package).ok();
    });
    if (!ok) {
      std::printf("signature_bench: the %s signature did not verify\n", prehashed ? "ED" : "Ed");
      return 1;
    }
    const double ratio = hash / verify;
    const double mib = static_cast<double>(kPackageSize) / (1 << 20);
    if (prehashed) {
      std::printf("signature_bench: %.0f MiB, BLAKE2b-512 %.1f ms, check (ED) %.1f ms\n", mib, hash * 1e3,
                  verify * 1e3);
      std::printf("signature_bench: hashing speed / check speed = %.3f (goal >= %.2f: %s)\n", ratio, kGoal,
                  ratio >= kGoal ? "met" : "missed");
    } else {
      std::printf("signature_bench: legacy (Ed) check %.1f ms, ratio %.3f (informative: Ed25519 hashes with "
                  "SHA-512)\n",
                  verify * 1e3, ratio);
    }
  }
  return 0;
}
