// Shared pieces of the updater network tests: checkers and updates pointed at
// loopback servers through the client hook, and a minisign signer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "https_server.hpp"
#include "minisign_signer.hpp"
#include "test_pki.hpp"
#include "updater/checker.hpp"
#include "updater/http.hpp"

namespace parlour::updater::nettest {

using test::TestSigner;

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
