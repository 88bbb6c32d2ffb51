// A page's call on the shared call path, through the test backend: refused by
// the access table with the exact text before its arguments are read,
// admitted calls decoded and handed on, `listen` served, each part bounded by
// its length before its text is read, and each view's budget per second.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "portal/dispatch.hpp"
#include "portal/sites.hpp"
#include "portal/state.hpp"
#include "shell/bridge/call_budget.hpp"
#include "shell/bridge/call_limits.hpp"
#include "shell/bridge/call_path.hpp"
#include "shell/scripts.hpp"
#include "test_backend.hpp"

namespace parlour::shell::testing {

// Sends whole page calls through the test backend and checks where each one ends. The fixture's
// send hands a message to the application, which bounds its size, asks the access table about
// view, command and address, decodes the arguments, and either serves listen itself or passes the
// call to command_handler. That handler records the call in handed and then forwards it to the
// portal's dispatcher. An empty handed therefore shows that no command was reached, and the text
// of the answer tells which step stopped the call.
inline bool operator==(const Answer& a, const Answer& b) { return a.ok == b.ok && a.value == b.value; }
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "rejected ") << a.value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// A relay message that notes which members the path read.
class WatchedMessage final : public bridge::CallMessage {
 public:
  explicit WatchedMessage(std::map<std::string, std::string> members) : inner_(std::move(members)) {}
  bool is_object() const override { return true; }
  std::optional<std::string> text(std::string_view member) const override {
    read.insert(std::string(member));
    return inner_.text(member);
  }
  // Lengths alone, as the GTK backend reads them, without the text.
  std::optional<std::size_t> length(std::string_view member) const override {
    measured.insert(std::string(member));
    return inner_.length(member);
  }
  mutable std::set<std::string> read;
  mutable std::set<std::string> measured;

 private:
  TextCallMessage inner_;
};

const std::string kLocalPage = "app://localhost/index.html";
std::string portal_page() { return "https://" + std::string(portal::APPROVED_HOSTS[0]) + "/watch"; }

class CallPath : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    app = std::make_unique<TestApp>(std::move(context).value());
    app->states().emplace<portal::AppState>();
    WindowConfig window;
    window.label = "main";
    Window* built = *app->build_window(window);
    WebViewConfig main_config;
    main_config.label = "main";
    ASSERT_TRUE(app->add_webview(*built, main_config, 0, 0, {100, 100}, SizeUnit::Physical).ok());
    app->test_webview("main")->committed_url = kLocalPage;
    WebViewConfig portal_config;
    portal_config.label = "portal";
    ASSERT_TRUE(app->add_webview(*built, portal_config, 0, 0, {1, 1}, SizeUnit::Logical).ok());
    app->test_webview("portal")->committed_url = portal_page();
    // Every admitted call is seen here before the program's dispatcher takes it.
    app->command_handler = [this](CommandCall&& call) {
      // Must come before the move: the record copies the command, payload and label, which the
      // dispatcher may then consume.
      handed.push_back(call);
      return portal::dispatch_command(std::move(call));
    };
  }

  // The one answer of a message from `label`.
  Answer send(const std::string& label, const bridge::CallMessage& message) {
    // Counting first lets one test send many messages and still prove that this one got exactly
    // one answer.
    const std::size_t before = app->answers.size();
    app->receive(label, message);
    EXPECT_EQ(app->answers.size(), before + 1);
    return app->answers.empty() ? Answer{} : app->answers.back();
  }

  // Keeps just the comparable parts of a call and leaves its responder out. The constructor is not
  // explicit, so push_back can take the call directly.
  struct Handed {
    std::string command;
    std::variant<Json, Bytes> payload;
    std::string webview_label;
    Handed(const CommandCall& call)
        : command(call.command), payload(call.payload), webview_label(call.webview_label) {}
  };

  std::unique_ptr<TestApp> app;
  std::vector<Handed> handed;
};

