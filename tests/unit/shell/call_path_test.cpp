// A page's call on the shared call path, through the test backend: refused by
// the access table with the exact text before its arguments are read,
// admitted calls decoded and handed on, `listen` served, the size bound.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "portal/dispatch.hpp"
#include "portal/sites.hpp"
#include "portal/state.hpp"
#include "shell/bridge/call_limits.hpp"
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
    // Noted even when the member is absent, since the tests ask what was looked at, not what was
    // found.
    read.insert(std::string(member));
    return inner_.text(member);
  }
  // Mutable because text() is const in the interface and still has to record.
  mutable std::set<std::string> read;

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

TEST_F(CallPath, ACallLargerThanTheBoundIsRefusedWithItsText) {
  const std::string too_large(bridge::kCallTooLarge);
  // The command and address count towards the bound along with the arguments, so their lengths are
  // taken off first.
  const std::size_t head = std::string("portal_set_fullscreen").size() + kLocalPage.size();
  // The JSON text is 14 bytes long and spaces fill the rest; trailing spaces are valid JSON, so
  // the call still parses at full size.
  const std::string fits = R"({"full":false})" + std::string(bridge::kMaxCallBytes - head - 14, ' ');
  ASSERT_EQ(head + fits.size(), bridge::kMaxCallBytes);
  // Exactly the bound is accepted, and the next call, longer by one space, is refused.
  EXPECT_TRUE(send("main", TextCallMessage({{"cmd", "portal_set_fullscreen"}, {"url", kLocalPage}, {"args", fits}})).ok);
  EXPECT_EQ(send("main", TextCallMessage({{"cmd", "portal_set_fullscreen"}, {"url", kLocalPage}, {"args", fits + " "}})),
            (Answer{false, too_large}));
  // The raw text alone equals the bound, so the command and address push the total over it.
  EXPECT_EQ(send("main", TextCallMessage({{"cmd", "portal_set_fullscreen"}, {"url", kLocalPage},
                                          {"raw", std::string(bridge::kMaxCallBytes, 'A')}})),
            (Answer{false, too_large}));
  // An address alone over the bound is refused before the table is asked.
  EXPECT_EQ(send("main", TextCallMessage({{"cmd", "nope"}, {"url", kLocalPage + std::string(bridge::kMaxCallBytes, 'a')}})),
            (Answer{false, too_large}));
  // The relay refuses the same calls before posting them, with the same text.
  const std::string relay(scripts::relay_js);
  // The script holds its own copies of the limit and the text, so a change on the C++ side alone
  // fails here.
  EXPECT_NE(relay.find("var MAX_CALL_UNITS = " + std::to_string(bridge::kMaxCallUnits) + ";"), std::string::npos);
  EXPECT_NE(relay.find("var TOO_LARGE = '" + too_large + "';"), std::string::npos);
}

}  // namespace
}  // namespace parlour::shell::testing
