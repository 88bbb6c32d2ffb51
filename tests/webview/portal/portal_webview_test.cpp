// The portal web view in real WebKitGTK views, against the approved hosts
// served over HTTPS on loopback (scripts/netns-run, test CA): which documents
// may call the portal commands, full screen of the window and of page
// elements, and Escape during element full screen.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "harness.hpp"
#include "portal/dispatch.hpp"
#include "portal/output.hpp"
#include "portal/sites.hpp"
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
    data_dir_ = testing::use_private_data_dirs("parlour-portal-view");
    ASSERT_FALSE(data_dir_.empty());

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
    // Short tries: a call made while the document is replaced is never answered.
    auto r = testing::eval_json(portal_view(), "return location.href;", 1000);
    return r.ok() && *r == "\"" + second + "\"";
  }));
  // The page's own load report is accepted again there.
  EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_page_loaded', {url: location.href})"), R"(["resolved",null])");

  // The other cases expect the first page.
  const std::string first = "https://" + site_ + "/";
  webkit_web_view_load_uri(portal_view(), first.c_str());
  EXPECT_TRUE(testing::wait_loaded(portal_view(), first));
}

// The host's output lines while it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    previous_ = portal::replace_output_sinks({[this](std::string_view l) { add("out: ", l); },
                                              [this](std::string_view l) { add("err: ", l); }});
  }
  ~CapturedOutput() { portal::replace_output_sinks(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::size_t count(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::string text() {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
  }

 private:
  void add(const char* stream, std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.push_back(stream + std::string(line));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
  portal::OutputSinks previous_;
};

// A diagnostic of any length prints its first 400 code points: the relay
// posts only those, so a long message is never too large for the bridge and
// costs the host no more than a short one. Other keys go nowhere.
TEST_F(PortalView, ADiagnosticOfAnyLengthPrintsItsFirstCodePoints) {
  struct Case {
    const char* what;
    std::string args;  // a script expression
    std::string printed;
  };
  std::string smileys;
  for (int i = 0; i < 300; ++i) smileys += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"401 characters", "{msg: 'a'.repeat(401)}", std::string(400, 'a')},
      {"a million, astral first", "{msg: '\\u{1F600}'.repeat(300) + 'b'.repeat(999700)}", smileys + std::string(100, 'b')},
      {"a short message beside a long key", "{msg: 'hello', pad: 'x'.repeat(300000)}", "hello"},
      {"a long message with a line break", "{msg: 'one\\ntwo' + 'c'.repeat(70000)}",
       "one\\ntwo" + std::string(393, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput output;
    EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_diag', " + c.args + ")"), R"(["resolved",null])");
    ASSERT_TRUE(testing::wait_until([&] { return output.count("out: [portal-diag] ") > 0; }));
    EXPECT_EQ(output.lines().back(), "out: [portal-diag] " + c.printed);
  }
}

// Counts the portal's finished main-frame loads.
struct FinishCounter {
  explicit FinishCounter(WebKitWebView* view) : view_(view) {
    handler_ = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer n) {
                                  if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
                                }),
                                &finished);
  }
  ~FinishCounter() { g_signal_handler_disconnect(view_, handler_); }
  int finished = 0;
  WebKitWebView* view_;
  gulong handler_;
};

std::size_t requests_to(test::HttpsServer& server, const std::string& host, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) {
    std::string h = r.header("Host").value_or("");
    if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
    n += h == host && r.path() == path;
  }
  return n;
}