TEST_F(CallPath, TheAccessTableRefusesWithItsTextBeforeTheArgumentsAreRead) {
  struct Case {
    std::string label, command, url;
  };
  const std::string host0 = std::string(portal::APPROVED_HOSTS[0]);
  // The rows differ in why they fail: an unknown command, a command asked for by the other view, a
  // foreign address, http on an approved host, and a host that merely begins with localhost. The
  // last two show that listen is closed to the portal view and unlisten to main.
  const Case cases[] = {
      {"main", "nope", kLocalPage},
      {"portal", "portal_get_status", portal_page()},
      {"portal", "portal_diag", "https://foreign.example/frame"},
      {"portal", "portal_page_loaded", "http://" + host0 + "/"},
      {"main", "portal_page_loaded", kLocalPage},
      {"main", "portal_get_status", "app://localhost.evil/"},
      {"portal", "listen", portal_page()},
      {"main", "unlisten", kLocalPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.command + " from " + c.url);
    // Arguments that would not even parse: a refused call never gets that far.
    const WatchedMessage message({{"cmd", c.command}, {"url", c.url}, {"args", "{\"msg\": "}, {"raw", "!"}});
    const Answer answer = send(c.label, message);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command " + c.command + " not allowed by ACL");
    // Comparing the whole set proves that args and raw were never requested, not just that their
    // bad contents did no harm.
    EXPECT_EQ(message.read, (std::set<std::string>{"cmd", "url"}));
  }
  EXPECT_TRUE(handed.empty());
}

TEST_F(CallPath, AdmittedCallsReachTheCommandsWithTheirArguments) {
  const Answer status = send("main", TextCallMessage({{"cmd", "portal_get_status"}, {"url", kLocalPage}}));
  EXPECT_TRUE(status.ok);
  EXPECT_TRUE(status.value.is_object() && status.value.contains("phase")) << status.value.dump();

  // The key x appears twice, as 1 and then 5, which the check on the portal's bounds relies on.
  const Answer bounds = send("main", TextCallMessage({{"cmd", "portal_set_bounds"},
                                                       {"url", kLocalPage},
                                                       {"args", R"({"x":1,"y":2,"width":3,"height":4,"x":5})"}}));
  EXPECT_TRUE(bounds.ok) << bounds.value.dump();
  EXPECT_EQ(app->test_webview("portal")->bounds.x, 5);  // a repeated key keeps its last value

  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].command, "portal_get_status");
  EXPECT_EQ(std::get<Json>(handed[0].payload), Json::object());  // no arguments: an empty object
  EXPECT_EQ(handed[1].webview_label, "main");
}

TEST_F(CallPath, ArgumentsDecodeToValuesOrBytes) {
  struct Case {
    std::map<std::string, std::string> members;
    std::variant<Json, Bytes> payload;
  };
  // AQID decodes to 1, 2, 3: its letters stand for 0, 16, 8 and 3, whose 24 bits regroup into
  // three bytes. An empty raw is a valid payload of no bytes, not a missing one.
  const Case cases[] = {
      {{{"args", R"({"full":true})"}}, Json{{"full", true}}},
      {{{"args", "[1,2]"}}, Json::array({1, 2})},
      // Not JSON (a lone surrogate): the command sees the text as bytes.
      {{{"args", R"({"x":"\ud800"})"}}, Bytes{'{', '"', 'x', '"', ':', '"', '\\', 'u', 'd', '8', '0', '0', '"', '}'}},
      {{{"raw", "AQID"}}, Bytes{1, 2, 3}},
      {{{"raw", ""}}, Bytes{}},
      {{{"raw", "AQ=="}, {"args", "{}"}}, Bytes{1}},  // raw wins, as the relay sends one of them
  };
  for (const Case& c : cases) {
    // A copy, because the command and address are added to it while the case itself is const.
    auto members = c.members;
    members["cmd"] = "portal_set_fullscreen";
    members["url"] = kLocalPage;
    // Uses receive rather than send because only the decoded payload matters here; the command may
    // well reject an array or raw bytes.
    app->receive("main", TextCallMessage(members));
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.back().payload, c.payload) << members.begin()->second;
  }
  // Base64 in anything but its one canonical spelling is refused before the command.
  handed.clear();
  // AR== would also give the byte 1, but its spare bits are not zero, so it is a second spelling
  // of AQ==. The others lack padding, carry on after it, contain a line break, hold too few bits
  // for a byte, or use the URL alphabet.
  for (const char* raw : {"AQI", "AQ=", "AR==", "AQ==AQ==", "AQ\nID", "A===", "AQ-_"}) {
    const Answer answer = send("main", TextCallMessage({{"cmd", "portal_set_fullscreen"}, {"url", kLocalPage},
                                                        {"raw", raw}}));
    EXPECT_EQ(answer.value, "The bridge message is not readable.") << raw;
  }
  // Empty since the clear before the loop, so none of the malformed texts reached the handler.
  EXPECT_TRUE(handed.empty());
}

