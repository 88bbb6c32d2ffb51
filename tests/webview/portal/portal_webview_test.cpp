// The portal web view in real WebKitGTK views, against the approved hosts
// served over HTTPS on loopback (scripts/netns-run, test CA): which documents
// may call the portal commands, full screen of the window and of page
// elements, and Escape during element full screen.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "harness.hpp"
#include "portal/dispatch.hpp"
#include "portal/state.hpp"
#include "program.hpp"
#include "sites.hpp"
#include "startup/window_setup.hpp"

// Last: X11 headers define macros that clash with the names above.
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;
using shell::gtk::GtkShellWindow;

// Each frame document calls the four portal commands once loaded and posts
// the answers to the top document.
constexpr const char* kFramePage = R"(<!doctype html><title>frame</title><script>
window.addEventListener('load', async () => {
  const calls = [['portal_page_loaded', {url: location.href}], ['portal_media_state', {playing: true}],
                 ['portal_fullscreen_shortcut', {key: 'F11'}], ['portal_diag', {msg: 'from a frame'}]];
  const answers = {};
  for (const [cmd, args] of calls) {
    try { answers[cmd] = ['resolved', await hostBridge.invoke(cmd, args)]; }
    catch (e) { answers[cmd] = [typeof e, e]; }
  }
  parent.postMessage({from: location.href, answers}, '*');
});
</script><p>frame</p>)";

constexpr const char* kTopPage = R"(<!doctype html><title>portal top</title><script>
window.__frames = [];
window.addEventListener('message', e => window.__frames.push(e.data));
</script><p id="top">top page</p>
<iframe src="https://foreign.example/frame"></iframe>)";

class PortalView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    // Browsing data of the portal's persistent context stays out of $HOME.
    char dir[] = "/tmp/parlour-portal-view-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    data_dir_ = dir;
    setenv("XDG_DATA_HOME", (data_dir_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (data_dir_ + "/cache").c_str(), 1);

    // Before the first load, so WebKit's network process sees the test CA.
    sites_ = new e2e::Sites();
    ASSERT_TRUE(sites_->ok()) << sites_->why();
    site_ = sites_->site0();
    sites_->page(site_, "/", kTopPage);
    sites_->page(site_, "/plain", kFramePage);
    sites_->page(e2e::Sites::kForeignHost, "/frame", kFramePage);
    sites_->page(site_, "/second", "<!doctype html><title>second</title><p>second page</p>");

    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    auto app = testing::make_shell_app(std::move(context).value());
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
    ASSERT_TRUE(testing::wait_loaded(portal_view(), "https://" + site_ + "/"));
  }

  static void TearDownTestSuite() {
    if (!data_dir_.empty()) e2e::run_command("rm -rf '" + data_dir_ + "'");
  }

  void TearDown() override {
    // Each case starts with the window out of full screen.
    in_main("return await hostBridge.invoke('portal_set_fullscreen', {full: false});");
    EXPECT_TRUE(wait_window_fullscreen(false));
  }

  static WebKitWebView* main_view() { return shell_view("main")->view(); }
  static WebKitWebView* portal_view() { return shell_view("portal")->view(); }
  static GtkShellWebView* shell_view(const char* label) { return static_cast<GtkShellWebView*>(app_->webview(label)); }
  static GtkShellWindow& window() { return static_cast<GtkShellWindow&>(shell_view("main")->window()); }

  static std::string eval_in(WebKitWebView* view, const std::string& body) {
    auto r = testing::eval_json(view, body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : std::string();
  }
  static std::string in_main(const std::string& body) { return eval_in(main_view(), body); }
  static std::string in_portal(const std::string& body) { return eval_in(portal_view(), body); }

  // ["resolved", value] or [typeof rejection, rejection] of a call in the view.
  static std::string settle(WebKitWebView* view, const std::string& call) {
    return eval_in(view, "try { const v = await " + call +
                             "; return ['resolved', v]; } catch (e) { return [typeof e, e]; }");
  }

  // Collects the payloads of `event` in main, in arrival order.
  static void collect_in_main(const std::string& event) {
    EXPECT_EQ(in_main("window.__got = window.__got || {};"
                      "if (!window.__got['" + event + "']) { window.__got['" + event + "'] = [];"
                      "  await hostBridge.listen('" + event + "', e => window.__got['" + event +
                      "'].push(e.payload)); }"
                      "window.__got['" + event + "'].length = 0; return 'ok';"),
              R"("ok")");
  }
  static std::string collected(const std::string& event) { return in_main("return window.__got['" + event + "'];"); }
  static bool wait_collected(const std::string& event, const std::string& json) {
    return testing::wait_until([&] {
      auto r = testing::eval_json(main_view(), "return window.__got['" + event + "'];");
      return r.ok() && *r == json;
    });
  }

  // The window manager's view of the window, read from the X server.
  static std::string net_wm_state() {
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(window().widget()));
    return e2e::run_command("xprop -id " + std::to_string(xid) + " _NET_WM_STATE 2>/dev/null");
  }
  static bool wait_window_fullscreen(bool full) {
    int polls = 0;
    return testing::wait_until(
        [&] {
          // xprop is a process of its own: ask every 50 ms or so, not every iteration.
          if (polls++ % 25 != 0) return false;
          return (net_wm_state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) == full;
        },
        10000);
  }

  // Places the portal through main, as the front end does, and waits for the allocation.
  static void place_portal(int x, int y, int width, int height) {
    EXPECT_EQ(in_main("return await hostBridge.invoke('portal_set_bounds', {x: " + std::to_string(x) +
                      ", y: " + std::to_string(y) + ", width: " + std::to_string(width) +
                      ", height: " + std::to_string(height) + "});"),
              "null");
    GtkWidget* portal = shell_view("portal")->widget();
    ASSERT_TRUE(testing::wait_until([&] {
      GtkAllocation a{};
      gtk_widget_get_allocation(portal, &a);
      return a.width == width && a.height == height;
    }));
    ASSERT_TRUE(testing::wait_until([&] {
      auto r = testing::eval_json(portal_view(), "return innerWidth;");
      return r.ok() && *r == std::to_string(width);
    }));
  }

  static bool enter_element_fullscreen() {
    // Script evaluation by the host counts as a user gesture.
    in_portal("document.documentElement.requestFullscreen().catch(() => {}); return null;");
    return testing::wait_until([] {
      auto r = testing::eval_json(portal_view(), "return document.fullscreenElement !== null;");
      return r.ok() && *r == "true";
    });
  }

  // A key press and release as the X server would deliver them to the portal.
  static void press_key_in_portal(guint keyval, guint state = 0) {
    GtkWidget* widget = shell_view("portal")->widget();
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys);
    gtk_widget_grab_focus(widget);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      event->key.state = state;
      event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
      gdk_event_set_device(event, keyboard);
      gtk_widget_event(widget, event);
      gdk_event_free(event);
    }
    g_free(keys);
  }

  static e2e::Sites* sites_;
  static GtkShellApp* app_;
  static std::string site_;
  static std::string data_dir_;
};
e2e::Sites* PortalView::sites_ = nullptr;
GtkShellApp* PortalView::app_ = nullptr;
std::string PortalView::site_;
std::string PortalView::data_dir_;

