// The update commands as the local page calls them, with the compiled-in
// updater settings: the endpoint's host is served on 127.0.0.1:443.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "program.hpp"
#include "sites.hpp"
#include "update_harness.hpp"

namespace parlour::update::webtest {
namespace {

using test::Response;

// The tests share one app, one server and its growing request log, and rely on their order: the
// first expects exactly one update request so far, and the last leaves no server behind. A route
// stays in place until another replaces it, so tests set the answer they need before calling a
// command.
class UpdateFromThePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    sites_ = new e2e::Sites();
    ASSERT_TRUE(sites_->ok()) << sites_->why();
    // Must be in place before the app starts, because the page checks for an update by itself once
    // loaded.
    sites_->https().route("/parlour/", Response::empty(204));
    app_ = start_app();
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
  }

  static WebKitWebView* main_view() { return view_of(app_, "main"); }
  static test::HttpsServer& server() { return sites_->https(); }
  // A running total for the whole suite, so a test that measures its own traffic compares the
  // count before and after.
  static std::size_t update_requests() { return server().requests_for("/parlour/").size(); }
  // The compiled-in endpoint, as the client writes it in its texts.
  static std::string endpoint() {
    return app_->context().config.plugins["updater"]["endpoints"][0].get<std::string>();
  }

  static e2e::Sites* sites_;
  static GtkShellApp* app_;
};
e2e::Sites* UpdateFromThePage::sites_ = nullptr;
GtkShellApp* UpdateFromThePage::app_ = nullptr;

// The version goes into the JSON unchanged, so offer("v3.2.0") keeps its leading v and lets a test
// see where it is dropped.
std::string offer(const std::string& version) {
  return R"({"version":")" + version +
         R"(","platforms":{"windows-x86_64":{"url":"https://pkg.parlour.test/p.zip","signature":"c2ln"}}})";
}

TEST_F(UpdateFromThePage, ThePageAsksOnceAfterLoadingAndSaysThereIsNoUpdate) {
  ASSERT_TRUE(testing::wait_until([] {
    const auto& texts = testing::dialog_texts();
    return std::find(texts.begin(), texts.end(), "Lookin' foxy, rawr.") != texts.end();
  })) << "the front end's own check did not answer null";
  const auto requests = server().requests_for("/parlour/");
  // Stops the test on a mismatch, since the checks below index the first entry. Two requests would
  // mean that the page asked more than once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/parlour/?action=updater&target=windows");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].sni, sites_->update_host());
}

TEST_F(UpdateFromThePage, CheckResolvesTheCanonicalVersionOrNull) {
  struct Case {
    Response response;
    std::string expected;
  };
  // A 204 and an offer of 3.1.4 both resolve to null, while v3.2.0 resolves without its v. A 200
  // answer that is not JSON rejects instead of counting as no update.
  const Case cases[] = {
      {Response::empty(204), R"(["resolved",null])"},
      {Response::json(offer("v3.2.0")), R"(["resolved","3.2.0"])"},
      {Response::json(offer("3.1.4")), R"(["resolved",null])"},
      {Response::text(200, "<html></html>", "text/html"),
       rejected_with("error decoding response body for url (" + endpoint() + ")")},
  };
  for (const auto& c : cases) {
    server().route("/parlour/", c.response);
    const std::size_t before = update_requests();
    EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update')"), c.expected);
    // One new request per call shows that the answer comes from the server and not from an earlier
    // check.
    EXPECT_EQ(update_requests(), before + 1);
  }
  // Whatever the call carries is not read.
  server().route("/parlour/", Response::json(offer("3.2.0")));
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update', {version: 7})"), R"(["resolved","3.2.0"])");
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update', new Uint8Array([1, 2]))"),
            R"(["resolved","3.2.0"])");
}

TEST_F(UpdateFromThePage, OverlappingChecksBothSettle) {
  // Neither answer leaves before both requests have arrived.
  const std::size_t both = server().requests().size() + 2;
  // Had 5 requests been logged before, both would be 7, and the first handler would hold its
  // answer until the seventh arrives. Checks sent one after the other would leave it waiting for
  // its full 10 seconds. The count is captured by value because the handler runs later, outside
  // this statement.
  server().route("/parlour/", [both](const test::RecordedRequest&) {
    server().wait_for_requests(both, std::chrono::seconds(10));
    return Response::json(offer("3.2.0"));
  });
  EXPECT_EQ(settle(main_view(), "Promise.all([hostBridge.invoke('check_for_update'), hostBridge.invoke('check_for_update')])"),
            R"(["resolved",["3.2.0","3.2.0"]])");
  // Replaces the waiting handler, which would otherwise go on answering requests after this test.
  server().route("/parlour/", Response::empty(204));
}

