// `main` entirely under the portal in full screen (parlour mode): WebKit
// takes its page as hidden, so frames and animations stop, while its keys,
// its host calls and its timers go on as when it is seen. It is seen again
// whenever the portal stops covering it or full screen ends, by any road.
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

  static shell::gtk::GtkShellWindow& window() { return static_cast<shell::gtk::GtkShellWindow&>(main()->window()); }
  static bool shown() { return in_main("return document.visibilityState;") == R"("visible")"; }
  static bool hidden() { return in_main("return document.visibilityState;") == R"("hidden")"; }

  // Full screen as the window manager reports it, the client area at the
  // screen's size. `direct`: asked of GTK itself, as another road than the
  // shell's set_fullscreen would (the window manager, a desktop shortcut).
  static void go_fullscreen(bool full, bool direct) {
    if (direct)
      full ? gtk_window_fullscreen(GTK_WINDOW(window().widget())) : gtk_window_unfullscreen(GTK_WINDOW(window().widget()));
    else
      ASSERT_TRUE(window().set_fullscreen(full).ok());
    ASSERT_TRUE(testing::wait_until(
        [&] {
          GdkWindow* w = gtk_widget_get_window(window().widget());
          if (!w) return false;
          GdkRectangle monitor{};
          gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(w), w), &monitor);
          const bool state = (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
          const bool screen_sized = window_size().width == monitor.width;
          return state == full && screen_sized == full;
        },
        5000))
        << "full screen " << full << " never came";
    testing::pump(300);
  }

  static GtkShellApp* app_;
};
GtkShellApp* Covered::app_ = nullptr;

TEST_F(Covered, MainUnderThePortalIsHiddenButKeepsItsTimersAndKeys) {
  ASSERT_NO_FATAL_FAILURE(go_fullscreen(true, false));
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
  EXPECT_TRUE(testing::wait_until(hidden, 3000));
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
  EXPECT_TRUE(testing::wait_until(hidden, 3000));
  place_portal(20, 20, 200, 100);
  EXPECT_TRUE(testing::wait_until(shown, 3000));
  place_portal(0, 0, size.width, size.height);
  EXPECT_TRUE(testing::wait_until(hidden, 3000));
  ASSERT_NO_FATAL_FAILURE(go_fullscreen(false, false));
  EXPECT_TRUE(testing::wait_until(shown, 3000));
  place_portal(0, 0, 1, 1);
}

// Bounds that cover main outside full screen come from a layout on its way
// elsewhere (the page leaving parlour mode reports its first frames); main
// stays seen to draw the rest. Whichever road ends full screen, main is seen
// at once, though no new bounds came, and its page hears of every change
// that the shell's own requests did not make.
TEST_F(Covered, MainIsSeenWheneverFullScreenEndsAndThePageHearsOfEveryRoad) {
  EXPECT_EQ(in_main("window.__changes = [];"
                    "await hostBridge.listen('fullscreen-changed', e => __changes.push(e.payload)); return 'ok';"),
            R"("ok")");
  const shell::Size size = window_size();
  place_portal(-5, -5, size.width + 10, size.height + 10);
  testing::pump(2000);
  EXPECT_TRUE(shown());

  struct Road {
    const char* name;
    bool direct_in, direct_out;
    const char* heard;
  };
  const Road roads[] = {
      {"the shell's requests", false, false, "[]"},
      {"the window manager in and out", true, true, "[true,false]"},
      {"the shell in, the window manager out", false, true, "[false]"},
      {"the window manager in, the shell out", true, false, "[true]"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    in_main("__changes.length = 0; return 0;");
    ASSERT_NO_FATAL_FAILURE(go_fullscreen(true, road.direct_in));
    const shell::Size full = window_size();
    place_portal(0, 0, full.width, full.height);
    EXPECT_TRUE(testing::wait_until(hidden, 3000));
    ASSERT_NO_FATAL_FAILURE(go_fullscreen(false, road.direct_out));
    // Still under the portal's full-screen bounds, and seen.
    EXPECT_TRUE(testing::wait_until(shown, 3000));
    testing::pump(1500);
    EXPECT_TRUE(shown());
    EXPECT_EQ(in_main("return __changes;"), road.heard);
  }
  place_portal(0, 0, 1, 1);
}

}  // namespace
}  // namespace parlour
