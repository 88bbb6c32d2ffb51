// Shared pieces of the updater network tests: checkers and updates pointed at
// loopback servers through the client hook, and a minisign signer.
#pragma once

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "https_server.hpp"
#include "test_pki.hpp"
#include "updater/checker.hpp"
#include "updater/http.hpp"

namespace parlour::updater::nettest {

inline constexpr std::string_view kUpdateHost = "updates.parlour.test";
inline constexpr std::string_view kPackageHost = "pkg.parlour.test";

// What the client hook puts into the client settings.
struct Seam {
  bool trust_test_ca = true;
  std::vector<std::uint16_t> ports;  // mapped to loopback for both test hosts
  std::optional<std::chrono::milliseconds> silence;
  std::optional<std::uint64_t> body_limit;
  std::optional<std::map<std::string, std::string>> environment;  // none: an empty environment
};

inline std::shared_ptr<const ConfigureClientHook> make_hook(Seam seam) {
  return std::make_shared<const ConfigureClientHook>([seam](HttpClientSettings& s) {
    if (seam.trust_test_ca) s.ca_file = test::test_pki().ca_cert;
    for (auto port : seam.ports) {
      for (auto host : {kUpdateHost, kPackageHost}) {
        s.resolve.push_back(std::string(host) + ":" + std::to_string(port) + ":127.0.0.1");
      }
    }
    if (seam.silence) s.silence_limit = *seam.silence;
    if (seam.body_limit) s.body_limit = *seam.body_limit;
    auto env = seam.environment.value_or(std::map<std::string, std::string>{});
    s.environment = [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  });
}

inline url::Url parse_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL: " + std::string(text));
  return *parsed;
}

inline Version version(std::string_view text) {
  auto v = parse_semver(text);
  if (!v) throw std::runtime_error("bad test version");
  return *v;
}

inline UpdateChecker make_checker(const std::vector<std::string>& endpoints, Seam seam,
                                  std::string_view running = "3.1.4") {
  UpdateChecker checker;
  checker.app_name = "Vesk's Parlour";
  checker.current_version = version(running);
  for (const auto& e : endpoints) checker.endpoints.push_back(parse_url(e));
  checker.settings.endpoints = checker.endpoints;
  checker.settings.require_signed_version = true;
  checker.arch = "x86_64";
  checker.configure_client_hook = make_hook(std::move(seam));
  return checker;
}

// A description of `version` whose package for this program's short key is
// at `package_url`.
inline std::string description(std::string_view version = "3.2.0",
                               std::string_view package_url = "https://pkg.parlour.test/p.exe") {
  return R"({"version":")" + std::string(version) + R"(","platforms":{"windows-x86_64":{"url":")" +
         std::string(package_url) + R"(","signature":"c2ln"}}})";
}

// The outcome of a check as one text: "null", "version 3.2.0", or the error.
inline std::string outcome(const UpdaterResult<std::optional<AvailableUpdate>>& result) {
  if (!result) return result.error().message();
  if (!result.value()) return "null";
  return "version " + result.value()->version;
}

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

  // Base64 of the signature file for a digest from `hash_state`.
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

// An update whose package is `package_url`, signed for 3.2.0 by `signer`.
inline AvailableUpdate make_update(const std::string& package_url, const std::string& signature,
                                   const TestSigner& signer, Seam seam) {
  AvailableUpdate update;
  update.version = "3.2.0";
  update.current_version = "3.1.4";
  update.download_url = parse_url(package_url);
  update.signature = signature;
  update.target = "windows";
  update.settings.pubkey = signer.pubkey();
  update.settings.require_signed_version = true;
  update.app_name = "Vesk's Parlour";
  update.configure_client_hook = make_hook(std::move(seam));
  return update;
}

}  // namespace parlour::updater::nettest
