// The dispatcher: which names it takes, how it reads argument values, in
// which order the first failure wins, and that every call it takes is
// answered exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "context/app_context.hpp"
#include "portal/caller.hpp"
#include "portal/commands.hpp"
#include "portal_fixture.hpp"

namespace parlour::portal::testing {
namespace {

using namespace std::string_literals;

// Passes calls to dispatch_command and checks who ends up answering them. A name outside the table
// returns false and leaves the responder with the caller; a name inside it returns true, even when
// the answer is an error. For portal commands the managed state is looked up first, then the
// arguments are read in order, then the caller is checked and the command runs. Update commands
// skip all that and move whole into a task, but only while routes are registered. Those routes
// outlive a single test, so each test that sets them clears them again.
const std::vector<std::string> kPortalCommands = {
    "portal_get_status",     "portal_refresh",     "portal_set_bounds",          "portal_switch_site",
    "portal_set_fullscreen", "portal_toggle_fullscreen", "portal_page_loaded", "portal_media_state",
    "portal_fullscreen_shortcut", "portal_diag",
};

// Builds the full expected text, in which the command name appears twice. For portal_diag and msg
// it ends in "command portal_diag missing required key msg".
std::string missing(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}
// The type the command wants comes first and the JSON type it was given second, as in "type must
// be number, but is string".
std::string mismatch(std::string_view command, std::string_view key, std::string_view expected,
                     std::string_view actual) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: type must be " +
         std::string(expected) + ", but is " + std::string(actual);
}
// Expected when the payload is bytes rather than JSON; the bytes are not parsed, even if they
// would spell valid JSON.
std::string raw_bytes(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected a JSON value for key " + std::string(key) + ", but the call carries raw bytes";
}

using Dispatch = PortalHost;

// Names must match in full: case, surrounding spaces, length and every character count.
TEST_F(Dispatch, NamesOutsideTheTableAreLeftToTheShell) {
  // The s suffix keeps the trailing NUL in the string's length. Without it that entry would be
  // plain portal_diag, which is a listed name.
  const std::vector<std::string> names = {
      "",
      "Portal_get_status",
      "PORTAL_DIAG",
      "portal_get_status ",
      " portal_get_status",
      "portal_get_statu",
      "portal_get_statuz",    // same length as two names
      "portal_set_boundx",
      "portal_page_loadee",   // same length as three names
      "portal_diag\0"s,
      "listen",
      "portal_get_status\n",
      "check_for_update",     // routes not registered
      "install_update",
  };
  for (const auto& name : names) {
    // PrintToString makes the empty name, the newline and the NUL visible in a failure message.
    SCOPED_TRACE(::testing::PrintToString(name));
    auto call = app.call(name, Json::object(), "main");
    // std::move only permits the dispatcher to take the call. When it returns false it has not
    // done so, which is why call can still be used below.
    EXPECT_FALSE(dispatch_command(std::move(call)));
    EXPECT_TRUE(call.responder.pending()) << "the shell still answers it";
    EXPECT_TRUE(app.answers.empty());
    // Nobody else will answer this call, so the test gives up the responder itself.
    call.responder.abandon();
  }
  EXPECT_TRUE(app.log.empty());
  EXPECT_TRUE(app.emitted.empty());
}

// Ten names, five payloads and two callers make 100 calls. Many of them are rejected, and that is
// fine here: the replies are ignored, and only being taken and answered matters.
TEST_F(Dispatch, EveryPortalCommandIsTakenAndAnsweredOnce) {
  const std::vector<std::variant<Json, shell::Bytes>> payloads = {
      Json::object(), Json{{"x", 1}, {"full", true}, {"msg", "m"}}, Json::array(), Json("text"), shell::Bytes{0xED}};
  for (const auto& name : kPortalCommands) {
    EXPECT_NE(find_command(name), CommandId::Unknown) << name;
    for (const auto& payload : payloads) {
      invoke(name, payload, "main");
      invoke(name, payload, "portal");
    }
  }
}

TEST_F(Dispatch, UpdateCommandsMoveIntoATaskUnread) {
  // Tasks run on their own threads.
  static std::mutex seen_mutex;
  // The route lambdas capture nothing, so they can reach the local vector only through a static
  // pointer.
  static std::vector<std::string>* seen = nullptr;
  std::vector<std::string> calls;
  // Set before the routes are registered, so no task can run while the pointer is null.
  seen = &calls;
  register_update_routes({[](shell::CommandCall call) {
                            std::lock_guard lock(seen_mutex);
                            seen->push_back(call.command + " " + call.webview_label);
                            call.responder.resolve("checked");
                          },
                          [](shell::CommandCall call) {
                            std::lock_guard lock(seen_mutex);
                            // Index 0 of the payload variant is Json, so a JSON object is recorded
                            // as "install_update json".
                            seen->push_back(call.command + (call.payload.index() == 0 ? " json" : " bytes"));
                            call.responder.resolve("installed");
                          }});
  // Raw bytes would be an argument error for a portal command that reads arguments, yet here they
  // travel to the task unread.
  auto check = app.call("check_for_update", shell::Bytes{1, 2}, "portal");
  EXPECT_TRUE(dispatch_command(std::move(check)));
  EXPECT_FALSE(check.responder.pending()) << "the task owns the responder now";
  auto install = app.call("install_update", Json::object(), "main");
  EXPECT_TRUE(dispatch_command(std::move(install)));
  // After the join no task is running, so the answers and calls can be read without the lock.
  app.join_tasks();
  // Cleared before the first ASSERT, which would leave the test on failure and keep the routes
  // registered for later tests.
  register_update_routes({});
  ASSERT_EQ(app.answers.size(), 2u);
  EXPECT_EQ(calls.size(), 2u);
  // The two tasks may finish in either order, so entries are searched for and not compared by
  // position.
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "check_for_update portal") != calls.end());
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "install_update json") != calls.end());
  EXPECT_TRUE(app.log.empty()) << "nothing of the portal was touched";

  auto after = app.call("check_for_update", Json::object(), "main");
  EXPECT_FALSE(dispatch_command(std::move(after))) << "without a route the name is unlisted";
  after.responder.abandon();
}