// Each navigation leaves the approved page it starts on. The web process
// refuses the main frame's request before it is sent, for the first address
// and for every redirect hop; what reaches no request check (a data: address
// loaded by the host) is refused at its response. Either way the page stays
// as it was, and nothing reports the refused load.
TEST_F(PortalView, RefusedNavigationsSendNothingAndLeaveThePageAsItWas) {
  const std::string approved = "https://" + site_;
  sites_->https().route("/to-foreign", test::Response::redirect(302, "https://foreign.example/landing"));
  sites_->https().route("/via-foreign", test::Response::redirect(302, "https://foreign.example/hop"));
  sites_->https().route("/hop", test::Response::redirect(302, approved + "/landing?via-evil"));
  sites_->https().route("/via-http", test::Response::redirect(302, "http://" + site_ + "/http-hop"));
  sites_->http().route("/http-hop", test::Response::redirect(302, approved + "/landing?via-http"));
  sites_->page(site_, "/landing", "<!doctype html><p>landing</p>");
  sites_->https().route("/to-data", test::Response::redirect(302, "data:text/html,<p>data page</p>"));
  sites_->https().route("/to-blank", test::Response::redirect(302, "about:blank"));
  struct Case {
    const char* name;
    std::string script;  // run in the portal page; empty: the host loads `load` instead
    std::string load;
    const char* first_path;  // requested on the approved host first (redirect chains), or null
    std::vector<std::pair<const char*, std::string>> never;  // (host or "" for the approved one, path) never requested
    bool over_http = false;  // the approved host's `never` paths are on the plain-HTTP server
  };
  const Case cases[] = {
      {"foreign host", "location.href = 'https://foreign.example/direct';", "", nullptr,
       {{"foreign.example", "/direct"}}},
      {"approved host over http", "location.href = 'http://" + site_ + "/plain-nav';", "", nullptr,
       {{"", "/plain-nav"}}, true},
      {"redirect to a foreign host", "location.href = '/to-foreign';", "", "/to-foreign",
       {{"foreign.example", "/landing"}}},
      {"approved, foreign, approved", "location.href = '/via-foreign';", "", "/via-foreign",
       {{"foreign.example", "/hop"}, {"", "/landing"}}},
      {"approved, http approved, approved", "location.href = '/via-http';", "", "/via-http", {{"", "/http-hop"}},
       true},
      {"data: address from the host", "", "data:text/html,<p>data page</p>", nullptr, {}},
      // The engine ends these refused hops with an empty document at the
      // redirecting address; the portal gives the page back.
      {"redirect to a data: page", "location.href = '/to-data';", "", "/to-data", {}},
      {"redirect to about:blank", "location.href = '/to-blank';", "", "/to-blank", {}},
  };
  collect_in_main("media-playback-state");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(in_portal("window.__mark = 'kept'; return location.href;"), "\"" + approved + "/\"");
    CapturedOutput output;
    FinishCounter loads(portal_view());
    if (c.script.empty())
      webkit_web_view_load_uri(portal_view(), c.load.c_str());
    else
      in_portal(c.script + " return null;");
    ASSERT_TRUE(testing::wait_until([&] { return loads.finished > 0; })) << "the navigation never ended";
    // Short tries: a call made while the document is replaced is never answered.
    testing::wait_until([&] {
      auto r = testing::eval_json(portal_view(), "return [window.__mark, location.href];", 1000);
      return r.ok() && *r == R"(["kept",")" + approved + R"(/"])";
    });
    testing::pump(300);
    if (c.first_path) {
      EXPECT_EQ(requests_to(sites_->https(), site_, c.first_path), 1u);
    }
    for (const auto& [host, path] : c.never) {
      test::HttpsServer& server = c.over_http && host[0] == '\0' ? sites_->http() : sites_->https();
      const std::size_t seen = host[0] ? requests_to(server, host, path) : server.requests_for(path).size();
      EXPECT_EQ(seen, 0u) << (host[0] ? host : site_.c_str()) << path << " was requested";
    }
    // The same document, still committed, still allowed to report.
    EXPECT_EQ(in_portal("return [window.__mark, location.href];"), R"(["kept",")" + approved + R"(/"])");
    // No document but the one shown reported itself.
    EXPECT_EQ(output.count("out: Portal IPC accepted page load: "), 0u) << output.text();
    EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_page_loaded', {url: location.href})"),
              R"(["resolved",null])");
    EXPECT_EQ(output.count("out: Loaded portal page: "), 0u) << output.text();
    EXPECT_EQ(collected("media-playback-state"), "[]");
  }
}

// The other approved site may be shown by a web process of its own; the
// guard is there too.
TEST_F(PortalView, RefusalHoldsOnTheOtherSiteAfterASwitch) {
  const std::string other = "https://" + sites_->site1() + "/";
  sites_->page(sites_->site1(), "/", "<!doctype html><p>site one</p>");
  const auto switched = [] { return in_main("return (await hostBridge.invoke('portal_switch_site')).activeSite;"); };
  EXPECT_EQ(switched(), "\"" + std::string(portal::PORTAL_SITES[1].display_name) + "\"");
  ASSERT_TRUE(testing::wait_loaded(portal_view(), other));
  FinishCounter loads(portal_view());
  in_portal("window.__mark = 'kept'; location.href = 'https://foreign.example/after-switch'; return null;");
  ASSERT_TRUE(testing::wait_until([&] { return loads.finished > 0; }));
  testing::pump(300);
  EXPECT_EQ(requests_to(sites_->https(), e2e::Sites::kForeignHost, "/after-switch"), 0u);
  EXPECT_EQ(in_portal("return [window.__mark, location.href];"), R"(["kept",")" + other + R"("])");

  EXPECT_EQ(switched(), "\"" + std::string(portal::PORTAL_SITES[0].display_name) + "\"");
  EXPECT_TRUE(testing::wait_loaded(portal_view(), "https://" + site_ + "/"));
}

