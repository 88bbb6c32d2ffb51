// The whole install road from the local page, with a test key and a test
// endpoint in place of the compiled-in ones: the update task downloads a
// signed ZIP, verifies it, unpacks it, starts its setup.exe and the process
// exits with code 0. A package signed for another version starts nothing.
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "https_server.hpp"
#include "minisign_signer.hpp"
#include "packages.hpp"
#include "program.hpp"
#include "test_pki.hpp"
#include "update_harness.hpp"

namespace parlour::update::webtest {
namespace {

using test::HttpsServer;
using test::Response;

// A death-test child re-runs this binary; the folder it shares with the
// parent travels in the environment.
struct Shared {
  std::filesystem::path dir;
  bool child = false;
  std::filesystem::path tmp() const { return dir / (child ? "child-tmp" : "parent-tmp"); }
  std::filesystem::path child_tmp() const { return dir / "child-tmp"; }
  std::filesystem::path arguments() const { return dir / "setup-arguments.txt"; }
};

const Shared& shared() {
  static const Shared s = [] {
    static constexpr const char* kVariable = "PARLOUR_UPDATE_ROAD_SHARED";
    if (const char* dir = std::getenv(kVariable)) return Shared{dir, true};
    std::string pattern = (std::filesystem::temp_directory_path() / "parlour-update-road-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    ::setenv(kVariable, pattern.c_str(), 1);
    return Shared{pattern, false};
  }();
  return s;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Folders the installer start made under `tmp`.
std::vector<std::string> update_folders(const std::filesystem::path& tmp) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Vesk's Parlour-", 0) == 0) names.push_back(name);
  }
  return names;
}

class InstallRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    const auto& pki = test::test_pki();  // made before TMPDIR moves
    ASSERT_TRUE(e2e::install_test_network("127.0.0.1 localhost\n127.0.0.1 updates.parlour.test pkg.parlour.test\n",
                                          read_text(pki.ca_cert)))
        << "run under scripts/netns-run";
    std::filesystem::create_directories(shared().tmp());
    ::setenv("TMPDIR", shared().tmp().c_str(), 1);
    server_ = new HttpsServer();
    server_->route("/parlour/", Response::empty(204));
    const nlohmann::ordered_json settings = {{"endpoints", {endpoint()}},
                                             {"pubkey", signer_.pubkey()},
                                             {"requireSignedVersion", true}};
    app_ = start_app(settings);
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(testing::wait_loaded(view_of(app_, "main"), "app://localhost/"));
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    if (!shared().child) std::filesystem::remove_all(shared().dir, ec);
  }

  static std::string endpoint() { return server_->url("updates.parlour.test", "/parlour/?action=updater&target=windows"); }

  // Offers 3.2.0 as a ZIP holding the recording setup.exe, signed for `signed_version`.
  static void publish(const std::string& signed_version) {
    const std::string zip = fixtures::zip_archive({{"setup.exe", fixtures::recording_installer(shared().arguments())}});
    const nlohmann::json description = {
        {"version", "3.2.0"},
        {"platforms",
         {{"windows-x86_64",
           {{"url", server_->url("pkg.parlour.test", "/pkg/setup.zip")}, {"signature", signer_.sign(zip, signed_version)}}}}}};
    server_->route("/parlour/", Response::json(description.dump()));
    server_->route("/pkg/setup.zip", Response::text(200, zip, "application/zip"));
  }

  static std::string install() { return settle(view_of(app_, "main"), "hostBridge.invoke('install_update', {version: '3.2.0'})"); }

  static inline HttpsServer* server_ = nullptr;
  static inline test::TestSigner signer_;
  static inline GtkShellApp* app_ = nullptr;
};

TEST_F(InstallRoad, APackageSignedForAnotherVersionStartsNothingAndLeavesNoFolder) {
  publish("3.2.1");
  EXPECT_EQ(install(), rejected_with("The update was signed for version 3.2.1 but the update endpoint announced "
                                     "version 3.2.0. The endpoint response may have been tampered with to force "
                                     "installing a different release."));
  EXPECT_EQ(server_->requests_for("/pkg/setup.zip").size(), 1u);
  EXPECT_TRUE(update_folders(shared().tmp()).empty());
  EXPECT_FALSE(std::filesystem::exists(shared().arguments()));
  // The application lives on and answers the next call.
  server_->route("/parlour/", Response::empty(204));
  EXPECT_EQ(settle(view_of(app_, "main"), "hostBridge.invoke('check_for_update')"), R"(["resolved",null])");
}

TEST_F(InstallRoad, TheInstallerStartsWithTheUnattendedArgumentsAndTheProcessExitsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        publish("3.2.0");
        const std::string answer = install();
        // Reached only when the process did not end.
        std::fprintf(stderr, "install answered: %s\n", answer.c_str());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");

  // The installer runs on its own after the program has gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(shared().arguments()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_text(shared().arguments()), "/P\n/UPDATE\n/R\n/ARGS\n");
  const auto folders = update_folders(shared().child_tmp());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0], std::regex("Vesk's Parlour-3\\.2\\.0-updater-[A-Za-z0-9]{6}"))) << folders[0];
  EXPECT_TRUE(std::filesystem::exists(shared().child_tmp() / folders[0] / "setup.exe")) << "left for the installer";
}

}  // namespace
}  // namespace parlour::update::webtest