TEST_F(UpdateFromThePage, InstallRefusalsArriveAsBareStrings) {
  const std::string args = "invalid args `version` for command `install_update`: ";
  struct Case {
    std::string call;
    Response response;
    std::string expected;
  };
  // The first two calls fail on the argument itself. The third is well formed but finds nothing on
  // offer, and the fourth asks for 3.2.1 while 3.2.0 is offered. The fifth repeats the offered
  // text exactly and is still refused: the command expects the form that the check resolves, 3.2.0
  // without the v.
  const Case cases[] = {
      {"hostBridge.invoke('install_update', {})", Response::empty(204),
       rejected_with(args + "command install_update missing required key version")},
      {"hostBridge.invoke('install_update', {version: null})", Response::empty(204),
       rejected_with(args + "invalid type: null, expected a string")},
      {"hostBridge.invoke('install_update', {version: '3.2.0'})", Response::empty(204),
       rejected_with("The update is no longer available.")},
      {"hostBridge.invoke('install_update', {version: '3.2.1'})", Response::json(offer("3.2.0")),
       rejected_with("The available update changed. Restart the app to check again.")},
      {"hostBridge.invoke('install_update', {version: 'v3.2.0'})", Response::json(offer("v3.2.0")),
       rejected_with("The available update changed. Restart the app to check again.")},
  };
  for (const auto& c : cases) {
    server().route("/parlour/", c.response);
    EXPECT_EQ(settle(main_view(), c.call), c.expected) << c.call;
  }
  // The catch turns the rejection into a resolved value. A string has no message property, so that
  // value is undefined and is reported as null; an Error object would have given its text here.
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('install_update', {}).catch(e => e.message)"),
            R"(["resolved",null])")
      << "the rejection is the text itself, with no message property";
  // The refusals come before any download, so the package path named in the offers is never
  // requested.
  EXPECT_TRUE(server().requests_for("/p.zip").empty());
}

// A dialog as it is on screen: its frame, its OK button and its text.
struct ShownDialog {
  GtkWidget* dialog = nullptr;
  std::string text;
  GdkRectangle frame{};
  GdkRectangle ok{};
  GdkRectangle screen{};
};

// Iterates the main loop without answering any dialog until one is mapped and
// has held its place for a while (the window manager places it); dialogs
// with one of `pass_texts` are answered OK on the way.
std::optional<ShownDialog> wait_for_dialog(const std::vector<std::string>& pass_texts, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::optional<ShownDialog> last;
  int steady = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(5000);
    GList* windows = gtk_window_list_toplevels();
    std::optional<ShownDialog> now;
    for (GList* w = windows; w && !now; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      ShownDialog d;
      d.dialog = GTK_WIDGET(w->data);
      d.text = text ? text : "";
      g_free(text);
      if (std::find(pass_texts.begin(), pass_texts.end(), d.text) != pass_texts.end()) {
        gtk_dialog_response(GTK_DIALOG(d.dialog), GTK_RESPONSE_OK);
        continue;
      }
      GdkWindow* window = gtk_widget_get_window(d.dialog);
      gdk_window_get_frame_extents(window, &d.frame);
      GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(d.dialog), GTK_RESPONSE_OK);
      if (!ok || !gtk_widget_get_mapped(ok)) continue;
      GtkAllocation a{};
      gtk_widget_get_allocation(ok, &a);
      int x = 0, y = 0, ox = 0, oy = 0;
      gtk_widget_translate_coordinates(ok, d.dialog, 0, 0, &x, &y);
      gdk_window_get_origin(window, &ox, &oy);
      d.ok = {ox + x, oy + y, a.width, a.height};
      gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &d.screen);
      now = d;
    }
    g_list_free(windows);
    if (!now) {
      last.reset();
      steady = 0;
      continue;
    }
    const bool same = last && last->dialog == now->dialog && gdk_rectangle_equal(&last->frame, &now->frame) &&
                      gdk_rectangle_equal(&last->ok, &now->ok);
    last = now;
    steady = same ? steady + 1 : 0;
    // About half a second unchanged.
    if (steady >= 100) return last;
  }
  return last;
}

