// The local user interface in the real program's window, watched from outside:
// the embedded page over app:// with the host behind it, X input through
// xdotool, and the portal measured in screenshots by the solid colour of the
// test pages that the approved hosts serve on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "screen.hpp"
#include "sites.hpp"

namespace parlour::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "// Vesk's Parlour ::";
constexpr Rgb kSite0Colour{255, 136, 0};
constexpr Rgb kSite1Colour{0, 170, 85};
constexpr Rgb kFullCyan{0, 229, 255};
constexpr const char* kUpdatePath = "/parlour/";

std::string solid_page(Rgb c) {
  const std::string css = "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  return "<!doctype html><html style='background:" + css + "'><body style='margin:0'></body></html>";
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(100000);
  }
  return true;
}

void click_at(int x, int y) {
  run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

void press(const std::string& key) { run_command("xdotool key " + key); }

// Rows of the window's middle fifth to four fifths that carry lettering.
struct Row {
  int y, lit, left, right;
};
std::vector<Row> lit_rows(const Screen& s, const Box& w) {
  std::vector<Row> rows;
  for (int y = w.y; y < w.bottom(); ++y) {
    Row row{y, 0, w.right(), w.x};
    for (int x = w.x + w.width / 5; x < w.right() - w.width / 5; ++x) {
      const Rgb c = s.at(x, y);
      if (cyanish(c) || purplish(c)) {
        ++row.lit;
        row.left = std::min(row.left, x);
        row.right = std::max(row.right, x);
      }
    }
    if (row.lit >= 12) rows.push_back(row);
  }
  return rows;
}

// The intro as drawn: the title's box, and the continue button's box once its
// border is drawn (a row of cyan that spans the pill).
struct Intro {
  Box title;
  std::optional<Box> button;
  bool button_opaque = false;
};
std::optional<Intro> find_intro(const Screen& s, const Box& w) {
  const auto rows = lit_rows(s, w);
  std::vector<int> borders;
  for (const Row& r : rows)
    if (r.lit >= 150 && r.lit * 10 >= (r.right - r.left) * 8) borders.push_back(r.y);
  Intro intro;
  int title_bottom = w.bottom();
  if (borders.size() >= 2) {
    const int top = borders.front(), bottom = borders.back();
    int left = w.right(), right = w.x;
    for (const Row& r : rows)
      if (r.y == top) left = r.left, right = r.right;
    intro.button = Box{left, top, right - left + 1, bottom - top + 1};
    intro.button_opaque = s.count({left, top, right - left + 1, 1}, near(kFullCyan, 12)) * 2 > right - left;
    title_bottom = top - 20;
  }
  int top = -1, bottom = -1, left = w.right(), right = w.x;
  for (const Row& r : rows) {
    if (r.y >= title_bottom) break;
    // Particles light a few pixels of a row; the title's letters many.
    if (r.lit < 30) continue;
    if (top < 0) top = r.y;
    bottom = r.y;
    left = std::min(left, r.left);
    right = std::max(right, r.right);
  }
  if (top < 0) return std::nullopt;
  intro.title = Box{left, top, right - left + 1, bottom - top + 1};
  return intro;
}

// Where the page puts the stage: the panel sits inside the wrapper's padding
// of 12px at the sides and 10px below, with a 1px border.
::testing::AssertionResult on_stage(const Box& portal, const Box& w) {
  const int x = w.x + 13, width = w.width - 26, bottom = w.bottom() - 11;
  if (std::abs(portal.x - x) <= 1 && std::abs(portal.width - width) <= 1 && std::abs(portal.bottom() - bottom) <= 1 &&
      portal.y > w.y + 100 && portal.y < w.y + 320)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "portal " << describe(portal) << " in window " << describe(w)
                                       << ": expected x " << x << ", width " << width << ", bottom " << bottom;
}

// The solid rectangle of `colour` inside `area`, when the colour fills it.
std::optional<Box> solid(const Screen& s, const Box& area, Rgb colour) {
  int matched = 0;
  auto b = s.bounds(area, near(colour, 3), &matched);
  if (!b || matched != b->width * b->height || b->width < 2 || b->height < 2) return std::nullopt;
  return b;
}

// The buttons of a message dialog: their labels are dark text in its bottom
// row. An alert has one, in the middle; the question two, one in each half.
struct DialogButtons {
  bool left = false, middle = false, right = false;
};
DialogButtons dialog_buttons(const Screen& s, const Box& d) {
  auto text = [](Rgb c) { return c.r < 110 && c.g < 110 && c.b < 110; };
  const int y = d.bottom() - 30, h = 26;
  return {s.count({d.x + d.width / 8, y, d.width / 4, h}, text) > 10,
          s.count({d.x + d.width * 7 / 16, y, d.width / 8, h}, text) > 10,
          s.count({d.x + d.width * 5 / 8, y, d.width / 4, h}, text) > 10};
}

// The program's web processes (WebKit's children of it), oldest first.
std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm holds at most 15 bytes.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const pid_t ppid = std::atoi(line.c_str() + close + 4);
    if (ppid == program && comm.rfind("WebKitWebProces", 0) == 0) found.push_back(std::stoi(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

class Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    sites_ = std::make_unique<Sites>();
    if (!sites_->ok()) GTEST_FAIL() << sites_->why();
    sites_->page(sites_->site0(), "/", solid_page(kSite0Colour));
    sites_->page(sites_->site1(), "/", solid_page(kSite1Colour));
  }

  void TearDown() override {
    if (program_) program_->kill_now();
    release_.store(true);
    if (!restore_screen_.empty()) run_command(restore_screen_ + " 2>&1");
  }

  // Starts the program and waits for its window at the default size.
  void start(std::vector<std::string> env = {}) {
    program_ = std::make_unique<Program>(std::move(env));
    id_ = find_main_window(kTitle);
    ASSERT_FALSE(id_.empty()) << "no window titled " << kTitle;
    auto g = window_geometry(id_);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->width, 1728);
    ASSERT_EQ(g->height, 1176);
  }

  Box window() {
    auto g = window_geometry(id_);
    return g ? window_box(*g) : Box{};
  }

  std::string dialog(std::chrono::milliseconds timeout) {
    std::string found;
    wait_for(
        [&] {
          for (const auto& id : find_windows(kTitle))
            if (id != id_) found = id;
          return !found.empty();
        },
        timeout);
    return found;
  }

  // An alert blocks the page's script until it is answered; its one button
  // sits at the bottom in the middle.
  void answer_alert() {
    const std::string alert = dialog(15s);
    ASSERT_FALSE(alert.empty()) << "the update check showed no dialog";
    auto g = window_geometry(alert);
    ASSERT_TRUE(g);
    auto s = Screen::grab();
    ASSERT_TRUE(s);
    const DialogButtons buttons = dialog_buttons(*s, window_box(*g));
    EXPECT_TRUE(buttons.middle && !buttons.left && !buttons.right) << "not an alert's one button";
    click_at(g->x + g->width / 2, g->y + g->height - 15);
    ASSERT_TRUE(wait_for([&] { return dialog(0ms).empty(); }, 5s)) << "the alert stayed";
  }

  // Waits for the intro to show its button at full strength; answers the last
  // screen seen.
  Intro intro_ready(const std::string& artifact) {
    Intro seen;
    const Box w = window();
    const bool ready = wait_for(
        [&] {
          auto s = Screen::grab();
          if (!s) return false;
          auto intro = find_intro(*s, w);
          if (!intro || !intro->button || !intro->button_opaque) return false;
          seen = *intro;
          return true;
        },
        10s);
    EXPECT_TRUE(ready) << "the continue button never showed";
    last_ = Screen::grab(artifact);
    return seen;
  }

  // A real click on the continue button once it takes clicks, then the portal
  // over the stage.
  Box pass_gate(const std::string& artifact) {
    Intro intro = intro_ready(artifact + "-intro");
    if (!intro.button) return {};
    click_continue(intro);
    Box portal;
    EXPECT_TRUE(portal_at(kSite0Colour, [&](const Box& b) { return on_stage(b, window()); }, &portal))
        << "the portal never covered the stage";
    return portal;
  }

  // The button takes clicks from 3.4 s, when its fade-in ends; the page's
  // timer may run a little behind the animation on a busy machine. Once
  // clicked, the title fades out.
  void click_continue(const Intro& intro) {
    usleep(1000000);
    click_at(intro.button->x + intro.button->width / 2, intro.button->y + intro.button->height / 2);
    const Box w = window();
    const bool left = wait_for(
        [&] {
          auto s = Screen::grab();
          return s && s->count(intro.title, cyanish) < 100;
        },
        3s);
    if (!left) Screen::grab(std::string("e2e-ui-failed-gate-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(left) << "the click on continue did not pass the gate, window " << describe(w);
  }

  // Waits until the colour fills a rectangle that `ok` accepts.
  bool portal_at(Rgb colour, const std::function<bool(const Box&)>& ok, Box* where = nullptr,
                 std::chrono::milliseconds timeout = 8s) {
    const bool found = wait_for(
        [&] {
          last_ = Screen::grab();
          if (!last_) return false;
          auto b = solid(*last_, {0, 0, last_->width(), last_->height()}, colour);
          if (where && b) *where = *b;
          return b && ok(*b);
        },
        timeout);
    if (!found) Screen::grab(std::string("e2e-ui-failed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    return found;
  }

  std::string state() { return window_property(id_, "_NET_WM_STATE"); }

  std::size_t requests_to(const std::string& host, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : sites_->https().requests()) {
      std::string h = r.header("Host").value_or("");
      if (auto colon = h.find(':'); colon != std::string::npos) h.resize(colon);
      if (h == host && r.path() == path) ++n;
    }
    return n;
  }

  // Read by a held endpoint handler until the server stops, so it outlives sites_.
  std::atomic<bool> release_{false};
  std::unique_ptr<Sites> sites_;
  std::unique_ptr<Program> program_;
  std::string id_;
  std::optional<Screen> last_;
  // Puts the display's size back after a test changed it.
  std::string restore_screen_;
};

TEST_F(Ui, IntroThenThePortalOverTheStageAtBothSizes) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  // No update: one alert, which holds the page until it is answered.
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  EXPECT_EQ(requests_to(sites_->update_host(), kUpdatePath), 1u);

  // Before the gate the portal stays collapsed: no colour of the portal's page shows.
  {
    auto s = Screen::grab();
    ASSERT_TRUE(s);
    EXPECT_LE(s->count(window(), near(kSite0Colour, 3)), 1);
  }
  const Intro intro = intro_ready("e2e-ui-1728x1176-intro");
  ASSERT_TRUE(last_);
  // The title's neon lettering: letters cyan, symbols purple.
  EXPECT_GT(last_->count(intro.title, cyanish), 1000) << describe(intro.title);
  EXPECT_GT(last_->count(intro.title, purplish), 300) << describe(intro.title);
  // Centred in the window, the button below the title.
  const Box w = window();
  EXPECT_NEAR(intro.title.x + intro.title.width / 2.0, w.x + w.width / 2.0, w.width / 10.0);
  ASSERT_TRUE(intro.button);
  EXPECT_NEAR(intro.button->x + intro.button->width / 2.0, w.x + w.width / 2.0, 3);
  EXPECT_GT(intro.button->y, intro.title.bottom());

  click_continue(intro);
  Box portal;
  ASSERT_TRUE(portal_at(kSite0Colour, [&](const Box& b) { return on_stage(b, w); }, &portal))
      << describe(portal) << " vs window " << describe(w);
  // The gate is gone: the header's brand and clock show above the panel.
  ASSERT_TRUE(wait_for(
      [&] {
        last_ = Screen::grab();
        return last_ && last_->count({w.x, w.y, 700, portal.y - w.y}, cyanish) > 300 &&
               last_->count({w.right() - 300, w.y, 300, 80}, cyanish) > 30;
      },
      4s))
      << "the intro still covers the frame";
  Screen::grab("e2e-ui-1728x1176");
  // The status line sits right above the stage, the page's text in faint purple.
  EXPECT_GT(last_->count({portal.x, portal.y - 22, 600, 22},
                         [](Rgb c) { return c.r > c.g + 15 && c.b > c.g + 30 && c.b > 60; }),
            20)
      << "no status text above the stage";
  // Nothing scrolls: no scroll bar thumb along the right edge.
  EXPECT_LT(last_->count({w.right() - 10, w.y, 10, w.height}, near({157, 108, 255}, 4)), 20);

  // Smaller window: the stage follows, and the portal with it.
  run_command("xdotool windowsize " + id_ + " 1176 864");
  ASSERT_TRUE(wait_for([&] { return window().width == 1176 && window().height == 864; }, 5s));
  const Box small = window();
  EXPECT_TRUE(portal_at(kSite0Colour, [&](const Box& b) { return on_stage(b, small); }, &portal))
      << describe(portal) << " vs window " << describe(small);
  Screen::grab("e2e-ui-1176x864");
  EXPECT_GT(portal.height, 500);
}

TEST_F(Ui, SwitchAndFullScreenMoveThePortal) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  const Box stage = pass_gate("e2e-ui-switch");
  ASSERT_GT(stage.width, 0);
  const Box w = window();

  // The switch button: the first of the three pills in the row above the status line.
  const int row_top = stage.y - 22 - 40, row_bottom = stage.y - 22;
  int border = -1, left = -1, right = -1;
  for (int y = row_top; y < row_bottom && border < 0; ++y) {
    int run = 0;
    for (int x = w.x; x < w.right(); ++x) {
      if (near(kFullCyan, 40)(last_->at(x, y))) {
        if (run++ == 0) left = x;
        if (run >= 60) {
          border = y;
          right = x;
        }
      } else if (border >= 0) {
        break;
      } else {
        run = 0;
      }
    }
  }
  ASSERT_GE(border, 0) << "no pill buttons above the status line";
  const std::size_t before = requests_to(sites_->site1(), "/");
  click_at((left + right) / 2, border + 12);
  EXPECT_TRUE(wait_for([&] { return requests_to(sites_->site1(), "/") > before; }, 8s)) << "site 1 was not asked for";
  Box portal;
  EXPECT_TRUE(portal_at(kSite1Colour, [&](const Box& b) { return on_stage(b, w); }, &portal))
      << "site 1 is not on the stage: " << describe(portal);
  EXPECT_TRUE(program_->wait_stdout("Loaded portal page: https://" + sites_->site1() + "/", 5s));
  Screen::grab("e2e-ui-switched");

  // F11 in the page: the window goes full screen and the portal covers it.
  const auto screen = Screen::grab();
  ASSERT_TRUE(screen);
  const Box whole{0, 0, screen->width(), screen->height()};
  auto covers_screen = [&](const Box& b) {
    return b.x == 0 && b.y == 0 && b.width == whole.width && b.height == whole.height;
  };
  press("F11");
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 5s));
  EXPECT_TRUE(portal_at(kSite1Colour, covers_screen, &portal)) << describe(portal);
  Screen::grab("e2e-ui-fullscreen");
  // Escape in the page restores both.
  press("Escape");
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") == std::string::npos; }, 5s));
  EXPECT_TRUE(wait_for([&] { return window().width == w.width && window().height == w.height; }, 5s));
  EXPECT_TRUE(portal_at(kSite1Colour, [&](const Box& b) { return on_stage(b, window()); }, &portal))
      << describe(portal);

  // The same keys pressed in the portal's page reach the host through its script.
  click_at(portal.x + portal.width / 2, portal.y + portal.height / 2);
  press("F11");
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 5s));
  EXPECT_TRUE(portal_at(kSite1Colour, covers_screen, &portal)) << describe(portal);
  press("Escape");
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") == std::string::npos; }, 5s));
  EXPECT_TRUE(portal_at(kSite1Colour, [&](const Box& b) { return on_stage(b, window()); }, &portal))
      << describe(portal);
}