TEST_F(CallPath, ListenIsServedByTheShellForTheCallingView) {
  EXPECT_EQ(send("main", TextCallMessage({{"cmd", "listen"}, {"url", kLocalPage}, {"args", R"({"event":"e1"})"}})),
            (Answer{true, nullptr}));
  // The name is recorded on the view that sent the call; the message itself does not name a view.
  EXPECT_EQ(app->test_webview("main")->listeners, (std::set<std::string>{"e1"}));
  // A missing key, a value that is not a string, and arguments that are not an object all get the
  // same text.
  for (const char* args : {"{}", R"({"event":1})", "[]"}) {
    EXPECT_EQ(send("main", TextCallMessage({{"cmd", "listen"}, {"url", kLocalPage}, {"args", args}})),
              (Answer{false, "invalid args `event` for command `listen`: command listen missing required key event"}))
        << args;
  }
  // Neither the successful nor the rejected listen calls pass through command_handler.
  EXPECT_TRUE(handed.empty());
}

TEST_F(CallPath, UnreadableMessagesAndUnknownCommands) {
  class NotAnObject final : public bridge::CallMessage {
   public:
    bool is_object() const override { return false; }
    std::optional<std::string> text(std::string_view) const override { return std::nullopt; }
  };
  EXPECT_EQ(send("main", NotAnObject()), (Answer{false, "The bridge message is not readable."}));
  // Without an address there is nothing to hold against the access table, so the call counts as
  // unreadable rather than as refused.
  EXPECT_EQ(send("main", TextCallMessage(std::map<std::string, std::string>{{"cmd", "portal_get_status"}})),
            (Answer{false, "The bridge message is not readable."}));
  // Admitted by the table, but no handler serves it.
  app->command_handler = nullptr;
  // Passing the table is not enough: with no handler the caller still gets an answer, with a text
  // that differs from the refusal.
  EXPECT_EQ(send("main", TextCallMessage({{"cmd", "portal_get_status"}, {"url", kLocalPage}})),
            (Answer{false, "Command portal_get_status not found"}));
}

