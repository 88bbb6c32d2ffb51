// No single call blocks the window: a main-loop timer measures its own
// lateness while a foreign frame inside the approved portal page sends the
// largest calls it is refused, and the approved page the largest it is
// admitted, in real web views against the approved hosts on loopback
// (scripts/netns-run, test CA). Floods of admitted calls from the approved
// page must leave the loop as free, and the memory they took must come back.
// PARLOUR_FREEZE_REPORT=1 prints the figures without judging them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "program.hpp"
#include "sites.hpp"

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

// Generous: the goal is 50 ms; a freeze before the fix was seconds.
constexpr double kMaxLatenessMs = 250;
// The relay's bounds (shell/bridge/call_limits.hpp), in UTF-16 code units:
// the old bound of a whole call, an address's, a diagnostic's arguments.
constexpr long kOldBound = 256 * 1024;
constexpr long kAddressUnits = 64 * 1024;
constexpr long kDiagUnits = 4096;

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
// Rounds of `count` calls sent at once, for at least `seconds`; every call
// is counted by how it settled.
async function flood(req) {
  const t0 = performance.now();
  let resolved = 0, rejected = 0;
  const errors = {};
  do {
    const calls = [];
    for (let i = 0; i < req.count; i++) calls.push(callFor(req));
    for (const [how, answer] of await Promise.all(calls)) {
      if (how === 'resolved') { resolved++; continue; }
      rejected++;
      errors[answer] = (errors[answer] || 0) + 1;
    }
  } while (performance.now() - t0 < req.seconds * 1000);
  return [resolved, rejected, errors];
}
window.addEventListener('message', async e => {
  if (e.data && e.data.req) e.source.postMessage({answer: await callFor(e.data.req)}, '*');
  if (e.data && e.data.flood) e.source.postMessage({answer: await flood(e.data.flood)}, '*');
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

  // Floods from the approved page: `count` calls at once, round after round
  // for `seconds`. Answers [resolved, rejected, {error: count}].
  static std::string flood(const std::string& cmd, const std::string& shape, long n, int count, int seconds) {
    const std::string req = "{cmd: '" + cmd + "', shape: '" + shape + "', n: " + std::to_string(n) +
                            ", extra: false, count: " + std::to_string(count) + ", seconds: " +
                            std::to_string(seconds) + "}";
    auto r = testing::eval_json(portal_view(),
                                "return await new Promise(resolve => {"
                                "  const got = e => { if (e.data && e.data.answer) {"
                                "    window.removeEventListener('message', got); resolve(e.data.answer); } };"
                                "  window.addEventListener('message', got);"
                                "  window.postMessage({flood: " + req + "}, '*'); });",
                                240000);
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
  // hands to the relay (their quotes escaped once more), 12 in the arguments
  // the relay posts; a little is left for the rest of the call.
  const long old_fit_keys = (kOldBound - 400) / 14;
  const long fit_keys = (kDiagUnits - 40) / 12;
  const std::string refused = "[\"string\",\"Command portal_diag not allowed by ACL\"]";
  const std::string too_large = "[\"string\",\"The command call is too large for the bridge.\"]";
  const std::string resolved = "[\"resolved\",null]";
  struct Case {
    const char* what;
    bool from_frame;
    const char* cmd;
    const char* shape;
    long n;
    bool extra;
    std::string expected;
  };
  // A diagnostic's message is cut by the relay to what the host keeps, so
  // any length goes; keys beside it are dropped with the rest.
  const Case cases[] = {
      {"frame: largest refused call, keys", true, "portal_diag", "keys", fit_keys, false, refused},
      {"frame: old largest call, one string", true, "portal_diag", "string", kOldBound - 400, false, refused},
      {"frame: 50,000 keys", true, "portal_diag", "keys", 50000, false, too_large},
      {"frame: 200,000 keys", true, "portal_diag", "keys", 200000, false, too_large},
      {"frame: 64 MiB string", true, "portal_diag", "string", 64L << 20, false, refused},
      {"page: old largest admitted call, keys", false, "portal_diag", "keys", old_fit_keys, true, resolved},
      {"page: largest admitted page report", false, "portal_page_loaded", "url", kAddressUnits - 400, false,
       resolved},
      {"page: page report past an address's length", false, "portal_page_loaded", "url", kAddressUnits + 64, false,
       too_large},
      {"page: 200,000 keys", false, "portal_diag", "keys", 200000, true, resolved},
      {"page: 64 MiB diagnostic", false, "portal_diag", "string", 64L << 20, false, resolved},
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

// This process's resident memory (the window's side of the bridge), now or
// at its peak since the last reset, in MB.
double resident_mb(const char* field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(Freeze, FloodsOfAdmittedCallsFromTheApprovedPageLeaveTheLoopFree) {
  const bool report_only = getenv("PARLOUR_FREEZE_REPORT") != nullptr;
  // The window's goal is 0.5 s of longest repaint gap; memory must come back
  // to within 20 MB of where it was.
  constexpr double kFloodLatenessMs = 500;
  constexpr double kMemoryMb = 20;
  struct Case {
    const char* what;
    const char* cmd;
    const char* shape;
    long n;
    int count;
    int seconds;
  };
  const Case cases[] = {
      {"3,000 diagnostics of 255,000 characters", "portal_diag", "string", 255000, 3000, 0},
      {"3,000 page reports of 255,000 characters", "portal_page_loaded", "url", 255000, 3000, 0},
      {"rounds of 200 such page reports for 20 s", "portal_page_loaded", "url", 255000, 200, 20},
      // The largest the relay posts, so the host's budget does the work.
      {"3,000 page reports of 65,000 characters", "portal_page_loaded", "url", 65000, 3000, 0},
      {"rounds of 200 such page reports for 20 s", "portal_page_loaded", "url", 65000, 200, 20},
      {"rounds of 200 short diagnostics for 20 s", "portal_diag", "string", 10, 200, 20},
  };
  LatenessTimer timer;
  for (const Case& c : cases) {
    testing::pump(3000);  // the budget of the case before refills
    const double before_mb = resident_mb();
    reset_peak();
    timer.start();
    const std::string answer = flood(c.cmd, c.shape, c.n, c.count, c.seconds);
    testing::pump(1000);
    timer.stop();
    testing::pump(2000);
    const double after_mb = resident_mb();
    const double peak_mb = resident_mb("VmHWM:");
    // The page's own calls go through again once it has stopped.
    const std::string normal = settle(false, "portal_page_loaded", "url", 10);
    std::printf("freeze: %-42s worst main-loop lateness %8.1f ms, memory %.0f -> peak %.0f -> %.0f MB  %.300s\n",
                c.what, timer.worst_ms, before_mb, peak_mb, after_mb, answer.c_str());
    std::fflush(stdout);
    if (report_only) continue;
    // Every call got its answer, whichever it was.
    const auto counts = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(counts.is_array() && counts.size() == 3) << answer;
    EXPECT_GE(counts[0].get<long>() + counts[1].get<long>(), c.count) << c.what;
    EXPECT_EQ(normal, "[\"resolved\",null]") << c.what;
    EXPECT_LT(timer.worst_ms, kFloodLatenessMs) << c.what;
    EXPECT_LT(after_mb - before_mb, kMemoryMb) << c.what;
  }
}

}  // namespace
}  // namespace parlour