TEST_F(Ui, AnOfferedUpdateAsksAboveThePortalAndCancelInstallsNothing) {
  // The endpoint answers once the portal is placed, so the question comes
  // while the portal lies over the stage.
  const std::string package = "/parlour/vesks-parlour-3.2.0.zip";
  const std::string description = R"({"version":"3.2.0","notes":"test","platforms":{"windows-x86_64":{"url":"https://)" +
                                  sites_->update_host() + package + R"(","signature":"c2lnbmF0dXJl"}}})";
  sites_->https().route(kUpdatePath, [this, description](const test::RecordedRequest&) {
    for (int i = 0; i < 300 && !release_.load(); ++i) usleep(100000);
    return test::Response::json(description);
  });
  ASSERT_NO_FATAL_FAILURE(start());
  const Box stage = pass_gate("e2e-ui-update");
  ASSERT_GT(stage.width, 0);
  EXPECT_TRUE(dialog(0ms).empty()) << "a dialog before the endpoint answered";
  release_.store(true);

  const std::string question = dialog(15s);
  ASSERT_FALSE(question.empty()) << "no question about the update";
  auto g = window_geometry(question);
  ASSERT_TRUE(g);
  const Box box = window_box(*g);
  // Stacked above the portal: the dialog's face shows, the portal around it.
  ASSERT_TRUE(wait_for(
      [&] {
        last_ = Screen::grab();
        return last_ && last_->count(box, near(kSite0Colour, 3)) == 0 &&
               last_->count({box.x - 40, box.y, 30, box.height}, near(kSite0Colour, 3)) == 30 * box.height;
      },
      5s))
      << "the question is not drawn above the portal: " << describe(box) << " over " << describe(stage);
  Screen::grab("e2e-ui-update-question");
  // A question (Cancel and OK), not an alert.
  const DialogButtons buttons = dialog_buttons(*last_, box);
  ASSERT_TRUE(buttons.left && buttons.right) << "the dialog does not ask";

  // Cancel is the left of its two buttons.
  click_at(box.x + box.width / 4, box.bottom() - 15);
  EXPECT_TRUE(wait_for([&] { return dialog(0ms).empty(); }, 5s)) << "the question stayed";
  // Declined: nothing more in this page load, so no second check and no download.
  usleep(2000000);
  EXPECT_TRUE(dialog(0ms).empty()) << "a dialog followed the refusal";
  EXPECT_EQ(requests_to(sites_->update_host(), kUpdatePath), 1u);
  EXPECT_EQ(requests_to(sites_->update_host(), package), 0u);
  EXPECT_FALSE(program_->wait_exit(0ms).has_value()) << "the program ended";
}

