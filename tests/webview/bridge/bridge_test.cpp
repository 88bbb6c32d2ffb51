// The command bridge in real web views: the page world's hostBridge, the
// relay in the isolated world, access checks and event delivery.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "harness.hpp"
#include "portal/sites.hpp"

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

// Runs scripts in the main web view of a real GTK app and compares their answers, as JSON text,
// with what the bridge should give. The suite setup must bring up GTK, then the context, then the
// app, and wait for the page to load before a script can use hostBridge. in_main carries a script
// to the page and back, and catching wraps a call so that a rejection becomes an ordinary value.
// The tests in this fixture share one app and one page, so bounds, fullscreen state and window
// globals outlive the test that set them.
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    auto app = testing::make_shell_app(std::move(context).value());
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
  }

  static WebKitWebView* main_view() { return static_cast<GtkShellWebView*>(app_->webview("main"))->view(); }
  static GtkWidget* portal_widget() { return static_cast<GtkShellWebView*>(app_->webview("portal"))->widget(); }

  // The answer is JSON, so a script returning 'ok' yields the text "ok" with its quotes. If
  // evaluation fails, the test is marked failed and an empty string is returned, which is no valid
  // JSON and so matches no expected answer.
  static std::string in_main(const std::string& body) {
    auto r = testing::eval_json(main_view(), body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : std::string();
  }

  // Static because the suite setup runs once, while each test gets its own fixture object.
  static GtkShellApp* app_;
};
GtkShellApp* Bridge::app_ = nullptr;

// typeof tells a bare string from an Error: a rejected string gives ["string", text], an Error
// object would give "object" first, and a call that succeeds gives "resolved".
constexpr const char* kCatch =
    "try { const v = await CALL; return ['resolved', v]; } catch (e) { return [typeof e, e]; }";

// Replaces the first CALL, which is the template's own, so the same word inside the inserted call
// would stay as it is.
std::string catching(const std::string& call) {
  std::string body = kCatch;
  body.replace(body.find("CALL"), 4, call);
  return body;
}

TEST_F(Bridge, MainGetsTheStatusObject) {
  // The answer is compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_get_status');"),
            R"({"phase":"loading","message":"Loading )" + std::string(portal::PORTAL_SITES[0].display_name) +
                R"(..."})");
}

TEST_F(Bridge, RefusalsArriveAsBareStrings) {
  struct Case {
    std::string call;
    std::string expected;
  };
  const Case cases[] = {
      {"hostBridge.invoke('nope')", R"(["string","Command nope not allowed by ACL"])"},
      {"hostBridge.invoke('portal_page_loaded', {url: 'https://x/'})",
       R"(["string","Command portal_page_loaded not allowed by ACL"])"},
      {"hostBridge.invoke('unlisten', {event: 'fullscreen-changed'})",
       R"(["string","Command unlisten not allowed by ACL"])"},
      {"hostBridge.updater.check()", R"(["string","Command updater:check not allowed by ACL"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(in_main(catching(c.call)), c.expected) << c.call;
}

TEST_F(Bridge, ArgumentErrorsNameTheKey) {
  for (const char* call : {"hostBridge.invoke('portal_set_bounds', {y: 1, width: 2, height: 3})",
                           "hostBridge.invoke('portal_set_bounds', new Uint8Array([1, 2]))",
                           "hostBridge.invoke('portal_set_bounds', {x: '\\ud800', y: 1, width: 2, height: 3})"}) {
    const std::string answer = in_main(catching(call));
    // Only the bare-string form and the key name are fixed here; the rest of the wording is free
    // to change.
    EXPECT_EQ(answer.rfind(R"(["string",)", 0), 0u) << call << " -> " << answer;
    EXPECT_NE(answer.find("`x`"), std::string::npos) << call << " -> " << answer;
  }
}

TEST_F(Bridge, PageWorldCannotReachTheChannel) {
  // The chain stops at the first missing object, so the answer is "undefined" whichever link is
  // absent.
  EXPECT_EQ(in_main("return typeof (window.webkit && window.webkit.messageHandlers && "
                    "window.webkit.messageHandlers.parlourBridge);"),
            R"("undefined")");
  EXPECT_EQ(in_main("return typeof window.__parlourDeliver;"), R"("undefined")");
}

TEST_F(Bridge, SetBoundsPlacesThePortal) {
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_set_bounds', {x: 10.4, y: 20.6, width: 300, height: 200});"),
            "null");
  GtkAllocation a{};
  // GTK assigns sizes in a later layout pass, so the answer to the command does not mean that the
  // widget has moved. The new width marks the end of that wait.
  ASSERT_TRUE(testing::wait_until([&] {
    gtk_widget_get_allocation(portal_widget(), &a);
    return a.width == 300;
  }));
  // The overlay gives each child a window of its own; measure against the overlay.
  int x = -1, y = -1;
  ASSERT_TRUE(gtk_widget_translate_coordinates(portal_widget(), gtk_widget_get_parent(portal_widget()), 0, 0, &x, &y));
  // The position is rounded to the nearest pixel: 10.4 goes down to 10 and 20.6 up to 21.
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 21);
  EXPECT_EQ(a.height, 200);
}