std::string refused(const std::string& command) {
  return R"(["string","Command )" + command + R"( not allowed by ACL"])";
}

TEST_F(PortalView, ApprovedTopDocumentCallsThePortalCommands) {
  collect_in_main("media-playback-state");
  collect_in_main("fullscreen-shortcut");
  const std::string address = "https://" + site_ + "/";
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_page_loaded', {url: location.href})"),
            R"(["resolved",null])");
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_get_status');"),
            R"({"phase":"loaded","message":"Loaded )" + address + R"("})");
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_media_state', {playing: true})"), R"(["resolved",null])");
  EXPECT_TRUE(wait_collected("media-playback-state", "[true]")) << collected("media-playback-state");
  // Escape outside full screen changes nothing in main.
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_fullscreen_shortcut', {key: 'Escape'})"),
            R"(["resolved",null])");
  EXPECT_TRUE(wait_collected("fullscreen-shortcut", R"(["Escape"])")) << collected("fullscreen-shortcut");
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_diag', {msg: 'probe by hand'})"), R"(["resolved",null])");
  // The host's own refusals reach the page as bare strings too.
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_fullscreen_shortcut', {key: 'f11'})"),
            R"(["string","Unsupported fullscreen shortcut."])");
}

const char* const kPageCommands[] = {"portal_page_loaded", "portal_media_state", "portal_fullscreen_shortcut",
                                     "portal_diag"};

TEST_F(PortalView, ForeignFrameIsJudgedByItsOwnAddress) {
  ASSERT_TRUE(testing::wait_until([] {
    auto r = testing::eval_json(portal_view(), "return window.__frames.some(f => f.from.includes('foreign'));");
    return r.ok() && *r == "true";
  })) << in_portal("return window.__frames;");
  const std::string frame = "window.__frames.find(f => f.from === 'https://foreign.example/frame')";
  for (const char* command : kPageCommands)
    EXPECT_EQ(in_portal("return " + frame + ".answers['" + command + "'];"), refused(command)) << command;
}