TEST_F(Ui, AKilledWebProcessComesBackWithItsPage) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  ASSERT_GT(pass_gate("e2e-ui-kill").width, 0);
  const std::vector<pid_t> processes = web_processes(program_->pid());
  ASSERT_GE(processes.size(), 2u) << "expected a web process for each view";

  // As a crash or the out-of-memory killer would end them; which view a
  // process served shows in the program's line about it.
  std::vector<std::string> seen;
  for (pid_t pid : processes) {
    const std::size_t lines = program_->stderr_lines().size();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    std::string label;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto all = program_->stderr_lines();
          for (std::size_t i = lines; i < all.size(); ++i)
            for (const char* view : {"main", "portal"})
              if (all[i] == std::string("The web process of webview `") + view + "` crashed; loading its page again.")
                label = view;
          return !label.empty();
        },
        10s))
        << "no line about web process " << pid;
    seen.push_back(label);
    const std::size_t site0_loads = requests_to(sites_->site0(), "/");
    if (label == "main") {
      // The local page starts over: the update check's alert, the intro, the gate.
      ASSERT_NO_FATAL_FAILURE(answer_alert());
      EXPECT_GT(pass_gate("e2e-ui-killed-main").width, 0) << "main did not come back";
    } else {
      EXPECT_TRUE(wait_for([&] { return requests_to(sites_->site0(), "/") > site0_loads; }, 8s))
          << "the portal did not ask for its page again";
      Box portal;
      EXPECT_TRUE(portal_at(kSite0Colour, [&](const Box& b) { return on_stage(b, window()); }, &portal))
          << "the portal's page is not back on the stage: " << describe(portal);
      Screen::grab("e2e-ui-killed-portal");
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "portal"}));
  EXPECT_FALSE(program_->wait_exit(0ms).has_value()) << "the program ended";
}

