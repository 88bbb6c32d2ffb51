// The real program's portal against the approved hosts served on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

#include "program.hpp"
#include "sites.hpp"

namespace parlour::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "// Vesk's Parlour ::";

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
  return count_lines(lines, text) > 0;
}

// Waits for a stdout line containing `text` at index `from` or later; answers its index.
std::optional<std::size_t> wait_line_from(Program& program, std::size_t from, const std::string& text,
                                          std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto lines = program.stdout_lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(20000);
  }
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(every).count()));
  }
  return true;
}

std::size_t requests_to(Sites& sites, const std::string& host, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : sites.https().requests()) {
    std::string h = r.header("Host").value_or("");
    if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
    n += h == host && r.path() == path;
  }
  return n;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pixels of one colour in ImageMagick's histogram text ("   1252: (157,108,255) #9D6CFF ...").
std::size_t pixels_of(const std::string& histogram, const std::string& hex) {
  std::istringstream lines(histogram);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" " + hex + " ") != std::string::npos) return std::strtoul(line.c_str(), nullptr, 10);
  return 0;
}

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    sites_ = std::make_unique<Sites>();
    if (!sites_->ok()) GTEST_FAIL() << sites_->why();
    // No update offered, so no alert dialog takes the window's input.
    sites_->https().route("/parlour/", test::Response::empty(204));
    char dir[] = "/tmp/parlour-e2e-portal-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { run_command("rm -rf '" + dir_ + "'"); }

  // The program, with the portal's browsing data in a folder of this test.
  std::unique_ptr<Program> start() {
    return std::make_unique<Program>(
        std::vector<std::string>{"XDG_DATA_HOME=" + dir_ + "/data", "XDG_CACHE_HOME=" + dir_ + "/cache"});
  }

  std::string origin0() const { return "https://" + sites_->site0() + "/"; }

  std::unique_ptr<Sites> sites_;
  std::string dir_;
};

TEST_F(Portal, LoadsSiteZeroFramesForeignPagesAndReportsPlayback) {
  // A short VP8 clip made here; the page plays it muted and pauses it once it plays.
  const std::string clip = dir_ + "/clip.webm";
  run_command("gst-launch-1.0 -q videotestsrc num-buffers=60 ! video/x-raw,width=160,height=120,framerate=30/1 "
              "! vp8enc ! webmmux ! filesink location='" + clip + "' 2>&1");
  const std::string clip_bytes = read_file(clip);
  ASSERT_GT(clip_bytes.size(), 1000u) << "gst-launch-1.0 (gstreamer1.0-tools) could not make the clip";
  sites_->https().route("/clip.webm", [clip_bytes](const test::RecordedRequest&) {
    test::Response r;
    r.headers.emplace_back("Content-Type", "video/webm");
    r.body = clip_bytes;
    return r;
  });
  sites_->page(sites_->site0(), "/", R"(<!doctype html><title>zero</title><p>site zero</p>
<iframe src="https://foreign.example/frame"></iframe>
<video id="v" src="/clip.webm" muted autoplay loop playsinline></video>
<script>
const v = document.getElementById('v');
v.addEventListener('playing', () => setTimeout(() => v.pause(), 300), {once: true});
</script>)");
  sites_->page(Sites::kForeignHost, "/frame", "<!doctype html><title>foreign</title><p>foreign frame</p>");

  auto program = start();
  EXPECT_TRUE(program->wait_stdout("Loaded portal page: " + origin0()));
  EXPECT_TRUE(program->wait_stdout("Portal IPC accepted page load: " + sites_->site0()));
  // Frames are not filtered: the foreign frame is fetched.
  EXPECT_TRUE(wait_for([&] { return requests_to(*sites_, Sites::kForeignHost, "/frame") > 0; }, 20s, 20ms));

  auto playing = wait_line_from(*program, 0, "Portal IPC media state: true");
  ASSERT_TRUE(playing) << "the clip never played";
  EXPECT_TRUE(wait_line_from(*program, *playing + 1, "Portal IPC media state: false"));

  const auto lines = program->stdout_lines();
  // The foreign frame's own load report is refused by the access check.
  EXPECT_FALSE(contains_line(lines, "Portal IPC accepted page load: foreign.example"));
  // This WebKitGTK has no encrypted media (navigator.requestMediaKeySystemAccess
  // is missing), so the page script sends no probe; by now it would have.
  EXPECT_FALSE(contains_line(lines, "[portal-diag]"));
  EXPECT_EQ(count_lines(lines, "Loaded portal page: "), 1u);
}

