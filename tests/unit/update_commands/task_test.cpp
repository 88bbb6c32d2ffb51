// The update command task through the dispatcher: who may call, how the
// arguments are read, what the check answers, and that every call is
// answered once, concurrent calls and faults included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "update_commands/args.hpp"
#include "update_fixture.hpp"

namespace parlour::update::fixtures {
namespace {

using CheckForUpdate = UpdateCommandTest;
using TaskFaults = UpdateCommandTest;

constexpr std::string_view kLocalUiOnly = "This command is only available to the local UI WebView.";

// The label must match main exactly, case and spaces included. An offer is published first, so a
// call that slipped through would find something to fetch and show up in the request count.
TEST_F(CheckForUpdate, OnlyTheMainWebViewMayCallAndOthersSendNoRequest) {
  publish("3.2.0", "MZ");
  for (const char* label : {"portal", "Main", "MAIN", "main2", " main", "main ", ""}) {
    for (const char* command : {"check_for_update", "install_update"}) {
      // install_update reads its arguments before it looks at the caller, so a version is passed
      // to get it as far as this refusal.
      const auto answer = run(command, Json{{"version", "3.2.0"}}, label);
      EXPECT_FALSE(answer.ok) << label << " " << command;
      EXPECT_EQ(answer.value, kLocalUiOnly) << label << " " << command;
    }
  }
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckForUpdate, AnswersTheOfferedVersionOrNullOrTheUpdatersText) {
  struct Case {
    std::string name;
    Response response;
    std::string expected;
  };
  const std::string url = endpoint();
  // Against the running version 3.1.4, an equal or older offer resolves to null just like an empty
  // 204 reply. A leading v is dropped from the answer, while build metadata is kept.
  const std::vector<Case> cases = {
      {"no content", Response::empty(204), R"(["resolved",null])"},
      {"v prefix", Response::json(offer("v3.2.0", package_url(), "c2ln")), R"(["resolved","3.2.0"])"},
      {"build metadata kept", Response::json(offer("3.2.0+win.7", package_url(), "c2ln")),
       R"(["resolved","3.2.0+win.7"])"},
      {"same version", Response::json(offer("3.1.4", package_url(), "c2ln")), R"(["resolved",null])"},
      {"older", Response::json(offer("3.0.9", package_url(), "c2ln")), R"(["resolved",null])"},
      {"not json", Response::text(200, "<html>down for maintenance</html>", "text/html"),
       rejected("error decoding response body for url (" + url + ")")},
      {"no entry for this platform",
       Response::json(R"({"version":"3.2.0","platforms":{"linux-x86_64":{"url":"https://x.test/","signature":"s"}}})"),
       R"(["rejected","None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response `platforms` object"])"},
  };
  for (const auto& c : cases) {
    server.route("/parlour/", c.response);
    EXPECT_EQ(shown(run("check_for_update", Json::object())), c.expected) << c.name;
  }
  EXPECT_EQ(server.requests().size(), cases.size()) << "one request per call, no retry";
}

// Null tells the caller there is no update, so a check that could not be made must not look like
// one that found nothing.
TEST_F(CheckForUpdate, UnreachableEndpointIsARejectionNeverNull) {
  // Pointed at a port that nothing listens on.
  const std::uint16_t port = test::closed_port();
  const std::string dead = "https://updates.parlour.test:" + std::to_string(port) + std::string(kEndpointQuery);
  Json settings = {{"endpoints", {dead}}, {"pubkey", signer.pubkey()}, {"requireSignedVersion", true}};
  TestApp other(test_context());
  other.states().manage(std::move(updater::init_updater_plugin(settings)).value());
  CommandSeam seam;
  seam.client_hook = loopback_hook(port);
  other.states().manage(std::move(seam));
  ASSERT_TRUE(portal::dispatch_command(other.call("check_for_update", Json::object(), "main")));
  other.join_tasks();
  ASSERT_EQ(other.answers.size(), 1u);
  EXPECT_FALSE(other.answers[0].ok);
  EXPECT_EQ(other.answers[0].value, "error sending request for url (" + dead + ")");
}

TEST_F(CheckForUpdate, ArgumentsAreNotRead) {
  server.route("/parlour/", Response::json(offer("3.2.0", package_url(), "c2ln")));
  // Shapes that install_update would refuse, such as a number for version, null or raw bytes, give
  // the normal answer here.
  const std::vector<std::variant<Json, shell::Bytes>> payloads = {
      Json::object(), Json{{"version", 5}, {"unrelated", true}}, Json(nullptr), Json::array({1, 2}),
      shell::Bytes{0x00, 0xFF, 0x10}, shell::Bytes{}};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(shown(run("check_for_update", payloads[i])), R"(["resolved","3.2.0"])") << "payload " << i;
  }
  EXPECT_EQ(server.requests().size(), payloads.size());
}

TEST_F(CheckForUpdate, TwoCallsInFlightRunIndependently) {
  // Each answer waits until both requests have arrived, so the calls can
  // only finish if they run at the same time.
  server.route("/parlour/", [this](const test::RecordedRequest&) {
    // If the calls ran one after the other, the first would wait out its 10 seconds and get the
    // 503; its answer would then be a rejection and the test would fail instead of hanging.
    if (!server.wait_for_requests(2, std::chrono::seconds(10))) return Response::text(503, "alone");
    return Response::json(offer("3.2.0", package_url(), "c2ln"));
  });
  ASSERT_TRUE(portal::dispatch_command(app.call("check_for_update", Json::object(), "main")));
  ASSERT_TRUE(portal::dispatch_command(app.call("check_for_update", Json::object(), "main")));
  app.join_tasks();
  ASSERT_EQ(app.answers.size(), 2u);
  for (const auto& a : app.answers) EXPECT_EQ(shown(a), R"(["resolved","3.2.0"])");
  EXPECT_EQ(server.connections(), 2u) << "each call sends its own request";
}

TEST_F(CheckForUpdate, TheDispatcherReturnsBeforeTheTaskHasRun) {
  std::mutex gate;
  std::unique_lock hold(gate);
  server.route("/parlour/", [&gate](const test::RecordedRequest&) {
    std::lock_guard wait(gate);
    return Response::empty(204);
  });
  ASSERT_TRUE(portal::dispatch_command(app.call("check_for_update", Json::object(), "main")));
  // Once the request has arrived, the task is under way and held at the gate, so the empty list
  // below shows that the dispatcher did not wait for it.
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  EXPECT_TRUE(app.answers.empty()) << "the task still waits on its request";
  // Has to come before join_tasks, which would otherwise wait on a reply held back by this very
  // thread.
  hold.unlock();
  app.join_tasks();
  ASSERT_EQ(app.answers.size(), 1u);
  EXPECT_EQ(shown(app.answers[0]), R"(["resolved",null])");
}

// One call through the dispatcher, timed from dispatch to its answer (or
// `limit` when none comes).
struct TimedAnswer {
  // Starts as a failure, so a call that timed out fails the comparison with the expected answer.
  shell::testing::Answer answer{false, "no answer"};
  std::chrono::steady_clock::duration took{};
};

TimedAnswer timed_check(TestApp& app, std::chrono::seconds limit) {
  // Held by shared pointer because the wait below can run out: this function then returns while
  // the call may still be answered, and its responder needs a promise that is still alive. A
  // promise takes one value, so a second answer would throw.
  auto answered = std::make_shared<std::promise<shell::testing::Answer>>();
  auto future = answered->get_future();
  shell::CommandCall call = app.call("check_for_update", Json::object(), "main");
  call.responder.abandon();  // answered here, not among the app's answers
  call.responder = shell::Responder([answered](bool ok, nlohmann::ordered_json value) {
    answered->set_value({ok, std::move(value)});
  });
  TimedAnswer timed;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(portal::dispatch_command(std::move(call)));
  if (future.wait_for(limit) == std::future_status::ready) {
    timed.took = std::chrono::steady_clock::now() - start;
    timed.answer = future.get();
  } else {
    timed.took = limit;
  }
  return timed;
}

// A check that waits for a reply must not occupy a worker thread. The test takes one undisturbed
// check as a yardstick, parks more checks than there are workers on a silent server, then times
// another.
TEST(UpdateTaskWaits, ChecksHeldByASilentServerHoldNoWorker) {
  using namespace std::chrono_literals;
  for (const std::size_t held : {std::size_t{4}, std::size_t{50}}) {
    SCOPED_TRACE(std::to_string(held) + " held checks");
    HttpsServer server;
    TestSigner signer;
    // The first request is answered, the `held` ones after it get nothing, the rest are answered.
    std::atomic<std::size_t> served{0};
    server.route("/parlour/", [&](const test::RecordedRequest&) {
      // Requests are numbered from 0 as they arrive. With 4 held, number 0 is the yardstick, 1 to
      // 4 get no reply and 5 is answered.
      const std::size_t n = served++;
      if (n == 0 || n > held) return Response::json(offer("3.2.0", server.url(kPackageHost, "/p.exe"), "c2ln"));
      Response nothing;
      nothing.fault = Response::Fault::StallBeforeHead;
      return nothing;
    });
    // The GTK shell's run time: a fixed number of workers, fewer than the held checks.
    TestApp app(test_context());
    app.use_worker_pool(shell::kWorkerThreads);
    prepare_updater(app, server, signer, std::nullopt);

    const TimedAnswer alone = timed_check(app, 10s);
    EXPECT_EQ(shown(alone.answer), R"(["resolved","3.2.0"])");

    for (std::size_t i = 0; i < held; ++i) {
      EXPECT_TRUE(portal::dispatch_command(app.call("check_for_update", Json::object(), "main")));
    }
    // Every held check has had its request taken up, so the next one is answered.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (served.load() < 1 + held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // If the timed check were sent before all the held ones had arrived, it would take one of
    // their numbers and be stalled itself.
    EXPECT_EQ(served.load(), 1 + held) << "not every held check reached the server";

    const TimedAnswer next = timed_check(app, 5s);
    EXPECT_EQ(shown(next.answer), R"(["resolved","3.2.0"])");
    // Measured against the yardstick and not as a fixed time, so what a check costs on a slow
    // machine largely cancels out. Were the workers blocked, the answer would not come within the
    // 5 second limit and the difference would be far above 100 ms.
    EXPECT_LT(next.took - alone.took, 100ms)
        << "alone " << std::chrono::duration_cast<std::chrono::milliseconds>(alone.took).count() << " ms, next to "
        << held << " held checks "
        << std::chrono::duration_cast<std::chrono::milliseconds>(next.took).count() << " ms";
    EXPECT_TRUE(app.answers.empty()) << "a held check was answered while its server was silent";

    // The silent server goes away: every held check settles with its own answer.
    server.stop();
    // Comes after the stop, because it is the stop that frees the parked checks; joined earlier,
    // they would still be waiting on a silent server.
    app.join_tasks();
    EXPECT_EQ(app.answers.size(), held);
    for (const auto& a : app.answers) {
      EXPECT_EQ(shown(a), rejected("error sending request for url (" + endpoint_of(server) + ")"));
    }
  }
}

TEST(InstallArguments, AreReadBeforeTheCallerCheckWithTheShellsTexts) {
  const std::string prefix = "invalid args `version` for command `install_update`: ";
  const std::string missing = prefix + "command install_update missing required key version";
  struct Case {
    std::variant<Json, shell::Bytes> payload;
    std::string expected;
  };
  // JSON that is not an object counts as a missing key, while raw bytes have a text of their own.
  // The key is case-sensitive, so Version is missing too. A value of the wrong type is named by
  // its type, and numbers and booleans also by their value.
  const std::vector<Case> cases = {
      {Json::object(), missing},
      {Json{{"Version", "3.2.0"}}, missing},
      {Json(nullptr), missing},
      {Json::array({"3.2.0"}), missing},
      {Json("3.2.0"), missing},
      {shell::Bytes{'3', '.', '2'}, prefix + "command install_update expected a value for key version but the IPC "
                                             "call used a bytes payload"},
      {Json{{"version", nullptr}}, prefix + "invalid type: null, expected a string"},
      {Json{{"version", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {Json{{"version", -5}}, prefix + "invalid type: integer `-5`, expected a string"},
      {Json{{"version", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a string"},
      {Json{{"version", true}}, prefix + "invalid type: boolean `true`, expected a string"},
      {Json{{"version", Json::array({"3.2.0"})}}, prefix + "invalid type: sequence, expected a string"},
      {Json{{"version", Json::object()}}, prefix + "invalid type: map, expected a string"},
  };
  // No updater state at all: a call that got past its arguments would fail
  // differently, so these texts prove nothing else ran.
  TestApp app(test_context());
  // Neither the fixture nor prepare_updater is in use here, so the commands are registered by hand
  // before the first dispatch.
  register_update_commands();
  // The portal label may not call this command, yet it gets the same argument texts as main; that
  // is how the test shows that arguments are read before the caller is checked.
  for (const char* label : {"main", "portal"}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_TRUE(portal::dispatch_command(app.call("install_update", cases[i].payload, label)));
      app.join_tasks();
      ASSERT_FALSE(app.answers.empty());
      EXPECT_FALSE(app.answers.back().ok);
      EXPECT_EQ(app.answers.back().value, cases[i].expected) << label << " case " << i;
    }
  }
  // Thirteen payloads for two labels give 26 answers, so no call was answered twice or left out.
  EXPECT_EQ(app.answers.size(), 2 * cases.size());
}

TEST(InstallArguments, OtherMembersAreIgnored) {
  // The trailing space has to survive the reading, because install_update refuses 3.2.0 with a
  // space behind it when plain 3.2.0 is on offer.
  auto version = read_text_arg(Json{{"a", 1}, {"version", "3.2.0 "}, {"z", nullptr}}, "install_update", "version");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "3.2.0 ") << "held as sent, nothing trimmed";
}

TEST_F(TaskFaults, ABodyThatThrowsStillAnswersAndTheProcessGoesOn) {
  server.route("/parlour/", Response::empty(204));
  for (int kind = 0; kind < 2; ++kind) {
    TestApp faulty(test_context());
    faulty.states().manage(*app.state<updater::UpdaterPluginState>());
    CommandSeam seam;
    // Kind 0 throws a standard error with a text, kind 1 an allocation failure. Both give the same
    // general answer, so the exception's own text does not reach the caller.
    seam.client_hook = std::make_shared<const updater::ConfigureClientHook>([kind](updater::HttpClientSettings&) {
      if (kind == 0) throw std::runtime_error("broken invariant");
      throw std::bad_alloc();
    });
    faulty.states().manage(std::move(seam));
    for (const char* command : {"check_for_update", "install_update"}) {
      ASSERT_TRUE(portal::dispatch_command(faulty.call(command, Json{{"version", "3.2.0"}}, "main")));
      faulty.join_tasks();
      ASSERT_FALSE(faulty.answers.empty());
      EXPECT_EQ(shown(faulty.answers.back()), R"(["rejected","The command failed unexpectedly."])") << command;
    }
    EXPECT_EQ(faulty.answers.size(), 2u);
  }
  // The next call is served as usual.
  EXPECT_EQ(shown(run("check_for_update", Json::object())), R"(["resolved",null])");
}

TEST_F(TaskFaults, MissingUpdaterStateIsAnAnswerNotACrash) {
  TestApp bare(test_context());
  ASSERT_TRUE(portal::dispatch_command(bare.call("check_for_update", Json::object(), "main")));
  bare.join_tasks();
  ASSERT_EQ(bare.answers.size(), 1u);
  EXPECT_FALSE(bare.answers[0].ok);
  // Just a part of the text is pinned: the answer has to name the state that is absent.
  EXPECT_NE(bare.answers[0].value.get<std::string>().find("`updater`"), std::string::npos);
}

TEST_F(TaskFaults, NoEndpointsFailsBeforeAnyRequest) {
  TestApp empty(test_context());
  // Set-up accepts settings without endpoints; the lack comes out when a command runs.
  empty.states().manage(std::move(updater::init_updater_plugin(Json{{"pubkey", ""}})).value());
  for (const char* command : {"check_for_update", "install_update"}) {
    // install_update fails with the same text, because it makes a check of its own before the
    // download.
    ASSERT_TRUE(portal::dispatch_command(empty.call(command, Json{{"version", "3.2.0"}}, "main")));
    empty.join_tasks();
    EXPECT_EQ(shown(empty.answers.back()), R"(["rejected","Updater does not have any endpoints set."])") << command;
  }
}

}  // namespace
}  // namespace parlour::update::fixtures
