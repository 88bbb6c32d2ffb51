// Shared pieces of the update command tests: a TestApp with the updater's
// state and the command seam pointed at a loopback HTTPS server, a signer,
// packages, a recording installer start and ZIP archives built in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "context/app_context.hpp"
#include "https_server.hpp"
#include "minisign_signer.hpp"
#include "packages.hpp"
#include "portal/dispatch.hpp"
#include "test_backend.hpp"
#include "test_pki.hpp"
#include "update_commands/commands.hpp"
#include "update_commands/seam.hpp"
#include "updater/http.hpp"
#include "updater/installer.hpp"
#include "updater/settings.hpp"

namespace parlour::update::fixtures {

using shell::Json;
using shell::testing::TestApp;
using test::HttpsServer;
using test::Response;
using test::TestSigner;

inline constexpr std::string_view kUpdateHost = "updates.parlour.test";
inline constexpr std::string_view kPackageHost = "pkg.parlour.test";
inline constexpr std::string_view kEndpointQuery = "/parlour/?action=updater&target=windows";

inline context::AppContext test_context() {
  context::AppContext ctx;
  ctx.package_info.name = "Vesk's Parlour";
  auto version = updater::parse_semver("3.1.4");
  if (!version) throw std::runtime_error("bad running version");
  ctx.package_info.version = *version;
  return ctx;
}

// Trust the test CA and send both test hosts to the server; no proxy.
inline std::shared_ptr<const updater::ConfigureClientHook> loopback_hook(std::uint16_t port) {
  return std::make_shared<const updater::ConfigureClientHook>([port](updater::HttpClientSettings& s) {
    s.ca_file = test::test_pki().ca_cert;
    for (auto host : {kUpdateHost, kPackageHost}) {
      s.resolve.push_back(std::string(host) + ":" + std::to_string(port) + ":127.0.0.1");
    }
    s.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  });
}

// A folder of its own under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlour-update-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// What the recording start saw.
struct StartLog {
  std::mutex mu;
  std::vector<std::string> programs;
  std::vector<std::string> params;
  std::vector<bool> program_existed;
  std::vector<int> exits;
  long long answer = 33;  // what the start returns: greater than 32 is started
  std::chrono::milliseconds hold{0};
  int running = 0;
  int most_running = 0;
};

// The installer start, recorded: nothing runs and exit returns.
inline updater::InstallPlatform recording_platform(std::shared_ptr<StartLog> log, std::filesystem::path temp) {
  updater::InstallPlatform p = updater::default_install_platform();
  p.temp_dir = [temp] { return temp; };
  p.get_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  p.start = [log](const std::string& program, const std::string& params) {
    {
      std::lock_guard lock(log->mu);
      log->programs.push_back(program);
      log->params.push_back(params);
      log->program_existed.push_back(std::filesystem::exists(program));
      log->most_running = std::max(log->most_running, ++log->running);
    }
    std::this_thread::sleep_for(log->hold);
    std::lock_guard lock(log->mu);
    --log->running;
    return log->answer;
  };
  p.exit_process = [log](int code) {
    std::lock_guard lock(log->mu);
    log->exits.push_back(code);
  };
  return p;
}

// A description offering `version` with its package at `package_url`.
inline std::string offer(std::string_view version, const std::string& package_url, const std::string& signature) {
  Json doc = {{"version", version},
              {"platforms", {{"windows-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
  return doc.dump();
}

inline std::string endpoint_of(const HttpsServer& server) { return server.url(kUpdateHost, kEndpointQuery); }

// The updater's state as the plug-in keeps it (the test key, the server's
// endpoint) and the seam that sends its requests to the server.
inline void prepare_updater(TestApp& app, const HttpsServer& server, const TestSigner& signer,
                            std::optional<updater::InstallPlatform> platform) {
  register_update_commands();
  Json settings = {{"endpoints", {endpoint_of(server)}}, {"pubkey", signer.pubkey()}, {"requireSignedVersion", true}};
  auto state = updater::init_updater_plugin(settings);
  if (!state) throw std::runtime_error(state.error().text);
  app.states().manage(std::move(state).value());
  CommandSeam seam;
  seam.client_hook = loopback_hook(server.port());
  seam.install_platform = std::move(platform);
  app.states().manage(std::move(seam));
}

// Offers `version` with `package` at /pkg/setup.exe, signed for `signed_version`.
inline void publish_offer(HttpsServer& server, const TestSigner& signer, std::string_view version, const std::string& package,
                    std::string_view signed_version = {}) {
  const std::string sig = signer.sign(package, signed_version.empty() ? version : signed_version);
  server.route("/parlour/", Response::json(offer(version, server.url(kPackageHost, "/pkg/setup.exe"), sig)));
  server.route("/pkg/setup.exe", Response::text(200, package, "application/octet-stream"));
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() : app(test_context()) {
    prepare_updater(app, server, signer, recording_platform(starts, temp.path()));
  }

  std::string endpoint() const { return endpoint_of(server); }
  std::string package_url(std::string_view path = "/pkg/setup.exe") const { return server.url(kPackageHost, path); }

  void publish(std::string_view version, const std::string& package, std::string_view signed_version = {}) {
    fixtures::publish_offer(server, signer, version, package, signed_version);
  }

  // Runs one call through the dispatcher and answers what the page got.
  shell::testing::Answer run(std::string command, std::variant<Json, shell::Bytes> payload, std::string label = "main") {
    const std::size_t before = app.answers.size();
    EXPECT_TRUE(portal::dispatch_command(app.call(std::move(command), std::move(payload), std::move(label))));
    app.join_tasks();
    app.drain_main();
    EXPECT_EQ(app.answers.size(), before + 1) << "each call is answered exactly once";
    return app.answers.size() > before ? app.answers.back() : shell::testing::Answer{false, "no answer"};
  }

  std::size_t package_requests() const { return server.requests_for("/pkg/setup.exe").size(); }

  HttpsServer server;
  TestSigner signer;
  TempDir temp;
  std::shared_ptr<StartLog> starts = std::make_shared<StartLog>();
  TestApp app;
};

// The answer as the page would see it: ["resolved", value] or ["rejected", text].
inline std::string shown(const shell::testing::Answer& a) {
  return Json::array({a.ok ? "resolved" : "rejected", a.value}).dump();
}

inline std::string rejected(const std::string& text) { return Json::array({"rejected", text}).dump(); }

}  // namespace parlour::update::fixtures
