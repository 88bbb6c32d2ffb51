// A window `main` with the web views `main` and `portal` on the test
// backend, the managed AppState, and captured output lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/dispatch.hpp"
#include "portal/output.hpp"
#include "portal/sites.hpp"
#include "portal/state.hpp"
#include "test_backend.hpp"

namespace parlour::shell::testing {
// Gives the portal tests their common ground: comparison and printing of answers, the names and
// hosts of the site table, captured output, and a fixture that runs commands. PortalHost::build
// registers AppState, then the window, then the web views, and keeps plain pointers to what the
// application holds. A test sends a command with invoke, which passes the call to dispatch_command
// and returns the one answer the application recorded. The stored_ helpers then read the state
// under its locks.
inline bool operator==(const Answer& a, const Answer& b) { return a.ok == b.ok && a.value == b.value; }
// The replacing error handler lets an answer with invalid UTF-8 be printed; the default one would
// throw while a failure is being reported.
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "rejected ") << a.value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace parlour::shell::testing

namespace parlour::portal::testing {

using shell::Json;
using shell::testing::Answer;
using shell::testing::TestApp;
using shell::testing::TestWebView;
using shell::testing::TestWindow;

inline std::string host0() { return std::string(APPROVED_HOSTS[0]); }
inline std::string host1() { return std::string(APPROVED_HOSTS[1]); }
inline std::string name0() { return std::string(PORTAL_SITES[0].display_name); }
inline std::string name1() { return std::string(PORTAL_SITES[1].display_name); }

inline std::string upper(std::string text) {
  // Changes ASCII letters only, so the bytes of multi-byte characters pass through untouched.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Captures output lines for the life of the object.
class CapturedOutput {
 public:
  CapturedOutput() {
    previous_ = replace_output_sinks({[this](std::string_view l) { out.emplace_back(l); },
                                      [this](std::string_view l) { err.emplace_back(l); }});
  }
  ~CapturedOutput() { replace_output_sinks(std::move(previous_)); }
  // The installed sinks hold this object's address, so a copy would restore them twice and leave
  // them pointing at the wrong object.
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::vector<std::string> out;
  std::vector<std::string> err;

 private:
  OutputSinks previous_;
};

class PortalHost : public ::testing::Test {
 protected:
  void SetUp() override { build(true); }

  // With false no portal view is created and portal_view stays null, which a test must allow for.
  void build(bool with_portal) {
    app.states().emplace<AppState>();
    state = app.state<AppState>();
    shell::WindowConfig config;
    config.label = "main";
    auto built = app.build_window(config);
    ASSERT_TRUE(built.ok());
    window = app.test_window("main");
    shell::WebViewConfig main_config;
    main_config.label = "main";
    ASSERT_TRUE(app.add_webview(*window, main_config, 0, 0, {1728, 1176}, shell::SizeUnit::Physical).ok());
    main_view = app.test_webview("main");
    main_view->committed_url = "app://localhost/index.html";
    if (with_portal) {
      shell::WebViewConfig portal_config;
      portal_config.label = "portal";
      ASSERT_TRUE(app.add_webview(*window, portal_config, 0, 0, {1, 1}, shell::SizeUnit::Logical).ok());
      portal_view = app.test_webview("portal");
      portal_view->committed_url = "https://" + host0() + "/";
    }
    // Drops what the setup itself logged, so a test sees only the operations it causes.
    app.log.clear();
  }

  // Dispatches one call and answers what it was answered with.
  Answer invoke(const std::string& command, std::variant<Json, shell::Bytes> payload = Json::object(),
                const std::string& label = "main") {
    const std::size_t before = app.answers.size();
    auto call = app.call(command, std::move(payload), label);
    const bool handled = dispatch_command(std::move(call));
    EXPECT_TRUE(handled) << command;
    EXPECT_FALSE(call.responder.pending()) << command;
    EXPECT_EQ(app.answers.size(), before + 1) << command << ": answered exactly once";
    if (app.answers.size() != before + 1) return Answer{false, "no single answer"};
    return app.answers.back();
  }

  PortalStatus stored_status() {
    auto held = state->status.lock();
    EXPECT_TRUE(held.has_value());
    return held ? **held : PortalStatus{};
  }

  unsigned stored_site() {
    auto held = state->active_site.lock();
    EXPECT_TRUE(held.has_value());
    // 99 cannot be mistaken for site index 0 or 1 when the lock is refused.
    return held ? **held : 99u;
  }

  TestApp app;
  AppState* state = nullptr;
  TestWindow* window = nullptr;
  TestWebView* main_view = nullptr;
  TestWebView* portal_view = nullptr;
  // Declared last and so destroyed first: the former sinks are back before the application is torn
  // down.
  CapturedOutput output;
};

inline Answer ok(Json value) { return Answer{true, std::move(value)}; }
inline Answer rejected(std::string_view text) { return Answer{false, Json(std::string(text))}; }

// Marks a lock failed the way a real holder would: by leaving its scope
// through an exception.
template <class Lock>
void fail_while_holding(Lock& lock) {
  try {
    // The guard must live inside the try block, so that unwinding releases it while the exception
    // is still in flight.
    auto held = lock.lock();
    ASSERT_TRUE(held.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace parlour::portal::testing