// One call and the exact rejection it must get; label is the calling view.
struct ArgCase {
  const char* name;
  std::string command;
  std::variant<Json, shell::Bytes> payload;
  std::string label;
  std::string error;
};

// Bounds are read in the order x, y, width, height, and the first bad value ends the reading. In
// the first case y is a string, width is null and height is absent, yet only the missing x is
// reported.
TEST_F(Dispatch, ArgumentErrorsNameTheFirstValueThatCannotBeTaken) {
  const std::string b = "portal_set_bounds";
  // An array, a string or null as payload counts as an object without the key. The raw bytes 0x7b
  // 0x7d spell "{}" but still get the raw-bytes error. Where the caller is wrong as well, the
  // argument error comes first.
  const std::vector<ArgCase> cases = {
      {"x missing, the rest bad too", b, Json{{"y", "s"}, {"width", nullptr}}, "main", missing(b, "x")},
      {"x a string", b, Json{{"x", "1"}, {"y", 0}, {"width", 1}, {"height", 1}}, "main",
       mismatch(b, "x", "number", "string")},
      {"x null", b, Json{{"x", nullptr}, {"y", 0}, {"width", 1}, {"height", 1}}, "main",
       mismatch(b, "x", "number", "null")},
      {"x a boolean", b, Json{{"x", true}, {"y", 0}, {"width", 1}, {"height", 1}}, "main",
       mismatch(b, "x", "number", "boolean")},
      {"y bad", b, Json{{"x", 0}, {"y", Json::array()}, {"width", 1}, {"height", 1}}, "main",
       mismatch(b, "y", "number", "array")},
      {"width missing", b, Json{{"x", 0}, {"y", 0}, {"height", 1}}, "main", missing(b, "width")},
      {"height an object", b, Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", Json::object()}}, "main",
       mismatch(b, "height", "number", "object")},
      {"array payload", b, Json::array({1, 2, 3, 4}), "main", missing(b, "x")},
      {"string payload", b, Json("x"), "main", missing(b, "x")},
      {"null payload", b, Json(nullptr), "main", missing(b, "x")},
      {"raw bytes", b, shell::Bytes{0x7b, 0x7d}, "main", raw_bytes(b, "x")},
      {"wrong caller, argument error first", b, Json::object(), "portal", missing(b, "x")},
      {"full a string", "portal_set_fullscreen", Json{{"full", "true"}}, "main",
       mismatch("portal_set_fullscreen", "full", "boolean", "string")},
      {"full a number", "portal_set_fullscreen", Json{{"full", 1}}, "portal",
       mismatch("portal_set_fullscreen", "full", "boolean", "number")},
      {"full missing from portal", "portal_set_fullscreen", Json::object(), "portal",
       missing("portal_set_fullscreen", "full")},
      {"url an object", "portal_page_loaded", Json{{"url", Json::object()}}, "portal",
       mismatch("portal_page_loaded", "url", "string", "object")},
      {"url raw", "portal_page_loaded", shell::Bytes{'"', 0xED, 0xA0, 0x80, '"'}, "portal",
       raw_bytes("portal_page_loaded", "url")},
      {"playing a string", "portal_media_state", Json{{"playing", "true"}}, "portal",
       mismatch("portal_media_state", "playing", "boolean", "string")},
      {"key a number", "portal_fullscreen_shortcut", Json{{"key", 11}}, "portal",
       mismatch("portal_fullscreen_shortcut", "key", "string", "number")},
      {"msg null", "portal_diag", Json{{"msg", nullptr}}, "portal", mismatch("portal_diag", "msg", "string", "null")},
      {"msg missing from main", "portal_diag", Json{{"message", "x"}}, "main", missing("portal_diag", "msg")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the checks after the loop cover every call together.
    EXPECT_EQ(invoke(c.command, c.payload, c.label), rejected(c.error));
  }
  EXPECT_TRUE(app.log.empty()) << "no body ran";
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(output.out.empty());
  EXPECT_TRUE(output.err.empty());
  EXPECT_EQ(stored_status().phase, "loading");
}

// Negative, very large and integer values are all accepted, and the unused key z is ignored
// although it is null.
TEST_F(Dispatch, AnyJsonNumberIsTakenAsADouble) {
  const Json payload = Json::parse(R"({"x": -40, "y": 18446744073709551615, "width": 1e308, "height": 2, "z": null})");
  EXPECT_EQ(invoke("portal_set_bounds", payload), ok(nullptr));
  EXPECT_EQ(portal_view->bounds.x, -40.0);
  // 2^64 - 1 has no exact double and rounds to 2^64; the literal here rounds the same way, so the
  // comparison is exact.
  EXPECT_EQ(portal_view->bounds.y, 18446744073709551615.0);
  EXPECT_EQ(portal_view->bounds.width, 1e308);
  EXPECT_EQ(portal_view->bounds.height, 2.0);
}

// The payload {"full": "x"} would be a type error for portal_set_fullscreen, but the toggle does
// not look at it.
TEST_F(Dispatch, CommandsWithoutArgumentsIgnoreThePayload) {
  const std::vector<std::variant<Json, shell::Bytes>> payloads = {
      Json::object(), Json::array(), Json("s"), Json(nullptr), Json(5), Json{{"full", "x"}}, shell::Bytes{0xff}};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    // Only success is checked, because the site and the fullscreen state change with every round.
    EXPECT_TRUE(invoke("portal_get_status", payloads[i]).ok);
    EXPECT_TRUE(invoke("portal_refresh", payloads[i]).ok);
    EXPECT_TRUE(invoke("portal_switch_site", payloads[i]).ok);
    EXPECT_TRUE(invoke("portal_toggle_fullscreen", payloads[i]).ok);
  }
}