// The web process of `main` while none has been replaced: main's view is made
// first, so its process is the first WebKit starts, with the lowest of the
// identifiers WebKit numbers its processes by (their first argument). Both
// load the navigation guard, so their modules do not tell them apart.
pid_t main_web_process(pid_t program) {
  pid_t first = -1;
  long lowest = -1;
  for (pid_t pid : web_processes(program)) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string executable, identifier;
    if (!std::getline(cmdline, executable, '\0') || !std::getline(cmdline, identifier, '\0')) continue;
    const long id = std::strtol(identifier.c_str(), nullptr, 10);
    if (lowest < 0 || id < lowest) lowest = id, first = pid;
  }
  return first;
}

// A dialog of a page whose process died answers nothing: it goes with the
// page, and the page that comes back asks its own.
TEST_F(Ui, AnAlertOfAPageWhoseProcessDiedGoesWithIt) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(dialog(15s).empty()) << "the update check showed no dialog";
  const pid_t main_process = main_web_process(program_->pid());
  ASSERT_GT(main_process, 0) << "no web process";
  ASSERT_EQ(::kill(main_process, SIGKILL), 0);
  ASSERT_TRUE(program_->wait_stderr("The web process of webview `main` crashed; loading its page again.", 10s));
  // The new page's update check asks again; give it the time to.
  usleep(3000000);
  std::size_t dialogs = 0;
  for (const auto& id : find_windows(kTitle))
    if (id != id_) ++dialogs;
  EXPECT_EQ(dialogs, 1u) << "dialogs of the dead page stayed";
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  EXPECT_TRUE(dialog(1s).empty()) << "a dialog stayed after the new page's alert was answered";
}

