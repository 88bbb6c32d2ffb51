// Web views whose web process ends (here through WebKit's own call, as a
// crash would end it): each loads its page again, paced.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/line_writer.hpp"
#include "harness.hpp"
#include "program.hpp"
#include "sites.hpp"

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

class WebProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    data_dir_ = testing::use_private_data_dirs("parlour-web-process");
    ASSERT_FALSE(data_dir_.empty());
    sites_ = new e2e::Sites();
    ASSERT_TRUE(sites_->ok()) << sites_->why();
    site_ = sites_->site0();
    sites_->page(site_, "/", "<!doctype html><title>first</title><p>first page</p>");
    sites_->page(site_, "/second", "<!doctype html><title>second</title><p>second page</p>");

    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    auto app = testing::make_shell_app(std::move(context).value());
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(view("main"), "app://localhost/"));
    ASSERT_TRUE(testing::wait_loaded(view("portal"), "https://" + site_ + "/"));
  }

  static void TearDownTestSuite() {
    if (!data_dir_.empty()) e2e::run_command("rm -rf '" + data_dir_ + "'");
  }

  static WebKitWebView* view(const std::string& label) {
    return static_cast<GtkShellWebView*>(app_->webview(label))->view();
  }

  // Ends the view's web process and answers what the host wrote on stderr meanwhile.
  static std::string terminate(WebKitWebView* v) {
    stderr_lines().flush(std::chrono::seconds(5));
    const std::string path = data_dir_ + "/stderr";
    const int saved = dup(2);
    FILE* capture = std::fopen(path.c_str(), "w");
    dup2(fileno(capture), 2);
    bool ended = false;
    const gulong id = g_signal_connect(v, "web-process-terminated",
                                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer done) {
                                         *static_cast<bool*>(done) = true;
                                       }),
                                       &ended);
    webkit_web_view_terminate_web_process(v);
    EXPECT_TRUE(testing::wait_until([&] { return ended; }));
    g_signal_handler_disconnect(v, id);
    EXPECT_TRUE(stderr_lines().flush(std::chrono::seconds(5)));
    dup2(saved, 2);
    close(saved);
    std::fclose(capture);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A mark in the page's own state, gone once the page loads again.
  static void mark(WebKitWebView* v) {
    auto r = testing::eval_json(v, "window.__mark = 'before'; return window.__mark;");
    ASSERT_TRUE(r.ok() && *r == R"("before")") << (r.ok() ? *r : r.error().text);
  }
  static bool reloaded(WebKitWebView* v, const std::string& uri, int timeout_ms = 20000) {
    return testing::wait_until(
        [&] {
          if (webkit_web_view_is_loading(v)) return false;
          const gchar* now = webkit_web_view_get_uri(v);
          if (!now || now != uri) return false;
          auto r = testing::eval_json(v, "return typeof window.__mark;", 2000);
          return r.ok() && *r == R"("undefined")";
        },
        timeout_ms);
  }

  static e2e::Sites* sites_;
  static GtkShellApp* app_;
  static std::string site_;
  static std::string data_dir_;
  static std::chrono::steady_clock::time_point portal_first_reload_;
};
e2e::Sites* WebProcess::sites_ = nullptr;
GtkShellApp* WebProcess::app_ = nullptr;
std::string WebProcess::site_;
std::string WebProcess::data_dir_;
std::chrono::steady_clock::time_point WebProcess::portal_first_reload_;

TEST_F(WebProcess, EachViewLoadsItsPageAgainWithOneLineOnStderr) {
  // The portal has moved on to a second approved page: that is the one it comes back to.
  const std::string second = "https://" + site_ + "/second";
  webkit_web_view_load_uri(view("portal"), second.c_str());
  ASSERT_TRUE(testing::wait_loaded(view("portal"), second));
  struct Case {
    std::string label;
    std::string page;
  };
  const Case cases[] = {
      {"main", "app://localhost/index.html"},
      {"portal", second},
  };
  for (const Case& c : cases) {
    WebKitWebView* v = view(c.label);
    ASSERT_NO_FATAL_FAILURE(mark(v));
    const std::string said = terminate(v);
    EXPECT_EQ(said, "The web process of webview `" + c.label + "` terminated by the host; loading its page again.\n");
    EXPECT_TRUE(reloaded(v, c.page)) << c.label << " did not load " << c.page << " again";
    if (c.label == "portal") portal_first_reload_ = std::chrono::steady_clock::now();
  }
  // The reloaded `main` answers calls again.
  auto status = testing::eval_json(view("main"), "return typeof (await hostBridge.invoke('portal_get_status')).phase;");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, R"("string")");
}

// Leaves `main` waiting for its turn; within a minute of the first case, so
// it comes before the long case below, which uses the portal only.
TEST_F(WebProcess, APageThatKeepsDyingLoadsAgainAtMostThreeTimesAMinute) {
  WebKitWebView* v = view("main");
  const std::string page = "app://localhost/index.html";
  // One reload of `main` came in the case before; two more fit in the minute.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(mark(v));
    EXPECT_NE(terminate(v).find("loading its page again."), std::string::npos);
    ASSERT_TRUE(reloaded(v, page)) << "reload " << i + 2;
  }
  ASSERT_NO_FATAL_FAILURE(mark(v));
  const std::string said = terminate(v);
  EXPECT_EQ(said.rfind("The web process of webview `main` terminated by the host; loading its page again in ", 0), 0u)
      << said;
  EXPECT_FALSE(reloaded(v, page, 3000)) << "a fourth reload within the minute";
}

// A reload that waits for its turn is dropped once the view loads a page of
// its own accord (the user switched site): it must not replace that page.
TEST_F(WebProcess, AWaitingReloadDoesNotReplaceAPageLoadedMeanwhile) {
  WebKitWebView* v = view("portal");
  const std::string second = "https://" + site_ + "/second";
  // Well after the first case's reload, so that the minute it opened ends
  // clearly before the one the next reload opens (see the end).
  std::this_thread::sleep_until(portal_first_reload_ + std::chrono::seconds(8));
  // One reload of the portal came in the first case; two more fit in the minute.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(mark(v));
    EXPECT_NE(terminate(v).find("loading its page again."), std::string::npos);
    ASSERT_TRUE(reloaded(v, second)) << "reload " << i + 2;
  }
  const std::string said = terminate(v);
  const std::string waiting = "The web process of webview `portal` terminated by the host; loading its page again in ";
  ASSERT_EQ(said.rfind(waiting, 0), 0u) << said;
  const int wait_s = std::stoi(said.substr(waiting.size()));

  const std::string first = "https://" + site_ + "/";
  webkit_web_view_load_uri(v, first.c_str());
  ASSERT_TRUE(testing::wait_loaded(v, first));
  ASSERT_NO_FATAL_FAILURE(mark(v));
  // Past the time the reload was due, the page shown is still the one loaded.
  EXPECT_FALSE(testing::wait_until([&] { return webkit_web_view_is_loading(v); }, (wait_s + 3) * 1000))
      << "the waiting reload replaced the page";
  auto still = testing::eval_json(v, "return window.__mark;");
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(*still, R"("before")") << "the page was loaded again";
  EXPECT_STREQ(webkit_web_view_get_uri(v), first.c_str());

  // The dropped reload gave its turn back: the first case's reload has left
  // the minute, which holds only this case's two, so the next death loads
  // the page again at once.
  EXPECT_EQ(terminate(v), "The web process of webview `portal` terminated by the host; loading its page again.\n");
  EXPECT_TRUE(reloaded(v, first)) << "did not load " << first << " again";
}

}  // namespace
}  // namespace parlour