// The engine blocks a plain-HTTP frame inside an HTTPS page as mixed content,
// and the navigation filter never shows one at top level. So a second shell,
// without the program's filter, shows the approved host over plain HTTP in a
// view labelled `portal`, to see the access check refuse that address.
TEST_F(PortalView, PlainHttpPageOfTheApprovedHostIsRefused) {
  auto context = context::build_app_context(context::generated_asset_table());
  ASSERT_TRUE(context.ok());
  const std::string address = "http://" + site_ + "/plain";
  shell::Builder builder;
  builder.state.emplace<portal::AppState>();
  builder.command_handler = &portal::dispatch_command;
  builder.setup = [address](shell::App& app) -> Result<void> {
    shell::WindowConfig window_config;
    window_config.label = "main";
    window_config.title = "plain http";
    window_config.inner_size = {640, 480};
    window_config.min_inner_size = {320, 240};
    auto window = app.build_window(window_config);
    if (!window) return window.error();
    shell::WebViewConfig config;
    config.label = "portal";
    config.first_address = shell::ExternalUrl{address};
    config.auto_resize = true;
    auto view = app.add_webview(**window, std::move(config), 0, 0, {640, 480}, shell::SizeUnit::Logical);
    if (!view) return view.error();
    return success();
  };
  auto* other = new GtkShellApp(std::move(builder), std::move(context).value());
  ASSERT_TRUE(other->init().ok());
  other->run_setup();
  WebKitWebView* view = static_cast<GtkShellWebView*>(other->webview("portal"))->view();
  ASSERT_TRUE(testing::wait_loaded(view, address));
  EXPECT_EQ(eval_in(view, "return location.href;"), "\"" + address + "\"");
  const std::string calls[] = {"hostBridge.invoke('portal_page_loaded', {url: location.href})",
                               "hostBridge.invoke('portal_media_state', {playing: true})",
                               "hostBridge.invoke('portal_fullscreen_shortcut', {key: 'F11'})",
                               "hostBridge.invoke('portal_diag', {msg: 'plain'})"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(settle(view, calls[i]), refused(kPageCommands[i])) << calls[i];
  gtk_widget_hide(static_cast<GtkShellWindow&>(other->webview("portal")->window()).widget());
}

TEST_F(PortalView, PortalCannotCallLocalCommandsOrListen) {
  struct Case {
    const char* call;
    const char* command;
  };
  const Case cases[] = {
      {"hostBridge.invoke('portal_get_status')", "portal_get_status"},
      {"hostBridge.invoke('portal_set_fullscreen', {full: true})", "portal_set_fullscreen"},
      {"hostBridge.invoke('portal_set_bounds', {x: 0, y: 0, width: 2000, height: 1000})", "portal_set_bounds"},
      {"hostBridge.invoke('check_for_update')", "check_for_update"},
      {"hostBridge.listen('fullscreen-changed', () => {})", "listen"},
  };
  for (const Case& c : cases) EXPECT_EQ(settle(portal_view(), c.call), refused(c.command)) << c.call;
}

TEST_F(PortalView, FullScreenCommandsChangeTheWindow) {
  collect_in_main("fullscreen-changed");
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_set_fullscreen', {full: true});"), "true");
  EXPECT_TRUE(wait_window_fullscreen(true)) << net_wm_state();
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_set_fullscreen', {full: false});"), "false");
  EXPECT_TRUE(wait_window_fullscreen(false)) << net_wm_state();
  EXPECT_TRUE(wait_collected("fullscreen-changed", "[true,false]")) << collected("fullscreen-changed");

  // Toggles in quick succession answer from the requested state.
  EXPECT_EQ(in_main("return [await hostBridge.invoke('portal_toggle_fullscreen'),"
                    "        await hostBridge.invoke('portal_toggle_fullscreen'),"
                    "        await hostBridge.invoke('portal_toggle_fullscreen')];"),
            "[true,false,true]");
  EXPECT_TRUE(wait_window_fullscreen(true)) << net_wm_state();
  EXPECT_TRUE(wait_collected("fullscreen-changed", "[true,false,true,false,true]")) << collected("fullscreen-changed");
}

TEST_F(PortalView, ElementFullScreenStaysInsideThePortal) {
  place_portal(100, 80, 640, 360);
  ASSERT_TRUE(enter_element_fullscreen());
  EXPECT_EQ(in_portal("return [innerWidth, innerHeight];"), "[640,360]");
  EXPECT_EQ(net_wm_state().find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << net_wm_state();
  EXPECT_FALSE(*window().is_fullscreen());

  // The window's own full screen leaves the page's alone; leaving it ends both.
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_toggle_fullscreen');"), "true");
  EXPECT_TRUE(wait_window_fullscreen(true)) << net_wm_state();
  EXPECT_EQ(in_portal("return document.fullscreenElement !== null;"), "true");
  EXPECT_EQ(in_main("return await hostBridge.invoke('portal_set_fullscreen', {full: false});"), "false");
  EXPECT_TRUE(testing::wait_until([] {
    auto r = testing::eval_json(portal_view(), "return document.fullscreenElement === null;");
    return r.ok() && *r == "true";
  }));
}

TEST_F(PortalView, EscapeInElementFullScreenReachesMain) {
  place_portal(100, 80, 640, 360);
  collect_in_main("fullscreen-shortcut");
  ASSERT_TRUE(enter_element_fullscreen());
  press_key_in_portal(GDK_KEY_Escape);
  EXPECT_TRUE(wait_collected("fullscreen-shortcut", R"(["Escape"])")) << collected("fullscreen-shortcut");
  // Escape keeps its default: the page leaves its element full screen.
  EXPECT_TRUE(testing::wait_until([] {
    auto r = testing::eval_json(portal_view(), "return document.fullscreenElement === null;");
    return r.ok() && *r == "true";
  }));
}

TEST_F(PortalView, F11IsReportedWithItsDefaultPreventedWhateverTheModifiers) {
  collect_in_main("fullscreen-shortcut");
  EXPECT_EQ(in_portal("window.__f11 = [];"
                      "addEventListener('keydown', e => { if (e.key === 'F11') window.__f11.push(e.defaultPrevented); });"
                      "return 'ok';"),
            R"("ok")");
  press_key_in_portal(GDK_KEY_F11);
  press_key_in_portal(GDK_KEY_F11, GDK_CONTROL_MASK);
  EXPECT_TRUE(wait_collected("fullscreen-shortcut", R"(["F11","F11"])")) << collected("fullscreen-shortcut");
  // The page's own listener still sees both keys, after the portal script prevented their default.
  EXPECT_EQ(in_portal("return window.__f11;"), "[true,true]");
}

// Records the portal's finished loads from a given moment.
struct LoadLog {
  std::vector<std::string> finished;
  gulong handler = 0;
};

TEST_F(PortalView, NewDocumentsResetPlaybackAndBlankPagesDoNotStay) {
  collect_in_main("media-playback-state");
  const std::string second = "https://" + site_ + "/second";
  webkit_web_view_load_uri(portal_view(), second.c_str());
  ASSERT_TRUE(testing::wait_loaded(portal_view(), second));
  // Every new document starts with "nothing plays".
  EXPECT_TRUE(wait_collected("media-playback-state", "[false]")) << collected("media-playback-state");

  LoadLog log;
  log.handler = g_signal_connect(portal_view(), "load-changed",
                                 G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                                   if (event != WEBKIT_LOAD_FINISHED) return;
                                   const gchar* uri = webkit_web_view_get_uri(view);
                                   static_cast<LoadLog*>(data)->finished.push_back(uri ? uri : "");
                                 }),
                                 &log);
  // A blank main-frame document gets no response to refuse; the shell goes
  // back to the last approved page.
  in_portal("location.href = 'about:blank'; return null;");
  const bool back = testing::wait_until([&] { return !log.finished.empty() && log.finished.back() == second; });
  g_signal_handler_disconnect(portal_view(), log.handler);
  ASSERT_TRUE(back) << (log.finished.empty() ? "no load finished" : log.finished.back());
  EXPECT_TRUE(testing::wait_until([&] {
    auto r = testing::eval_json(portal_view(), "return location.href;");
    return r.ok() && *r == "\"" + second + "\"";
  }));
  // The page's own load report is accepted again there.
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_page_loaded', {url: location.href})"), R"(["resolved",null])");

  // The other cases expect the first page.
  const std::string first = "https://" + site_ + "/";
  webkit_web_view_load_uri(portal_view(), first.c_str());
  EXPECT_TRUE(testing::wait_loaded(portal_view(), first));
}

}  // namespace
}  // namespace parlour