TEST_F(CallPath, EachPartLargerThanWhatItsCommandUsesIsRefusedBeforeItsTextIsRead) {
  const Answer too_large{false, std::string(bridge::kCallTooLarge)};
  const std::string portal = portal_page();
  const std::string pad_url = portal + "?" + std::string(bridge::kMaxAddressUnits, 'a');
  struct Case {
    const char* what;
    std::string label, command, url;
    std::map<std::string, std::string> payload;
    bool fits;
  };
  auto padded = [](std::string json_head, std::size_t size) {  // a JSON object of exactly `size` bytes
    json_head += std::string(size - json_head.size() - 1, ' ') + "}";
    return json_head;
  };
  const Case cases[] = {
      {"a flag at its bound", "main", "portal_set_fullscreen", kLocalPage,
       {{"args", padded(R"({"full":false)", bridge::kSmallArgsUnits)}}, true},
      {"a flag past its bound", "main", "portal_set_fullscreen", kLocalPage,
       {{"args", padded(R"({"full":false)", bridge::kSmallArgsUnits + 1)}}, false},
      {"bytes past the bound", "main", "portal_set_fullscreen", kLocalPage,
       {{"raw", std::string(bridge::kSmallArgsUnits + 4, 'A')}}, false},
      {"a diagnostic at its bound", "portal", "portal_diag", portal,
       {{"args", padded(R"({"msg":"m")", bridge::kDiagArgsUnits)}}, true},
      {"a diagnostic past its bound", "portal", "portal_diag", portal,
       {{"args", padded(R"({"msg":"m")", bridge::kDiagArgsUnits + 1)}}, false},
      {"a page report at an address's length", "portal", "portal_page_loaded", portal,
       {{"args", padded("{\"url\":\"" + portal + "\"", bridge::kAddressArgsUnits)}}, true},
      {"a page report past it", "portal", "portal_page_loaded", portal,
       {{"args", padded("{\"url\":\"" + portal + "\"", bridge::kAddressArgsUnits + 1)}}, false},
      {"a calling address past an address's length", "portal", "portal_diag", pad_url,
       {{"args", R"({"msg":"m"})"}}, false},
      {"a command name past the longest", "main", std::string(bridge::kMaxCommandUnits + 1, 'c'), kLocalPage, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto members = c.payload;
    members["cmd"] = c.command;
    members["url"] = c.url;
    const WatchedMessage message(members);
    const Answer answer = send(c.label, message);
    if (c.fits) {
      EXPECT_TRUE(answer.ok) << answer;
      continue;
    }
    EXPECT_EQ(answer, too_large);
    // Judged on the lengths: the arguments' text was never read.
    EXPECT_EQ(message.read.count("args") + message.read.count("raw"), 0u);
    if (c.url == pad_url || c.command.size() > bridge::kMaxCommandUnits) {
      EXPECT_TRUE(message.read.empty());
    }
  }
  // The relay refuses the same calls before posting them, with the same text
  // and numbers, and cuts a diagnostic to the code points the host keeps.
  const std::string relay(scripts::relay_js);
  for (const std::string& line : {
           "var MAX_COMMAND_UNITS = " + std::to_string(bridge::kMaxCommandUnits) + ";",
           "var MAX_ADDRESS_UNITS = " + std::to_string(bridge::kMaxAddressUnits) + ";",
           "var ADDRESS_ARGS_UNITS = " + std::to_string(bridge::kAddressArgsUnits) + ";",
           "var DIAG_ARGS_UNITS = " + std::to_string(bridge::kDiagArgsUnits) + ";",
           "var DIAG_KEEP_CODE_POINTS = " + std::to_string(bridge::kDiagKeepCodePoints) + ";",
           "var SMALL_ARGS_UNITS = " + std::to_string(bridge::kSmallArgsUnits) + ";",
           "var TOO_LARGE = '" + std::string(bridge::kCallTooLarge) + "';",
       })
    EXPECT_NE(relay.find(line), std::string::npos) << line;
  for (const char* command : {"portal_page_loaded", "install_update"})
    EXPECT_EQ(bridge::max_args_units(command), bridge::kAddressArgsUnits) << command;
  EXPECT_EQ(bridge::max_args_units("portal_diag"), bridge::kDiagArgsUnits);
  for (const char* command : {"portal_get_status", "portal_set_bounds", "portal_media_state", "listen", "nope"})
    EXPECT_EQ(bridge::max_args_units(command), bridge::kSmallArgsUnits) << command;
}

// A clock the test moves and the lines the budget writes.
struct BudgetFixture {
  bridge::CallBudget::Clock::time_point now{};
  std::vector<std::string> lines;
  std::shared_ptr<bridge::CallBudget> make(bridge::CallBudget::Rates rates) {
    return std::make_shared<bridge::CallBudget>(
        rates, [this] { return now; }, [this](std::string_view line) { lines.emplace_back(line); });
  }
};

TEST_F(CallPath, AViewOverItsBudgetIsRefusedAndCountedWhileOthersGoOn) {
  BudgetFixture clock;
  bridge::Endpoint endpoint;
  endpoint.app = app.get();
  endpoint.handler = &app->command_handler;
  endpoint.budget = clock.make({/*calls*/ 10, /*units*/ 1000, /*burst*/ 1});
  auto call = [&](const std::string& label, const std::string& command, const std::string& url,
                  const std::string& args) {
    const std::size_t before = app->answers.size();
    const WatchedMessage message({{"cmd", command}, {"url", url}, {"args", args}});
    bridge::receive_call(endpoint, {label, "main"}, message, app->responder());
    EXPECT_EQ(app->answers.size(), before + 1);  // every call has its answer
    return std::make_pair(app->answers.back(), message.read);
  };
  const Answer over{false, std::string(bridge::kOverBudget)};
  const std::string portal = portal_page();
  // A burst: the first ten calls, then refusals, the first written at once.
  int admitted = 0;
  for (int i = 0; i < 25; ++i) {
    auto [answer, read] = call("portal", "portal_media_state", portal, R"({"playing":true})");
    if (answer.ok) {
      ++admitted;
      continue;
    }
    EXPECT_EQ(answer, over);
    EXPECT_TRUE(read.empty());  // refused before any text was converted
  }
  EXPECT_EQ(admitted, 10);
  EXPECT_EQ(clock.lines, (std::vector<std::string>{"1 call from webview `portal` refused: over its budget"}));
  // Another view's calls are its own.
  EXPECT_TRUE(call("main", "portal_get_status", kLocalPage, "{}").first.ok);
  // Half a second later the flood goes on: five calls get through, and the
  // refusals are counted, not written a line each.
  clock.now += std::chrono::milliseconds(500);
  for (int i = 0; i < 20; ++i) call("portal", "portal_media_state", portal, R"({"playing":true})");
  EXPECT_EQ(clock.lines.size(), 1u);
  // A second after the last line, the next call writes what was counted.
  clock.now += std::chrono::milliseconds(600);
  EXPECT_TRUE(call("main", "portal_get_status", kLocalPage, "{}").first.ok);
  ASSERT_EQ(clock.lines.size(), 2u);
  EXPECT_EQ(clock.lines[1], "29 calls from webview `portal` refused: over its budget");
  // Text counts as well as calls: 1,000 units a second.
  clock.now += std::chrono::seconds(5);
  const std::string big = R"({"msg":")" + std::string(400, 'm') + "\"}";
  int fitted = 0;
  for (int i = 0; i < 5; ++i) fitted += call("portal", "portal_diag", portal, big).first.ok ? 1 : 0;
  EXPECT_EQ(fitted, 2);
  ASSERT_EQ(clock.lines.size(), 3u);
  EXPECT_EQ(clock.lines[2], "1 call from webview `portal` refused: over its budget");
  // What is still counted when the budget ends is written then.
  endpoint.budget.reset();
  ASSERT_EQ(clock.lines.size(), 4u);
  EXPECT_EQ(clock.lines[3], "2 calls from webview `portal` refused: over its budget");
}

TEST_F(CallPath, TheProgramsBudgetHoldsWhatItsPagesSend) {
  // The front end's status poll, a click's command and resize steps at a
  // frame's rate; the portal page's reports of a page start, kept up for a
  // minute, are never refused.
  BudgetFixture clock;
  auto budget = clock.make(bridge::CallBudget::Rates{});
  for (int ms = 0; ms < 60000; ms += 16) {
    clock.now = bridge::CallBudget::Clock::time_point{} + std::chrono::milliseconds(ms);
    EXPECT_TRUE(budget->admit("main", 80)) << ms;  // portal_set_bounds each frame
    if (ms % 1000 < 16) {
      EXPECT_TRUE(budget->admit("main", 60)) << ms;  // the status poll
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(budget->admit("portal", 300)) << ms;  // reports, diagnostics
      EXPECT_TRUE(budget->admit("portal", bridge::kMaxAddressUnits * 2)) << ms;  // a long address, reported
    }
  }
  EXPECT_TRUE(clock.lines.empty());
}

}  // namespace
}  // namespace parlour::shell::testing