TEST_F(Portal, RefusedNavigationsAreNeverSentAndThePageStays) {
  // Once loaded, the page tries each address in turn and keeps reporting
  // where it is, its counter intact; every one of them is refused before
  // its request goes out, and the blank page, which sends none, gives way
  // to this page again as it was.
  const std::string site = sites_->site0();
  sites_->page(site, "/", R"(<!doctype html><title>zero</title><p>stays</p><script>
const tries = ['/away', '/via-foreign', '/via-http', 'http://)" + site + R"(/plain', 'https://foreign.example/direct',
               'about:blank'];
addEventListener('load', () => {
  let n = 0;
  const next = () => {
    hostBridge.invoke('portal_diag', {msg: 'still on ' + location.href + ' #' + n});
    if (n < tries.length) { location.href = tries[n++]; setTimeout(next, 700); }
    else hostBridge.invoke('portal_diag', {msg: 'tried all'});
  };
  setTimeout(next, 0);
});
</script>)");
  sites_->https().route("/away", test::Response::redirect(302, "https://foreign.example/landing"));
  sites_->https().route("/via-foreign", test::Response::redirect(302, "https://foreign.example/hop"));
  sites_->https().route("/hop", test::Response::redirect(302, origin0() + "landing?via-evil"));
  sites_->https().route("/via-http", test::Response::redirect(302, "http://" + site + "/http-hop"));
  sites_->http().route("/http-hop", test::Response::redirect(302, origin0() + "landing?via-http"));
  sites_->page(site, "/landing", "<!doctype html><p>landed</p>");
  sites_->page(Sites::kForeignHost, "/landing", "<!doctype html><p>landed</p>");

  auto program = start();
  ASSERT_TRUE(program->wait_stdout("[portal-diag] tried all", 40s));
  // The approved first hops were asked; nothing after a refused hop was.
  EXPECT_EQ(requests_to(*sites_, site, "/via-foreign"), 1u);
  EXPECT_EQ(requests_to(*sites_, site, "/via-http"), 1u);
  for (const char* path : {"/landing", "/hop", "/direct"})
    EXPECT_EQ(requests_to(*sites_, Sites::kForeignHost, path), 0u) << path;
  EXPECT_EQ(requests_to(*sites_, site, "/landing"), 0u);
  EXPECT_TRUE(sites_->http().requests().empty()) << sites_->http().requests().front().target;

  const auto lines = program->stdout_lines();
  for (int n = 0; n <= 6; ++n)
    EXPECT_TRUE(contains_line(lines, "[portal-diag] still on " + origin0() + " #" + std::to_string(n))) << n;
  EXPECT_FALSE(contains_line(lines, "foreign.example")) << "a line names the foreign host";
  // Only the first load is reported, and accepted.
  EXPECT_EQ(count_lines(lines, "Loaded portal page: "), 1u);
  EXPECT_EQ(count_lines(lines, "Portal IPC accepted page load: "), 1u);
}