// A server redirect inside a frame is the frame's affair: followed wherever it goes.
TEST_F(PortalView, FrameRedirectsAreNotFiltered) {
  sites_->https().route("/frame-redirect", test::Response::redirect(302, "https://foreign.example/frame-target"));
  sites_->page(e2e::Sites::kForeignHost, "/frame-target", "<!doctype html><p>frame target</p>");
  in_portal("const f = document.createElement('iframe'); f.src = '/frame-redirect'; document.body.append(f);"
            "return null;");
  EXPECT_TRUE(testing::wait_until(
      [&] { return requests_to(sites_->https(), e2e::Sites::kForeignHost, "/frame-target") > 0; }));
  EXPECT_EQ(in_portal("return location.href;"), "\"https://" + site_ + "/\"");
}

// A blank main-frame document reaches neither request nor response check and
// replaces the page; the portal goes back in history. A page the engine's
// back-forward cache kept comes back as it was: no request, no report, no
// event. One it did not keep (served with "Cache-Control: no-store") is loaded
// again, and reported as every new document is.
TEST_F(PortalView, BlankMainFrameDocumentGivesThePageBack) {
  {
    test::Response r = test::Response::text(200, "<!doctype html><p>not stored</p>", "text/html");
    r.headers.emplace_back("Cache-Control", "no-store");
    sites_->https().route("/not-stored", r);
  }
  // The engine's empty document at the redirecting address, when a redirect
  // goes to a data: page, is handled the same way.
  sites_->https().route("/redirect-to-data", test::Response::redirect(302, "data:text/html,<p>data page</p>"));
  struct Case {
    const char* path;
    bool kept;
    const char* away;
  };
  for (const Case c : {Case{"/second", true, "about:blank"}, Case{"/not-stored", false, "about:blank"},
                       Case{"/second", true, "/redirect-to-data"}, Case{"/not-stored", false, "/redirect-to-data"}}) {
    SCOPED_TRACE(std::string(c.path) + " to " + c.away);
    const std::string page = "https://" + site_ + c.path;
    webkit_web_view_load_uri(portal_view(), page.c_str());
    ASSERT_TRUE(testing::wait_loaded(portal_view(), page));
    EXPECT_EQ(in_portal("window.__mark = 'kept'; return null;"), "null");
    const std::size_t requested = sites_->https().requests_for(c.path).size();
    collect_in_main("media-playback-state");
    CapturedOutput output;
    FinishCounter loads(portal_view());
    in_portal(std::string("location.href = '") + c.away + "'; return null;");
    // The blank document's load, then the one that brings the page back.
    ASSERT_TRUE(testing::wait_until([&] { return loads.finished >= 2; })) << loads.finished;
    testing::pump(500);
    EXPECT_EQ(in_portal("return [window.__mark ?? null, location.href];"),
              std::string("[") + (c.kept ? "\"kept\"" : "null") + ",\"" + page + "\"]");
    EXPECT_EQ(sites_->https().requests_for(c.path).size(), requested + (c.kept ? 0 : 1));
    EXPECT_EQ(output.count("out: Loaded portal page: "), c.kept ? 0u : 1u) << output.text();
    EXPECT_EQ(collected("media-playback-state"), c.kept ? "[]" : "[false]");
    EXPECT_EQ(settle(portal_view(), "hostBridge.invoke('portal_page_loaded', {url: location.href})"),
              R"(["resolved",null])");
  }
  const std::string first = "https://" + site_ + "/";
  webkit_web_view_load_uri(portal_view(), first.c_str());
  EXPECT_TRUE(testing::wait_loaded(portal_view(), first));
}