// The calls build on each other: the status is read before the site switch, and the toggle follows
// a set to true.
TEST_F(Dispatch, RepliesTakeTheirJsonForms) {
  // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON values
  // might not.
  EXPECT_EQ(invoke("portal_get_status").value.dump(),
            R"({"phase":"loading","message":"Loading )" + name0() + R"(..."})");
  EXPECT_EQ(invoke("portal_switch_site").value.dump(),
            R"({"activeSite":")" + name1() + R"(","nextSite":")" + name0() + R"("})");
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", true}}), ok(true));
  // The reply is the new state, so a toggle after setting true answers false.
  EXPECT_EQ(invoke("portal_toggle_fullscreen"), ok(false));
  EXPECT_EQ(invoke("portal_refresh"), ok(nullptr));
  EXPECT_EQ(invoke("portal_diag", Json{{"msg", "m"}}, "portal"), ok(nullptr));
  // Rejections are bare strings.
  const Answer refused = invoke("portal_diag", Json{{"msg", "m"}}, "main");
  // The same message was accepted from the portal just above, so the refusal comes from the
  // caller's label.
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.is_string());
}

// Set up by hand, without the fixture, so that no AppState is managed. The payload also lacks url,
// which gives the call two faults and shows which one is reported.
TEST(DispatchWithoutState, UnmanagedStateIsNamedBeforeTheArguments) {
  TestApp app;
  auto window = app.build_window({"main", "", {}, {}});
  ASSERT_TRUE(window.ok());
  shell::WebViewConfig config;
  config.label = "portal";
  // The first star unwraps the Result and the second follows the Window pointer inside it.
  ASSERT_TRUE(app.add_webview(**window, config, 0, 0, {1, 1}, shell::SizeUnit::Logical).ok());
  // An approved page rules out the address as a reason for the rejection.
  app.test_webview("portal")->committed_url = "https://" + host0() + "/";
  auto call = app.call("portal_page_loaded", Json::object(), "portal");
  EXPECT_TRUE(dispatch_command(std::move(call)));
  ASSERT_EQ(app.answers.size(), 1u);
  const std::string text = app.answers[0].value.get<std::string>();
  EXPECT_NE(text.find("state"), std::string::npos);
  EXPECT_NE(text.find("`portal_page_loaded`"), std::string::npos);
  // The missing argument is called url, so its absence from the text shows that the arguments were
  // not reported.
  EXPECT_EQ(text.find("url"), std::string::npos);
}