TEST_F(Portal, UnreachableApprovedPageIsNotReportedAsLoaded) {
  // The page moves on to an approved address that nothing answers.
  sites_->page(sites_->site0(), "/", R"(<!doctype html><title>zero</title><script>
addEventListener('load', () => setTimeout(() => {
  hostBridge.invoke('portal_diag', {msg: 'leaving'});
  location.href = 'https://' + location.hostname + ':4443/';
}, 0));
</script>)");
  auto program = start();
  ASSERT_TRUE(program->wait_stdout("[portal-diag] leaving"));
  // The failed navigation ends with the one report of the current address;
  // the engine's error page that follows is neither reported nor accepted.
  const auto left = wait_line_from(*program, 0, "[portal-diag] leaving");
  ASSERT_TRUE(left);
  EXPECT_TRUE(wait_line_from(*program, *left, "Loaded portal page: " + origin0()));
  usleep(1500000);
  const auto lines = program->stdout_lines();
  EXPECT_EQ(count_lines(lines, "Loaded portal page: "), 2u);
  EXPECT_EQ(count_lines(lines, "Portal IPC accepted page load: "), 1u);
  EXPECT_FALSE(contains_line(lines, ":4443")) << "a line names the unreachable address";
}

TEST_F(Portal, ShortcutsWindowOpenAndScrollBarsInThePlacedPortal) {
  // A tall page that reports clicks and tries to open a window on each.
  sites_->page(sites_->site0(), "/", R"(<!doctype html><title>tall</title>
<style>html,body{margin:0;background:#1a1a1a;color:#ccc}</style><div style="height:6000px">tall page</div>
<script>
addEventListener('click', () => {
  const w = window.open('/popup', 'popup');
  hostBridge.invoke('portal_diag', {msg: 'clicked; window.open gave ' + (w === null ? 'null' : typeof w)});
});
</script>)");
  auto program = start();
  const std::string id = find_main_window(kTitle);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(program->wait_stdout("Portal IPC accepted page load: " + sites_->site0()));
  // The update check finds nothing and says so in a modal alert; close it.
  std::string alert;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& other : find_windows(kTitle))
          if (other != id) alert = other;
        return !alert.empty();
      },
      15s, 100ms))
      << "the update check showed no alert";
  run_command("wmctrl -i -c " + alert);
  ASSERT_TRUE(wait_for([&] { return find_windows(kTitle).size() == 1; }, 5s, 50ms)) << "the alert stayed";

  // The intro's continue button (centre of the window, 694 px down) takes
  // clicks after 3.4 s; 900 ms after it the front end places the portal over
  // that same point. Click there until the portal page reports a click.
  const auto g = window_geometry(id);
  ASSERT_TRUE(g);
  const std::string point = std::to_string(g->width / 2) + " 694";
  ASSERT_TRUE(wait_for(
      [&] {
        run_command("xdotool mousemove --window " + id + " " + point + " click 1");
        return program->wait_stdout("[portal-diag] clicked", 250ms);
      },
      20s, 0ms))
      << "the portal never took a click";
  EXPECT_TRUE(program->wait_stdout("[portal-diag] clicked; window.open gave null"));
  // window.open with a user gesture opens nothing and fetches nothing.
  EXPECT_EQ(requests_to(*sites_, sites_->site0(), "/popup"), 0u);
  const std::string windows = run_command("xdotool search --onlyvisible --pid " + std::to_string(program->pid()));
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;

  // The themed scroll bar: a purple (#9d6cff) thumb on black at the portal's
  // right edge, which lies within the window's rightmost 60 pixels.
  const std::string shot = screenshot("e2e-portal-scrollbars");
  const std::string strip = "60x" + std::to_string(g->height) + "+" + std::to_string(g->x + g->width - 60) + "+" +
                            std::to_string(g->y);
  const std::string colours =
      run_command("convert '" + shot + "' -crop " + strip + " -format %c histogram:info:- 2>/dev/null");
  EXPECT_GT(pixels_of(colours, "#9D6CFF"), 500u) << colours;
  EXPECT_GT(pixels_of(colours, "#000000"), 2000u) << colours;

  // F11 and Escape pressed in the portal page reach main, which puts the
  // window into full screen and takes it out again.
  run_command("xdotool key F11");
  EXPECT_TRUE(wait_for(
      [&] { return window_property(id, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; },
      10s, 50ms))
      << window_property(id, "_NET_WM_STATE");
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_for(
      [&] { return window_property(id, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") == std::string::npos; },
      10s, 50ms))
      << window_property(id, "_NET_WM_STATE");
}

}  // namespace
}  // namespace parlour::e2e