bool inside(const GdkRectangle& inner, const GdkRectangle& outer) {
  return inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

std::string describe(const GdkRectangle& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
         std::to_string(r.height) + ")";
}

// A long text handed to a dialog, whether a server's (an address in an error)
// or the page's own: the dialog fits the screen, and a real click on its OK
// button answers it. Texts that fit are shown as the page gave them.
TEST_F(UpdateFromThePage, EveryDialogFitsTheScreenWithItsButtonWhateverTheText) {
  const std::string confirm = "Alright, boo... There've been some changes...";
  const std::string long_url = "https://pkg.parlour.test/" + std::string(100 * 1024, 'x') + ".zip";
  const std::string road_prefix = "Unable to install updates: ";
  struct Case {
    std::string name;
    std::string script;  // run in the page without waiting for it; empty: the page's own update prompt
    std::string expected_start;
    bool shortened;
  };
  const Case cases[] = {
      {"a package address of 100 KB in the install error", "",
       road_prefix + "error sending request for url (https://pkg.parlour.test/xxxx", true},
      {"an alert of 200,000 letters with no space",
       "alert('Unable to check for updates: version 3.2.0-' + 'a'.repeat(200000))",
       "Unable to check for updates: version 3.2.0-aaa", true},
      {"a question of 20,000 short lines", "confirm('start' + '\\nline'.repeat(20000))", "start\nline\nline", true},
      {"a text that fits", "alert('Unable to check for updates: error sending request for url (https://u.test/)')",
       "Unable to check for updates: error sending request for url (https://u.test/)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script.empty()) {
      // The page's own prompt after a new load: the offer is accepted, and
      // the download from the long address fails with the address in its text.
      server().route("/parlour/", Response::json(R"({"version":"3.2.0","platforms":{"windows-x86_64":{"url":")" +
                                                 long_url + R"(","signature":"c2ln"}}})"));
      webkit_web_view_reload(main_view());
    } else {
      webkit_web_view_evaluate_javascript(main_view(), c.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
    // The start's own "no update" alert may still be open when this test runs alone.
    auto shown = wait_for_dialog({confirm, "Lookin' foxy, rawr."});
    ASSERT_TRUE(shown) << "no dialog";
    EXPECT_EQ(shown->text.rfind(c.expected_start, 0), 0u) << shown->text.substr(0, 200);
    if (c.shortened) {
      EXPECT_NE(shown->text.find("\u2026"), std::string::npos) << "no mark where the text was shortened";
    } else {
      EXPECT_EQ(shown->text, c.expected_start);
    }
    EXPECT_TRUE(inside(shown->frame, shown->screen))
        << "dialog " << describe(shown->frame) << " on screen " << describe(shown->screen);
    EXPECT_TRUE(inside(shown->ok, shown->screen) && inside(shown->ok, shown->frame))
        << "OK at " << describe(shown->ok) << ", dialog " << describe(shown->frame);
    // A real click on OK answers it.
    const int x = shown->ok.x + shown->ok.width / 2, y = shown->ok.y + shown->ok.height / 2;
    e2e::run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    GtkWidget* dialog = shown->dialog;
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      if (!g_main_context_pending(nullptr)) g_usleep(5000);
      GList* windows = gtk_window_list_toplevels();
      gone = g_list_find(windows, dialog) == nullptr;
      g_list_free(windows);
    }
    if (!gone) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_TRUE(gone) << "the click on OK did not answer the dialog";
  }
  server().route("/parlour/", Response::empty(204));
  ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
}

// Last: the server stops for good.
TEST_F(UpdateFromThePage, WithTheServerDownTheCheckRejectsWithTheClientsText) {
  server().stop();
  // With no response at all, the text differs from the decoding error of an unreadable answer,
  // though both name the endpoint.
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update')"),
            rejected_with("error sending request for url (" + endpoint() + ")"));
}

}  // namespace
}  // namespace parlour::update::webtest
