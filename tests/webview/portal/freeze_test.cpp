// No single call blocks the window: a main-loop timer measures its own
// lateness while a foreign frame inside the approved portal page sends the
// largest calls it is refused, and the approved page the largest it is
// admitted, in real web views against the approved hosts on loopback
// (scripts/netns-run, test CA). PARLOUR_FREEZE_REPORT=1 prints the figures
// without judging them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "harness.hpp"
#include "program.hpp"
#include "sites.hpp"

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

// Generous: the goal is 50 ms; a freeze before the fix was seconds.
constexpr double kMaxLatenessMs = 250;
// The relay's bound (shell/bridge/call_limits.hpp), in UTF-16 code units.
constexpr long kBound = 256 * 1024;

// Both documents answer a request posted to them: build the arguments, call,
// and post back [how it settled, the answer].
constexpr const char* kCaller = R"(<script>
async function callFor(req) {
  let args;
  if (req.shape === 'keys') {
    args = req.extra ? {msg: 'keys'} : {};
    for (let i = 0; i < req.n; i++) args['k' + String(i).padStart(6, '0')] = 0;
  } else if (req.shape === 'url') {
    args = {url: location.origin + '/?' + 'a'.repeat(req.n)};
  } else {
    args = {msg: 'a'.repeat(req.n)};
  }
  try { return ['resolved', await hostBridge.invoke(req.cmd, args)]; }
  catch (e) { return [typeof e, String(e).slice(0, 200)]; }
}
window.addEventListener('message', async e => {
  if (e.data && e.data.req) e.source.postMessage({answer: await callFor(e.data.req)}, '*');
});
</script>)";

std::string frame_page() {
  return std::string("<!doctype html><title>foreign</title>") + kCaller +
         "<script>addEventListener('load', () => parent.postMessage({ready: true}, '*'));</script><p>ad</p>";
}
std::string top_page() {
  return std::string("<!doctype html><title>approved</title>") + kCaller +
         "<script>addEventListener('message', e => { if (e.data && e.data.ready) window.frameReady = true; });"
         "</script><p>top</p><iframe src=\"https://foreign.example/frame\"></iframe>";
}

// Fires every 5 ms on the main loop and keeps its worst lateness.
struct LatenessTimer {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  double worst_ms = 0;
  guint id = 0;

  void start() {
    last = Clock::now();
    worst_ms = 0;
    id = g_timeout_add_full(G_PRIORITY_HIGH, 5, &LatenessTimer::tick, this, nullptr);
  }
  void stop() { g_source_remove(id); }
  static gboolean tick(gpointer data) {
    auto* t = static_cast<LatenessTimer*>(data);
    const auto now = Clock::now();
    t->worst_ms = std::max(t->worst_ms, std::chrono::duration<double, std::milli>(now - t->last).count() - 5.0);
    t->last = now;
    return G_SOURCE_CONTINUE;
  }
};

class Freeze : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    data_dir_ = testing::use_private_data_dirs("parlour-freeze");
    ASSERT_FALSE(data_dir_.empty());
    sites_ = new e2e::Sites();
    ASSERT_TRUE(sites_->ok()) << sites_->why();
    site_ = sites_->site0();
    sites_->page(site_, "/", top_page());
    sites_->page(e2e::Sites::kForeignHost, "/frame", frame_page());

    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    auto app = testing::make_shell_app(std::move(context).value());
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(portal_view(), "https://" + site_ + "/"));
    ASSERT_TRUE(testing::wait_until([] {
      auto r = testing::eval_json(portal_view(), "return window.frameReady === true;");
      return r.ok() && *r == "true";
    }));
  }
  static void TearDownTestSuite() {
    if (!data_dir_.empty()) e2e::run_command("rm -rf '" + data_dir_ + "'");
  }

  static WebKitWebView* portal_view() { return static_cast<GtkShellWebView*>(app_->webview("portal"))->view(); }

  // How the call settled, from the frame or from the approved page itself.
  static std::string settle(bool from_frame, const std::string& cmd, const std::string& shape, long n,
                            bool extra = false) {
    const std::string req = "{cmd: '" + cmd + "', shape: '" + shape + "', n: " + std::to_string(n) +
                            ", extra: " + (extra ? "true" : "false") + "}";
    const std::string target = from_frame ? "frames[0]" : "window";
    auto r = testing::eval_json(portal_view(),
                                "return await new Promise(resolve => {"
                                "  const got = e => { if (e.data && e.data.answer) {"
                                "    window.removeEventListener('message', got); resolve(e.data.answer); } };"
                                "  window.addEventListener('message', got);"
                                "  " + target + ".postMessage({req: " + req + "}, '*'); });",
                                120000);
    return r.ok() ? *r : "error: " + r.error().text;
  }

  static std::string data_dir_;
  static e2e::Sites* sites_;
  static std::string site_;
  static GtkShellApp* app_;
};
std::string Freeze::data_dir_;
e2e::Sites* Freeze::sites_ = nullptr;
std::string Freeze::site_;
GtkShellApp* Freeze::app_ = nullptr;

TEST_F(Freeze, NoCallFromAnyFrameHoldsTheMainLoop) {
  const bool report_only = getenv("PARLOUR_FREEZE_REPORT") != nullptr;
  // Keys of "k" + six digits cost 14 characters each in the call the page
  // hands to the relay (their quotes escaped once more); a little is left
  // for the rest of the call and the address.
  const long fit_keys = (kBound - 400) / 14;
  const long fit_string = kBound - 400;
  const std::string refused = "[\"string\",\"Command portal_diag not allowed by ACL\"]";
  const std::string too_large = "[\"string\",\"The command call is too large for the bridge.\"]";
  struct Case {
    const char* what;
    bool from_frame;
    const char* cmd;
    const char* shape;
    long n;
    bool extra;
    std::string expected;
  };
  const Case cases[] = {
      {"frame: largest refused call, keys", true, "portal_diag", "keys", fit_keys, false, refused},
      {"frame: largest refused call, one string", true, "portal_diag", "string", fit_string, false, refused},
      {"frame: 50,000 keys", true, "portal_diag", "keys", 50000, false, too_large},
      {"frame: 200,000 keys", true, "portal_diag", "keys", 200000, false, too_large},
      {"frame: 64 MiB string", true, "portal_diag", "string", 64L << 20, false, too_large},
      {"page: largest admitted call, keys", false, "portal_diag", "keys", fit_keys, true, "[\"resolved\",null]"},
      {"page: largest admitted page report", false, "portal_page_loaded", "url", kBound - 400, false,
       "[\"resolved\",null]"},
      {"page: 200,000 keys", false, "portal_diag", "keys", 200000, true, too_large},
  };
  LatenessTimer timer;
  for (const Case& c : cases) {
    timer.start();
    const std::string answer = settle(c.from_frame, c.cmd, c.shape, c.n, c.extra);
    testing::pump(30);  // the host's share may end after the page saw its answer
    timer.stop();
    std::printf("freeze: %-42s worst main-loop lateness %8.1f ms  %s\n", c.what, timer.worst_ms, answer.c_str());
    std::fflush(stdout);
    if (report_only) continue;
    EXPECT_EQ(answer, c.expected) << c.what;
    EXPECT_LT(timer.worst_ms, kMaxLatenessMs) << c.what;
  }
}

}  // namespace
}  // namespace parlour