// The state is managed this time, so the missing web view is the first thing to fail, and the text
// names the label that was looked up.
TEST(DispatchWithoutState, AnUnknownCallerViewIsAnswered) {
  TestApp app;
  app.states().emplace<AppState>();
  auto call = app.call("portal_get_status", Json::object(), "main");  // no web view exists
  // True means the dispatcher took the call, not that the command succeeded.
  EXPECT_TRUE(dispatch_command(std::move(call)));
  ASSERT_EQ(app.answers.size(), 1u);
  EXPECT_FALSE(app.answers[0].ok);
  EXPECT_NE(app.answers[0].value.get<std::string>().find("`main`"), std::string::npos);
}

// A shell whose operations throw: the dispatcher still answers once.
class ThrowingView final : public shell::WebView, public shell::Window {
 public:
  explicit ThrowingView(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // The view is its own window, so one object supplies the throwing operations of both.
  shell::Window& window() override { return *this; }
  Result<std::string> url() const override { throw std::runtime_error("url"); }
  Result<void> reload() override { throw std::runtime_error("reload"); }
  Result<void> navigate(const std::string&) override { throw std::runtime_error("navigate"); }
  Result<void> set_bounds(const shell::Rect&) override { throw std::runtime_error("bounds"); }
  Result<void> eval(const std::string&) override { throw std::runtime_error("eval"); }
  // std::bad_alloc is not a std::runtime_error, so a handler for runtime errors alone would let it
  // through.
  Result<void> set_fullscreen(bool) override { throw std::bad_alloc(); }
  Result<bool> is_fullscreen() const override { throw std::runtime_error("is"); }
  Result<shell::Size> inner_size() const override { return shell::Size{}; }

 private:
  std::string label_;
};

// Holds a real AppState and two views under the usual labels, so calls get past the lookups and
// fail inside a shell operation.
class ThrowingApp final : public shell::App {
 public:
  ThrowingApp() { states_.emplace<AppState>(); }
  Result<shell::Window*> build_window(const shell::WindowConfig&) override { return Error{"no"}; }
  Result<shell::WebView*> add_webview(shell::Window&, shell::WebViewConfig, double, double, shell::Size,
                                      shell::SizeUnit) override {
    return Error{"no"};
  }
  // The returned pointers refer to members and stay valid as long as the app does; other labels
  // give null.
  shell::WebView* webview(std::string_view label) override {
    if (label == "main") return &main_;
    if (label == "portal") return &portal_;
    return nullptr;
  }
  Result<void> emit(std::string_view, const Json&) override { throw std::runtime_error("emit"); }
  // Drops the job without running it.
  void run_on_main(std::function<void()>) override {}
  // Stands for a thread that cannot be started, which is the failure the update command meets at
  // the end of the test below.
  void spawn(std::function<void()>) override { throw std::runtime_error("no threads"); }
  void before_exit() override {}
  const context::AppContext& context() const override { return context_; }