// The keys reach main's page from the start, before any click in the window:
// F11 on the intro, once the update check's alert is answered.
TEST_F(Ui, F11BeforeAnyClickInTheWindowGoesFullScreen) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  usleep(500000);
  press("F11");
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 5s))
      << "F11 on the intro did nothing: " << state();
}

// main's page starts over after its process died, outside full screen as at
// start; the window must not stay in full screen behind it, or the button
// reads "full screen" while it is and the first F11 does nothing.
TEST_F(Ui, MainComingBackAfterItsProcessDiedInFullScreenLeavesFullScreen) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  ASSERT_GT(pass_gate("e2e-ui-kill-full").width, 0);
  press("F11");
  ASSERT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 5s));
  ASSERT_TRUE(portal_at(kSite0Colour, [&](const Box& b) { return b.width >= window().width - 1; }))
      << "the portal does not cover the full-screen window";

  const pid_t main_process = main_web_process(program_->pid());
  ASSERT_GT(main_process, 0) << "no web process";
  ASSERT_EQ(::kill(main_process, SIGKILL), 0);
  ASSERT_TRUE(program_->wait_stderr("The web process of webview `main` crashed; loading its page again.", 10s));
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") == std::string::npos; }, 5s))
      << "the window stayed in full screen under main's new page: " << state();
  ASSERT_GT(pass_gate("e2e-ui-kill-full-back").width, 0);
  // One F11 is full screen again.
  press("F11");
  EXPECT_TRUE(wait_for([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 5s))
      << "F11 did not bring full screen back";
  EXPECT_FALSE(program_->wait_exit(0ms).has_value()) << "the program ended";
}