// `main` shows the embedded front end and nothing else: whatever asks it to
// leave (its page, the host, a link dropped on it, which the engine loads as
// the host would) is refused before any request goes out, and the page stays
// as it was. Its own reload still works.
TEST_F(PortalView, MainKeepsToTheLocalPage) {
  sites_->page(e2e::Sites::kForeignHost, "/main-away", "<!doctype html><p>foreign</p>");
  sites_->page(site_, "/main-away", "<!doctype html><p>approved</p>");
  struct Case {
    const char* name;
    std::string script;  // run in main's page; empty: the host loads `load`
    std::string load;
    std::string host;  // whose /main-away must see no request, if any
    bool over_http = false;
  };
  const Case cases[] = {
      {"page to a foreign host", "location.href = 'https://foreign.example/main-away';", "", "foreign.example"},
      {"page to plain http", "location.href = 'http://foreign.example/main-away';", "", "foreign.example", true},
      {"page to an approved host", "location.href = 'https://" + site_ + "/main-away';", "", site_},
      {"host to a foreign host", "", "https://foreign.example/main-away", "foreign.example"},
      {"host to plain http", "", "http://foreign.example/main-away", "foreign.example", true},
      {"host to a data: page", "", "data:text/html,<p>data page</p>", ""},
      {"page to about:blank", "location.href = 'about:blank';", "", ""},
      {"page to another app origin", "location.href = 'app://other/index.html';", "", ""},
      {"host to a longer app host", "", "app://localhost.evil/index.html", ""},
      {"host to another app port", "", "app://localhost:8080/index.html", ""},
      {"host to app user information", "", "app://user@localhost/index.html", ""},
  };
  const std::string page = in_main("return location.href;");
  ASSERT_EQ(page.rfind("\"app://localhost/", 0), 0u) << page;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(in_main("window.__mark = 'kept'; return location.href;"), page);
    if (c.script.empty())
      webkit_web_view_load_uri(main_view(), c.load.c_str());
    else
      in_main(c.script + " return null;");
    testing::pump(1500);
    if (!c.host.empty()) {
      test::HttpsServer& server = c.over_http ? sites_->http() : sites_->https();
      EXPECT_EQ(requests_to(server, c.host, "/main-away"), 0u) << c.host << "/main-away was requested";
    }
    EXPECT_EQ(in_main("return [window.__mark, location.href];"), "[\"kept\"," + page + "]");
  }
  // Its own reload brings a new document of the same page.
  webkit_web_view_reload(main_view());
  EXPECT_TRUE(testing::wait_until([&] {
    auto r = testing::eval_json(main_view(), "return [window.__mark ?? null, location.href];", 1000);
    return r.ok() && *r == "[null," + page + "]";
  }));
  ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
}

// An approved address whose server cannot be reached: the user sees the
// engine's error page in the portal, and nothing takes it for a loaded page.
TEST_F(PortalView, UnreachableApprovedPageShowsTheEnginesErrorPage) {
  place_portal(100, 80, 640, 360);
  CapturedOutput output;
  // Nothing listens on that port; the filter does not look at ports.
  const std::string unreachable = "https://" + site_ + ":4443/";
  in_portal("location.href = '" + unreachable + "'; return null;");
  ASSERT_TRUE(testing::wait_until([] {
    // Short tries: a call made while the document is replaced is never answered.
    auto r = testing::eval_json(portal_view(), "return document.body ? document.body.textContent : '';", 1000);
    return r.ok() && r->find("Could not connect") != std::string::npos;
  })) << in_portal("return document.documentElement.outerHTML;");
  testing::pump(1000);
  // The failed load is reported once, as every finished load is; the error
  // page's own document, which runs the page script too, is not accepted.
  EXPECT_EQ(output.count("out: Loaded portal page: "), 1u) << output.text();
  EXPECT_EQ(output.count("out: Portal IPC accepted page load: "), 0u) << output.text();

  // What the user sees: the error page inside the portal's bounds, not a blank area.
  testing::pump(300);
  const std::string shot = e2e::screenshot("webview-portal-unreachable");
  int wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window().widget()), &wx, &wy);
  const std::string crop = "640x360+" + std::to_string(wx + 100) + "+" + std::to_string(wy + 80);
  // Its message is dark text on white: count the dark pixels (a blank area has none).
  const std::string dark = e2e::run_command("convert '" + shot + "' -crop " + crop +
                                            " +repage -colorspace gray -threshold 50% -negate "
                                            "-format '%[fx:round(mean*w*h)]' info:- 2>/dev/null");
  EXPECT_GT(std::atoi(dark.c_str()), 150) << "dark pixels in the portal: " << dark << " (" << shot << ")";

  const std::string first = "https://" + site_ + "/";
  webkit_web_view_load_uri(portal_view(), first.c_str());
  EXPECT_TRUE(testing::wait_loaded(portal_view(), first));
}

}  // namespace
}  // namespace parlour
