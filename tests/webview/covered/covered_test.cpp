// `main` entirely under the portal (parlour mode): WebKit takes its page as
// hidden, so frames and animations stop, while its keys, its host calls and
// its timers go on as when it is seen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.hpp"

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

class Covered : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    auto app = testing::make_shell_app(std::move(context).value());
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(main()->view(), "app://localhost/"));
    // The page's start (its update check and the alert after it) settles.
    testing::pump(1000);
  }

  static GtkShellWebView* main() { return static_cast<GtkShellWebView*>(app_->webview("main")); }
  static GtkShellWebView* portal() { return static_cast<GtkShellWebView*>(app_->webview("portal")); }

  static std::string in_main(const std::string& body) {
    auto r = testing::eval_json(main()->view(), body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : std::string();
  }

  static void place_portal(double x, double y, double width, double height) {
    ASSERT_TRUE(portal()->set_bounds({x, y, width, height}).ok());
    testing::pump(300);
  }

  // The client area in logical pixels.
  static shell::Size window_size() {
    GtkWidget* overlay = GTK_WIDGET(static_cast<shell::gtk::GtkShellWindow&>(main()->window()).overlay());
    return {gtk_widget_get_allocated_width(overlay), gtk_widget_get_allocated_height(overlay)};
  }

  // What the page sees over about a second: its visibility, the animation
  // frames it got, and how late a 100 ms timer and a 1 s interval ran.
  static std::string observe() {
    return in_main(
        "let frames = 0; let on = true;"
        "const count = () => { if (!on) return; frames++; requestAnimationFrame(count); };"
        "requestAnimationFrame(count);"
        "const t0 = performance.now();"
        "const short = await new Promise(r => setTimeout(() => r(performance.now() - t0), 100));"
        "const ticks = []; const t1 = performance.now();"
        "await new Promise(r => { const id = setInterval(() => { ticks.push(performance.now() - t1);"
        "  if (ticks.length === 2) { clearInterval(id); r(); } }, 1000); });"
        "on = false;"
        "return {state: document.visibilityState, frames: frames > 5 ? 'many' : frames,"
        "  timer: short < 250 ? 'on time' : Math.round(short), interval: ticks.every((t, i) =>"
        "  Math.abs(t - 1000 * (i + 1)) < 250) ? 'each second' : ticks.map(Math.round)};");
  }

  // A real key press through the X server, to the focused window.
  static void press_key() { ASSERT_EQ(std::system("xdotool key q"), 0); }

  static GtkShellApp* app_;
};
GtkShellApp* Covered::app_ = nullptr;

TEST_F(Covered, MainUnderThePortalIsHiddenButKeepsItsTimersAndKeys) {
  const shell::Size size = window_size();
  ASSERT_GT(size.width, 0);
  EXPECT_EQ(observe(), R"({"state":"visible","frames":"many","timer":"on time","interval":"each second"})");
  gtk_widget_grab_focus(main()->widget());
  EXPECT_EQ(in_main("window.__keys = []; addEventListener('keydown', e => __keys.push(e.key)); return 'ok';"),
            R"("ok")");
  press_key();
  EXPECT_TRUE(testing::wait_until([] { return in_main("return __keys.join();") == R"("q")"; }, 3000));

  // All of main covered, by a portal larger than the window too.
  place_portal(-5, -5, size.width + 10, size.height + 10);
  EXPECT_EQ(observe(), R"({"state":"hidden","frames":0,"timer":"on time","interval":"each second"})");
  // Keys still reach the page, and its calls still reach the host.
  in_main("__keys.length = 0; return 0;");
  press_key();
  EXPECT_TRUE(testing::wait_until([] { return in_main("return __keys.join();") == R"("q")"; }, 3000))
      << in_main("return __keys;");
  EXPECT_EQ(in_main("return typeof (await hostBridge.invoke('portal_get_status')).phase;"), R"("string")");

  // A strip of main left uncovered: it is seen again.
  place_portal(0, 0, size.width, size.height - 1);
  EXPECT_EQ(observe(), R"({"state":"visible","frames":"many","timer":"on time","interval":"each second"})");
  place_portal(0, 0, size.width, size.height);
  EXPECT_TRUE(testing::wait_until([] { return in_main("return document.visibilityState;") == R"("hidden")"; }, 3000));
  place_portal(20, 20, 200, 100);
  EXPECT_TRUE(testing::wait_until([] { return in_main("return document.visibilityState;") == R"("visible")"; }, 3000));

  // At a new window size main is shown, so its page can place the portal
  // for that size (a hidden page does not lay out), though still covered.
  place_portal(0, 0, size.width, size.height);
  ASSERT_TRUE(testing::wait_until([] { return in_main("return document.visibilityState;") == R"("hidden")"; }, 3000));
  GtkWindow* window = GTK_WINDOW(static_cast<shell::gtk::GtkShellWindow&>(main()->window()).widget());
  gtk_window_resize(window, size.width - 100, size.height - 100);
  EXPECT_TRUE(testing::wait_until([] { return in_main("return [document.visibilityState, innerWidth];") ==
                                              "[\"visible\"," + std::to_string(window_size().width) + "]"; },
                                  3000))
      << in_main("return [document.visibilityState, innerWidth];");
  gtk_window_resize(window, size.width, size.height);
}

}  // namespace
}  // namespace parlour