// Parlour mode follows the window's real full-screen state, whichever road
// took the window in or out: the page's keys, the portal page's keys, the
// window manager, a new window size and a new screen size (xrandr on the
// display). Each time full
// screen ends the frame comes back: the header's cyan brand above the panel
// and the portal on its stage.
TEST_F(Ui, TheFrameComesBackWheneverFullScreenEnds) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  ASSERT_GT(pass_gate("e2e-ui-roads").width, 0);
  auto full = [&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; };
  auto wm = [&](const std::string& action) { run_command("wmctrl -i -r " + id_ + " -b " + action + ",fullscreen"); };
  const auto first = Screen::grab();
  ASSERT_TRUE(first);
  const int screen_width = first->width(), screen_height = first->height();
  auto screen_size = [&](int width, int height) {
    // The display's own size comes back however the test ends.
    restore_screen_ = "xrandr --fb " + std::to_string(screen_width) + "x" + std::to_string(screen_height);
    run_command("xrandr --fb " + std::to_string(width) + "x" + std::to_string(height) + " 2>&1");
  };
  // A smaller screen than the display's, inside the window's minimum size.
  const int small_width = std::min(screen_width, 1920), small_height = std::min(screen_height, 1200);
  ASSERT_NE(run_command("command -v xrandr"), "") << "xrandr is needed to change the screen size";

  // The portal over the whole screen of the moment, the window in full screen.
  auto expect_parlour = [&](const std::string& row) {
    const bool ok = wait_for(
        [&] {
          auto s = Screen::grab();
          if (!s || !full()) return false;
          auto b = solid(*s, {0, 0, s->width(), s->height()}, kSite0Colour);
          return b && b->x == 0 && b->y == 0 && b->width == s->width() && b->height == s->height();
        },
        8s);
    if (!ok) Screen::grab("e2e-ui-failed-parlour");
    EXPECT_TRUE(ok) << row << ": the portal does not cover the full-screen window; state " << state();
    return ok;
  };
  // The frame at the window's `width` x `height`: out of full screen, the
  // brand lit in the header and the portal back on the stage below it.
  auto expect_frame = [&](const std::string& row, int width, int height) {
    Box portal;
    const bool ok = wait_for(
        [&] {
          const Box w = window();
          auto s = Screen::grab();
          if (!s || full() || w.width != width || w.height != height) return false;
          auto b = solid(*s, {0, 0, s->width(), s->height()}, kSite0Colour);
          if (b) portal = *b;
          return b && on_stage(*b, w) && s->count({w.x, w.y, 700, b->y - w.y}, cyanish) > 300;
        },
        10s);
    if (!ok) Screen::grab("e2e-ui-failed-frame");
    EXPECT_TRUE(ok) << row << ": no frame; window " << describe(window()) << ", expected " << width << " x "
                    << height << ", portal " << describe(portal) << ", state " << state();
    return ok;
  };

  struct Road {
    const char* row;
    std::vector<std::function<void()>> in, out;
    int width = 0, height = 0;  // the window's size afterwards; 0: as before
  };
  auto key = [](const char* k) { return [k] { press(k); }; };
  // Lets the window manager's change reach the program before the next step,
  // as a user's next key would come.
  auto pause = [] { usleep(1500000); };
  const std::vector<Road> roads = {
      {"F11, then Escape", {key("F11")}, {key("Escape")}},
      {"F11, then F11 again", {key("F11")}, {key("F11")}},
      {"F11, then the window manager ends full screen", {key("F11")}, {[&] { wm("remove"); }}},
      {"F11, then the window manager, then Escape", {key("F11")}, {[&] { wm("remove"); }, pause, key("Escape")}},
      {"F11, then the window manager, then a resize, then Escape",
       {key("F11")},
       {[&] { wm("remove"); }, pause,
        [&] { run_command("xdotool windowsize " + id_ + " 1300 950"); }, pause, key("Escape")},
       1300, 950},
      {"the window manager starts full screen, Escape ends it", {[&] { wm("add"); }}, {key("Escape")}},
      {"F11 twice in the portal page",
       {[&] {
          const Box w = window();
          click_at(w.x + w.width / 2, w.bottom() - 100);
        },
        key("F11")},
       {key("F11")}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.row);
    const Box before = window();
    for (const auto& step : road.in) step();
    expect_parlour(road.row);
    // Parlour mode settles (main hidden under the portal) before it ends.
    usleep(2000000);
    for (const auto& step : road.out) step();
    expect_frame(road.row, road.width ? road.width : before.width, road.height ? road.height : before.height);
  }

  // A new screen size in full screen: the window follows the screen and the
  // portal the window; then the frame at the window's own size, which keeps
  // when the screen grows back.
  const Box before = window();
  press("F11");
  if (!expect_parlour("F11 before the screen shrinks")) return;
  usleep(2000000);
  screen_size(small_width, small_height);
  ASSERT_TRUE(wait_for([&] { return window().width == small_width && window().height == small_height; }, 5s))
      << "the full-screen window did not follow the screen: " << describe(window());
  if (!expect_parlour("the screen shrinks in full screen")) return;
  usleep(2000000);
  press("Escape");
  if (!expect_frame("Escape on the smaller screen", before.width, before.height)) return;
  screen_size(screen_width, screen_height);
  EXPECT_TRUE(wait_for([&] { auto s = Screen::grab(); return s && s->width() == screen_width; }, 5s));
  expect_frame("the screen grows back", before.width, before.height);
}

