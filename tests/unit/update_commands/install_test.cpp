// install_update through the dispatcher: the second check and its exact
// refusals, the road from download to installer start, and one install at
// a time.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "update_fixture.hpp"

namespace parlour::update::fixtures {
namespace {

using InstallUpdate = UpdateCommandTest;

// Binary mode keeps NUL and high bytes as they are, so an installer compares byte for byte. A file
// that can't be opened isn't reported here: it reads as an empty string and shows up as a mismatch
// in the caller's comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole answer as `shown` prints it, outcome first, so one string comparison covers both the
// outcome and the text.
std::string installed(std::string_view version) {
  return R"(["resolved","Update )" + std::string(version) + R"( installed. Restart the application to use it."])";
}

TEST_F(InstallUpdate, AnotherOfferIsRefusedByteForByteAndNothingIsDownloaded) {
  struct Case {
    std::string offered;
    std::string argument;
  };
  // Several pairs differ only where a lenient version comparison would look away: a leading `v`, a
  // space or line break at the edge, build metadata (`+win`) or letter case. Each must still count
  // as another offer.
  const Case cases[] = {
      {"3.2.0", "3.2.1"},  {"3.2.0", "v3.2.0"}, {"3.2.0", "3.2.0 "}, {"3.2.0", " 3.2.0"},  {"3.2.0", "3.2"},
      {"3.2.0", ""},       {"3.2.0", "3.2.00"}, {"3.2.0", "3.2.0\n"}, {"3.2.0+win", "3.2.0"}, {"3.2.0-RC.1", "3.2.0-rc.1"},
  };
  for (const auto& c : cases) {
    // Published anew each round because the offered version varies too, not just the argument.
    publish(c.offered, "MZ package");
    EXPECT_EQ(shown(run("install_update", Json{{"version", c.argument}})),
              R"(["rejected","The available update changed. Restart the app to check again."])")
        << c.offered << " vs " << Json(c.argument).dump();
  }
  EXPECT_EQ(package_requests(), 0u);
  // One check per call and no more: ten cases, ten requests. With the zero package requests above,
  // this shows that each refusal came from a fresh check and not from a remembered offer.
  EXPECT_EQ(server.requests_for("/parlour/").size(), std::size(cases));
  EXPECT_TRUE(starts->programs.empty());
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(InstallUpdate, AnOfferThatIsGoneIsNoLongerAvailable) {
  // Three ways for 3.2.0 to be gone: no content at all, and offers of 3.1.4 and v3.0.0. The last
  // two also differ from the argument, yet they must give this text and not "The available update
  // changed", so whether there is an update is decided before the versions are compared.
  const std::vector<Response> answers = {Response::empty(204),
                                         Response::json(offer("3.1.4", package_url(), "c2ln")),
                                         Response::json(offer("v3.0.0", package_url(), "c2ln"))};
  for (const auto& response : answers) {
    server.route("/parlour/", response);
    EXPECT_EQ(shown(run("install_update", Json{{"version", "3.2.0"}})),
              R"(["rejected","The update is no longer available."])");
  }
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(InstallUpdate, AFailedSecondCheckAnswersItsTextAndDownloadsNothing) {
  // The request itself succeeds with status 200; only decoding the body fails. The answer carries
  // that error with the endpoint's address in it.
  server.route("/parlour/", Response::text(200, "not json"));
  EXPECT_EQ(shown(run("install_update", Json{{"version", "3.2.0"}})),
            rejected("error decoding response body for url (" + endpoint() + ")"));
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(InstallUpdate, TheMatchingOfferIsDownloadedVerifiedWrittenAndStarted) {
  const std::string exe = "MZ\x90\x00 pretend installer" + std::string(1, '\0');
  const std::string zip = zip_archive({{"readme.txt", "hi"}, {"setup.exe", "#!/bin/sh\n"}});
  struct Case {
    std::string package;
    std::regex program;
  };
  // A bare executable is stored under a name built from the version, while one from an archive
  // keeps its member name, `setup.exe`, and is chosen over `readme.txt`. The six characters after
  // `updater-` differ from run to run, so paths are matched by pattern.
  const Case cases[] = {
      {exe, std::regex(".*/Vesk's Parlour-3\\.2\\.0-updater-[A-Za-z0-9]{6}/Vesk's Parlour-3\\.2\\.0-installer\\.exe")},
      {zip, std::regex(".*/Vesk's Parlour-3\\.2\\.0-updater-[A-Za-z0-9]{6}/setup\\.exe")},
  };
  // The records in `starts` and `app` pile up over the rounds: round `i` finds its own start at
  // index `i` and the totals at `i + 1`.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    publish("3.2.0", cases[i].package);
    // The recording start returns as if the process had ended.
    EXPECT_EQ(shown(run("install_update", Json{{"version", "3.2.0"}})), installed("3.2.0"));
    // Must stop the test on failure, since the lines below index the records with `i`.
    ASSERT_EQ(starts->programs.size(), i + 1);
    EXPECT_TRUE(std::regex_match(starts->programs[i], cases[i].program)) << starts->programs[i];
    EXPECT_TRUE(starts->program_existed[i]);
    EXPECT_EQ(read_text(starts->programs[i]), i == 0 ? exe : "#!/bin/sh\n") << "the verified bytes, unchanged";
    EXPECT_EQ(starts->params[i], "/P /UPDATE /R /ARGS");
    EXPECT_EQ(app.before_exit_calls, static_cast<int>(i + 1)) << "the shell's clean-up ran before the start";
  }
  // One exit with code 0 per successful start. The exits are recorded instead of carried out,
  // which is why these calls get an answer at all; the death tests below cover the real exit.
  EXPECT_EQ(starts->exits, (std::vector<int>{0, 0}));
  const auto downloads = server.requests_for("/pkg/setup.exe");
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
}

TEST_F(InstallUpdate, RefusedPackagesAreNeverWrittenNorStarted) {
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string expected;
  };
  const std::string package = "MZ the real installer";
  // Each case sets up its own server state in a lambda. They capture by reference, which holds
  // because they run inside this test, while `package` is alive.
  const Case cases[] = {
      {"signed for another version", [&] { publish("3.2.0", package, "3.2.1"); },
       "The update was signed for version 3.2.1 but the update endpoint announced version 3.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"bytes changed after signing",
       [&] {
         // Order matters: `publish` signs the package and serves it, then the route is replaced
         // with bytes one `!` longer. The other way round, `publish` would put the matching bytes
         // back and the signature would hold.
         publish("3.2.0", package);
         server.route("/pkg/setup.exe", Response::text(200, "MZ the real installer!", "application/octet-stream"));
       },
       "The signature verification failed"},
      {"package missing", [&] { publish("3.2.0", package); server.route("/pkg/setup.exe", Response::text(404, "gone")); },
       "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    c.publish();
    const auto answer = run("install_update", Json{{"version", "3.2.0"}});
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.expected) << c.name;
  }
  EXPECT_TRUE(starts->programs.empty());
  EXPECT_EQ(app.before_exit_calls, 0);
  EXPECT_TRUE(temp.entries().empty()) << "no temporary folder before the signature is accepted";
}

TEST_F(InstallUpdate, AFailedStartAnswersItsTextAndRemovesTheInstallerFile) {
  // The start's result decides the outcome: 31 is answered as a failure with the text below, 33
  // further down as an installed update.
  starts->answer = 31;
  publish("3.2.0", "MZ installer");
  EXPECT_EQ(shown(run("install_update", Json{{"version", "3.2.0"}})),
            R"(["rejected","no application is associated with the installer"])");
  // The clean-up precedes the start, so it has run even though the start then failed.
  EXPECT_EQ(app.before_exit_calls, 1);
  ASSERT_EQ(starts->programs.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(starts->programs[0]));
  EXPECT_TRUE(temp.entries().empty()) << "nothing of the failed start stays, its folder included";
  EXPECT_TRUE(starts->exits.empty());
  // A failed call can simply be repeated.
  starts->answer = 33;
  EXPECT_EQ(shown(run("install_update", Json{{"version", "3.2.0"}})), installed("3.2.0"));
}

TEST_F(InstallUpdate, ASecondInstallWaitsAndGoesAheadOnlyAfterTheFirstStartFailed) {
  // Both downloads are held until both have been asked for, so the two calls
  // reach the installer start together; each start takes a while and fails.
  const std::string package = "MZ installer";
  publish("3.2.0", package);
  // Replaces the route that `publish` set. If the calls took turns before downloading, the second
  // download would not arrive while the first is held, and the wait would run to its ten seconds.
  server.route("/pkg/setup.exe", [this, package](const test::RecordedRequest&) {
    server.wait_for_requests(4, std::chrono::seconds(10));  // two checks, two downloads
    return Response::text(200, package, "application/octet-stream");
  });
  starts->answer = 31;
  // Long enough for two overlapping starts to be seen together in `most_running`.
  starts->hold = std::chrono::milliseconds(300);
  ASSERT_TRUE(portal::dispatch_command(app.call("install_update", Json{{"version", "3.2.0"}}, "main")));
  ASSERT_TRUE(portal::dispatch_command(app.call("install_update", Json{{"version", "3.2.0"}}, "main")));
  // Both calls are dispatched before this join, so they overlap; the answers are complete only
  // after it.
  app.join_tasks();
  ASSERT_EQ(app.answers.size(), 2u);
  for (const auto& a : app.answers) {
    EXPECT_EQ(shown(a), R"(["rejected","no application is associated with the installer"])");
  }
  EXPECT_EQ(package_requests(), 2u);
  EXPECT_EQ(starts->programs.size(), 2u) << "the second went ahead after the first failed";
  EXPECT_EQ(starts->most_running, 1) << "never two installer starts at once";
  EXPECT_EQ(app.before_exit_calls, 2);
}

// The death tests run in a re-executed child; the folder they share with
// the parent travels in the environment.
std::filesystem::path shared_folder(const std::string& name) {
  // The first call, in the parent, makes the folder and sets the variable. The child runs the test
  // body again from its top, finds the variable and gets the same paths; without it, the child
  // would write where the parent never looks. The variable outlives a test that removes the
  // folder, so callers create their directories themselves.
  static constexpr const char* kVariable = "PARLOUR_UPDATE_TEST_SHARED";
  if (const char* dir = std::getenv(kVariable)) return std::filesystem::path(dir) / name;
  std::string pattern = (std::filesystem::temp_directory_path() / "parlour-update-death-XXXXXX").string();
  // `mkdtemp` replaces the X's in place, so from here on `pattern` holds the real folder name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  ::setenv(kVariable, pattern.c_str(), 1);
  return std::filesystem::path(pattern) / name;
}

// Calls install_update with a responder that writes to `answered` if it is ever used.
void install_and_wait(TestApp& app, const std::filesystem::path& answered, int calls) {
  for (int i = 0; i < calls; ++i) {
    shell::CommandCall call = app.call("install_update", Json{{"version", "3.2.0"}}, "main");
    // The child's memory is lost to the parent, so an answer is noted in a file. Appending keeps
    // the answers of several calls apart.
    call.responder = shell::Responder([answered](bool ok, nlohmann::ordered_json value) {
      std::ofstream(answered, std::ios::app) << (ok ? "resolved " : "rejected ") << value.dump() << "\n";
    });
    portal::dispatch_command(std::move(call));
  }
  // Returns only if no start ended the process. The callers then exit with code 3, which fails
  // their expectation of 0.
  app.join_tasks();
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the script finishes its line
  return true;
}

TEST(InstallerStartDeathTest, TheProcessEndsWithCodeZeroAndTheCallIsNeverAnswered) {
  // The child is started as a fresh process instead of continuing from a bare fork, which would
  // carry over only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path dir = shared_folder("road");
  const std::filesystem::path tmp = dir / "tmp";
  const std::filesystem::path out = dir / "setup-arguments.txt";
  const std::filesystem::path answered = dir / "answered.txt";
  std::filesystem::create_directories(tmp);

  EXPECT_EXIT(
      {
        // The real start: posix_spawn of the unpacked setup.exe, then _exit(0).
        test::test_pki();  // made before TMPDIR points at the folder under test
        ::setenv("TMPDIR", tmp.c_str(), 1);
        HttpsServer server;
        TestSigner signer;
        TestApp app(test_context());
        prepare_updater(app, server, signer, std::nullopt);
        publish_offer(server, signer, "3.2.0", zip_archive({{"setup.exe", recording_installer(out)}}));
        install_and_wait(app, answered, 1);
        std::fprintf(stderr, "the install returned\n");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");

  // The installer is a process of its own and may still be running when the child has ended, hence
  // the wait.
  ASSERT_TRUE(wait_for_file(out, std::chrono::seconds(10))) << "the installer did not run";
  // One argument per line: the parameter string `/P /UPDATE /R /ARGS` reaches the program as four
  // separate arguments.
  EXPECT_EQ(read_text(out), "/P\n/UPDATE\n/R\n/ARGS\n");
  EXPECT_FALSE(std::filesystem::exists(answered)) << read_text(answered);
  std::vector<std::string> folders;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) folders.push_back(e.path().filename().string());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0], std::regex("Vesk's Parlour-3\\.2\\.0-updater-[A-Za-z0-9]{6}")))
      << folders[0];
  EXPECT_TRUE(std::filesystem::exists(tmp / folders[0] / "setup.exe")) << "left for the installer";
  // The parent of `dir` is the shared folder itself, so everything made for this test goes with
  // it.
  std::filesystem::remove_all(dir.parent_path());
}

TEST(InstallerStartDeathTest, ASecondInstallWaitingBehindAStartThatSucceededNeverStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path dir = shared_folder("single-flight");
  const std::filesystem::path log = dir / "starts.txt";
  const std::filesystem::path answered = dir / "answered.txt";
  std::filesystem::create_directories(dir / "tmp");

  EXPECT_EXIT(
      {
        HttpsServer server;
        TestSigner signer;
        TestApp app(test_context());
        auto platform = updater::default_install_platform();
        platform.temp_dir = [tmp = dir / "tmp"] { return tmp; };
        platform.start = [log](const std::string& program, const std::string&) -> long long {
          // Each start appends one line, so the parent can count starts by counting lines.
          std::ofstream(log, std::ios::app) << program << "\n";
          // The second call has its package by now and waits behind this start.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          // Counts as a successful start, so the process ends with code 0 while the second call is
          // still waiting its turn.
          return 33;
        };
        prepare_updater(app, server, signer, platform);
        publish_offer(server, signer, "3.2.0", "MZ installer");
        server.route("/pkg/setup.exe", [&server](const test::RecordedRequest&) {
          // Holds both downloads until two checks and two downloads have come in, so neither call
          // can be left behind at the download.
          server.wait_for_requests(4, std::chrono::seconds(10));
          return Response::text(200, "MZ installer", "application/octet-stream");
        });
        install_and_wait(app, answered, 2);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 1u) << "exactly one installer was started";
  EXPECT_FALSE(std::filesystem::exists(answered)) << read_text(answered);
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace parlour::update::fixtures