// Whatever the page asks for, the allocation stays inside X11's 16-bit range.
TEST(RoundBounds, ClampsBeforeRounding) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    shell::Rect logical;
    shell::gtk::PixelRect pixels;
  };
  // Clamping has to come first because converting a double such as 1e19 to an integer type that
  // cannot hold it is undefined. A width of 32767.6 would round to 32768, but clamped first it
  // stays at 32767. Positions run from -32768 to 32767 and sizes from 1, so a width of 0.2 becomes
  // 1. NaN ends at the lower bound of its field.
  const std::vector<Case> cases = {
      {{10.4, 20.6, 300, 200.5}, {10, 21, 300, 201}},
      {{-0.4, 0.5, 0.2, 1.4}, {0, 1, 1, 1}},
      {{32767.4, -32768.4, 32767.6, 32768}, {32767, -32768, 32767, 32767}},
      {{1e19, 1e19, 1e19, 1e19}, {32767, 32767, 32767, 32767}},
      {{-1e19, -1e19, -1e19, -1e19}, {-32768, -32768, 1, 1}},
      {{1e300, -1e300, 1e300, 1e300}, {32767, -32768, 32767, 32767}},
      {{9.3e18, 0, 9.3e18, 1}, {32767, 0, 32767, 1}},
      {{inf, -inf, inf, inf}, {32767, -32768, 32767, 32767}},
      {{nan, nan, nan, nan}, {-32768, -32768, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.logical.x << " " << c.logical.y << " " << c.logical.width << " "
                                      << c.logical.height);
    const auto r = shell::gtk::round_bounds(c.logical);
    EXPECT_EQ(r.x, c.pixels.x);
    EXPECT_EQ(r.y, c.pixels.y);
    EXPECT_EQ(r.width, c.pixels.width);
    EXPECT_EQ(r.height, c.pixels.height);
  }
}

TEST_F(Bridge, ListenersGetEventsAsData) {
  // listen is awaited before fullscreen changes, so the listener is in place for the first event.
  // The payloads go into a window global because they are read by later, separate scripts.
  EXPECT_EQ(in_main("window.__got = []; await hostBridge.listen('fullscreen-changed', e => window.__got.push(e.payload));"
                    "return 'ok';"),
            R"("ok")");
  // The toggle answers with the new state, so true here requires that the window was not
  // fullscreen when the test began.
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_toggle_fullscreen');"), "true");
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_set_fullscreen', {full: false});"), "false");
  // Events reach the page separately from the command answers, so the list is polled until both
  // have arrived. Its order is checked afterwards.
  ASSERT_TRUE(testing::wait_until([] {
    auto r = testing::eval_json(main_view(), "return window.__got.length;");
    return r.ok() && *r == "2";
  }));
  EXPECT_EQ(in_main("return window.__got;"), "[true,false]");
}

}  // namespace
}  // namespace parlour