// Keeps every core busy while it lives, as a loaded machine would be at start:
// the web process then paints its first frame late.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyCores() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The first dialog comes over the intro, whatever the machine's load: an
// alert holds the page's process until it is answered, so one shown before
// the first frame leaves an unpainted window behind it. The check fails at
// once here, as with an endpoint that cannot be reached: the proxy the
// client is told to use refuses the connection.
TEST_F(Ui, TheFirstDialogComesOverTheIntroOnABusyMachine) {
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    std::optional<Screen> shot;
    Box w, box;
    {
      BusyCores busy;
      ASSERT_NO_FATAL_FAILURE(this->start({"https_proxy=http://127.0.0.1:9"}));
      const std::string alert = dialog(30s);
      ASSERT_FALSE(alert.empty()) << "the update check showed no dialog";
      auto g = window_geometry(alert);
      ASSERT_TRUE(g);
      box = window_box(*g);
      w = window();
      // What the window shows behind the open dialog holds still: the page
      // can paint nothing more until the dialog is answered.
      usleep(1500000);
      shot = Screen::grab("e2e-ui-first-dialog-" + std::to_string(start + 1));
    }
    ASSERT_TRUE(shot);
    // The intro's dark field around the dialog; an unpainted window is the toolkit's grey.
    int dark = 0, all = 0;
    for (int y = w.y; y < w.bottom(); y += 4)
      for (int x = w.x; x < w.right(); x += 4) {
        if (x >= box.x && x < box.right() && y >= box.y && y < box.bottom()) continue;
        const Rgb c = shot->at(x, y);
        ++all;
        if (c.r < 40 && c.g < 40 && c.b < 60) ++dark;
      }
    EXPECT_GT(dark * 10, all * 9) << "behind the dialog " << dark << " of " << all << " sampled pixels are dark";
    click_at(box.x + box.width / 2, box.y + box.height - 15);
    EXPECT_TRUE(wait_for([&] { return dialog(0ms).empty(); }, 5s)) << "the alert stayed";
    program_->kill_now();
    program_->wait_exit(10s);
    program_.reset();
  }
}

// Presses the first button at one point, moves there in small steps as a
// hand would (past the drag threshold at once) and lets go at the other.
void drag(int x0, int y0, int x1, int y1) {
  run_command("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1");
  usleep(200000);
  constexpr int kSteps = 24;
  for (int i = 1; i <= kSteps; ++i) {
    run_command("xdotool mousemove " + std::to_string(x0 + (x1 - x0) * i / kSteps) + " " +
                std::to_string(y0 + (y1 - y0) * i / kSteps));
    usleep(40000);
  }
  usleep(400000);
  run_command("xdotool mouseup 1");
}

// Links of an approved page, dragged out of the portal by hand and dropped on
// the frame's header, or on the portal itself: nothing loads anywhere, no
// host is asked for them, and the frame and the portal stay as they were.
TEST_F(Ui, ALinkDroppedOnTheFrameOrThePortalLoadsNothing) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  const std::string site0 = sites_->site0();
  // Three links, one above the other, filling the page in its own colour
  // (the portal still reads as a solid rectangle); each drag is reported.
  sites_->page(site0, "/", "<!doctype html><html style='background:rgb(255,136,0)'><body style='margin:0'>"
               "<style>a{display:block;height:33.3vh;color:rgb(255,136,0);text-decoration:none}</style>"
               "<a href='https://foreign.example/dropped'>.</a><a href='http://foreign.example/dropped-plain'>.</a>"
               "<a href='https://" + site0 + "/dropped'>.</a><script>"
               "addEventListener('dragstart', e => hostBridge.invoke('portal_diag', {msg: 'drag of ' + "
               "e.target.closest('a').href}));</script></body></html>");
  sites_->page(Sites::kForeignHost, "/dropped", solid_page({0, 0, 255}));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  const Box portal = pass_gate("e2e-ui-drop");
  ASSERT_GT(portal.width, 0);
  const Box w = window();
  auto header_lit = [&] {
    last_ = Screen::grab();
    return last_ && last_->count({w.x, w.y, 700, portal.y - w.y}, cyanish) > 300;
  };
  ASSERT_TRUE(wait_for(header_lit, 4s)) << "no header above the stage";

  struct Case {
    const char* link;
    int third;              // of the portal's height the link fills
    bool onto_header;       // else onto the portal's other end
  };
  const std::string approved = "https://" + site0 + "/dropped";
  const Case cases[] = {{"https://foreign.example/dropped", 0, true},
                        {"http://foreign.example/dropped-plain", 1, true},
                        {approved.c_str(), 2, true},
                        {approved.c_str(), 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.onto_header ? " onto the header" : " onto the portal"));
    const std::size_t lines = program_->stdout_lines().size();
    const int x = portal.x + portal.width / 2, y = portal.y + portal.height * (2 * c.third + 1) / 6;
    if (c.onto_header)
      drag(x, y, w.x + 400, w.y + (portal.y - w.y) / 3);
    else
      drag(x, y, x + 200, portal.y + portal.height / 6);
    // The drag itself happened: the page saw it start.
    bool dragged = false;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto all = program_->stdout_lines();
          for (std::size_t i = lines; i < all.size(); ++i)
            dragged = dragged || all[i] == std::string("[portal-diag] drag of ") + c.link;
          return dragged;
        },
        5s))
        << "the link was never dragged";
    usleep(1500000);
    EXPECT_TRUE(header_lit()) << "the frame is gone";
    Box shown;
    EXPECT_TRUE(portal_at(kSite0Colour, [&](const Box& b) { return on_stage(b, window()); }, &shown))
        << "the portal's page is not on the stage: " << describe(shown);
  }
  Screen::grab("e2e-ui-dropped");
  EXPECT_EQ(requests_to(Sites::kForeignHost, "/dropped"), 0u);
  EXPECT_EQ(requests_to(site0, "/dropped"), 0u);
  EXPECT_TRUE(sites_->http().requests().empty()) << sites_->http().requests().front().target;
  EXPECT_FALSE(program_->wait_exit(0ms).has_value()) << "the program ended";
}