 protected:
  // Both accessors must return the same map, or the state placed by the constructor would not be
  // found.
  const shell::StateMap& state_map() const override { return states_; }
  shell::StateMap& mutable_state_map() override { return states_; }

 private:
  ThrowingView main_{"main"};
  ThrowingView portal_{"portal"};
  shell::StateMap states_;
  context::AppContext context_;
};

TEST(DispatchThrowing, AThrowingShellStillGetsOneAnswerPerCall) {
  ThrowingApp app;
  // The responders hold a reference to this vector, so it has to outlive every call made below.
  std::vector<shell::testing::Answer> answers;
  auto call_of = [&](std::string command, Json payload, std::string label) {
    shell::CommandCall call;
    call.command = std::move(command);
    call.payload = std::move(payload);
    call.webview_label = std::move(label);
    call.window_label = "main";
    call.app = &app;
    // Each answer is appended, so a second answer to the same call would show up as a size of two.
    call.responder = shell::Responder([&](bool ok, nlohmann::ordered_json v) { answers.push_back({ok, v}); });
    return call;
  };
  // Labels and arguments are valid throughout, so each failure comes from an operation that throws
  // and not from a rejection.
  const std::vector<std::tuple<std::string, Json, std::string>> calls = {
      {"portal_refresh", Json::object(), "main"},
      {"portal_diag", Json{{"msg", "x"}}, "portal"},
      {"portal_set_fullscreen", Json{{"full", true}}, "main"},
      {"portal_set_bounds", Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}, "main"},
  };
  for (const auto& [command, payload, label] : calls) {
    SCOPED_TRACE(command);
    answers.clear();
    EXPECT_TRUE(dispatch_command(call_of(command, payload, label)));
    ASSERT_EQ(answers.size(), 1u);
    // The caller gets one fixed text; what the exception said, such as "url", is not passed on.
    EXPECT_EQ(answers[0].value, Json(std::string(kInternalFailure)));
  }
  // The status write before the throwing emission completed normally.
  answers.clear();
  // The same app is used after four exceptions, so this also shows that the state can still be
  // read.
  EXPECT_TRUE(dispatch_command(call_of("portal_get_status", Json::object(), "main")));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  // Left by the portal_refresh call that was answered with a failure: its status write was not
  // undone.
  EXPECT_EQ(answers[0].value["message"], "Refreshing portal...");

  // An update task that cannot be started is answered too.
  register_update_routes({[](shell::CommandCall) {}, nullptr});
  answers.clear();
  // The route itself never runs, because spawn throws first, yet the call still counts as taken.
  EXPECT_TRUE(dispatch_command(call_of("check_for_update", Json::object(), "main")));
  // Cleared before the ASSERT below, so a failure there cannot leave the routes set for other
  // tests.
  register_update_routes({});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, Json(std::string(kInternalFailure)));
}

}  // namespace
}  // namespace parlour::portal::testing