// A portal page that tries a top-level navigation every `gap_ms`, `attempts`
// in all: to approved pages that go on with the count, to a refused host,
// through redirects either way, back in history, a reload, about:blank and a
// data: address. Each address is long, so the output lines about them fill a
// pipe quickly.
std::string chain_page(const std::string& site0, const std::string& site1, Rgb colour, int attempts, int gap_ms) {
  const std::string css = "rgb(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
                          std::to_string(colour.b) + ")";
  return "<!doctype html><html style='background:" + css + "'><body style='margin:0'><script>"
         "let n = +(new URLSearchParams(location.search).get('n') || 0);"
         "const targets = ['https://" + site0 + "/chain', 'https://foreign.example/chain', 'https://" + site0 +
         "/to-foreign', 'https://foreign.example/to-home', 'https://" + site1 + "/chain'];"
         "function next() {"
         "  if (n >= " + std::to_string(attempts) + ") return;"
         "  n++;"
         "  const odd = n % 11;"
         "  if (odd === 7) history.back();"
         "  else if (odd === 8) location.reload();"
         "  else if (odd === 9) location.href = 'about:blank';"
         "  else if (odd === 10) location.href = 'data:text/html,<p>data';"
         "  else location.href = targets[n % targets.length] + '?n=' + n + '&pad=' + 'x'.repeat(2000);"
         "  setTimeout(next, " + std::to_string(gap_ms) + ");"
         "}"
         "setTimeout(next, " + std::to_string(gap_ms) + ");</script></body></html>";
}

std::uint64_t area_hash(const Screen& s, const Box& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = b.y; y < b.bottom(); ++y)
    for (int x = b.x; x < b.right(); ++x) {
      const Rgb c = s.at(x, y);
      h = (h ^ static_cast<std::uint64_t>(c.r << 16 | c.g << 8 | c.b)) * 1099511628211ull;
    }
  return h;
}

// Seen once: during the portal page's rapid navigations the front end's clock
// stopped and clicks did nothing. Reproduced only with a reader that stops
// reading stdout: the window froze for as long as it did.
TEST_F(Ui, RapidPortalNavigationsWithAStalledOutputReaderLeaveTheClockRunning) {
  sites_->https().route(kUpdatePath, test::Response::empty(204));
  const std::string site0 = sites_->site0(), site1 = sites_->site1();
  for (const char* path : {"/", "/chain"}) sites_->page(site0, path, chain_page(site0, site1, kSite0Colour, 55, 150));
  sites_->page(site1, "/chain", chain_page(site0, site1, kSite1Colour, 55, 150));
  sites_->page(Sites::kForeignHost, "/chain", solid_page({0, 0, 255}));
  sites_->https().route("/to-foreign", test::Response::redirect(302, "https://foreign.example/chain"));
  sites_->https().route("/to-home", [site0](const test::RecordedRequest& r) {
    const auto query = r.target.find('?');
    return test::Response::redirect(302, "https://" + site0 + "/chain" +
                                             (query == std::string::npos ? "" : r.target.substr(query)));
  });
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(answer_alert());
  ASSERT_GT(pass_gate("e2e-ui-chain").width, 0);

  program_->hold_stdout(true);
  const std::size_t requests_before = sites_->https().requests().size();
  const Box w = window();
  const Box clock{w.right() - 300, w.y, 300, 80};
  auto last_change = std::chrono::steady_clock::now();
  std::uint64_t last_hash = 0;
  std::chrono::milliseconds longest{0};
  const auto end = last_change + 20s;
  for (auto now = last_change; now < end; now = std::chrono::steady_clock::now()) {
    if (auto s = Screen::grab()) {
      if (const auto h = area_hash(*s, clock); h != last_hash) {
        last_hash = h;
        last_change = now;
      }
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_change));
    }
    usleep(200000);
  }
  const std::size_t requests = sites_->https().requests().size() - requests_before;
  program_->hold_stdout(false);
  if (longest >= 3s) Screen::grab("e2e-ui-failed-chain");
  EXPECT_LT(longest, 3s) << "the clock stood still";
  EXPECT_GT(requests, 20u) << "the portal page stopped navigating";
  // Nothing was lost while the reader stalled: every load's line arrives.
  EXPECT_TRUE(program_->wait_stdout("Loaded portal page: https://" + site1 + "/chain?n=", 10s));
}

}  // namespace
}  // namespace parlour::e2e
