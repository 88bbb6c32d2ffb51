// What the running program costs: CPU time and resident memory of `main`'s
// web process during the intro, over 10 s after the intro gate was passed by
// a real click, and in parlour mode (portal covering `main` in full screen),
// with the portal on a static approved page served on loopback. The floor,
// measured in the same run, is a bare WebKitGTK view on an empty page.
//
// Each scenario is a child process of its own (the rendering mode is chosen
// once per process): the chosen rendering mode, each mode forced through the
// shell's override variable, and the chosen mode with the specified effects
// (the background particles, `neonBreath`, `borderBreath`) switched off here
// in the bench: all three, and all but one, which gives each effect's share.
// After the gate it also counts the page's animation frames while the CPU is
// measured, and times a command's round trip from the running page through
// the host bridge. The child answers "key value" lines through descriptor 3.
//
// Then the look: the page's frames at fixed times of a virtual clock (every
// animation paused at the same moment, the clock's text fixed), taken from the
// screen at the program window's size, today's front end beside the unchanged
// one (the files kept in look-reference/ over the rest of today's), and the
// largest difference printed.
// Runs under scripts/netns-run (the approved host on 127.0.0.1:443).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gate.hpp"
#include "harness.hpp"
#include "program.hpp"
#include "shell/gtk/gl_renderer.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "sites.hpp"
#include "snapshot.hpp"
#include "virtual_clock.hpp"

extern char** environ;

namespace {

using parlour::shell::gtk::GtkShellApp;
using parlour::shell::gtk::GtkShellWebView;
using parlour::shell::gtk::GtkShellWindow;

constexpr double kCpuGoal = 0.5;
constexpr double kParlourGoal = 0.15;
constexpr double kRssGoalMb = 250;
constexpr double kFpsGoal = 50;
constexpr double kFrameGoalMs = 20;
constexpr double kTripGoalMs = 10;
// A channel of a frame may differ by this much from the unchanged front end
// (rounding in blurs) and still look the same.
constexpr int kLookTolerance = 12;
constexpr int kReportFd = 3;
constexpr int kMeasureMs = 10000;
constexpr int kIntroMeasureMs = 5000;
constexpr int kChildTimeoutMs = 180000;
constexpr const char* kProfileVar = "RUNTIME_BENCH_PROFILE";

const char* const kStaticPage =
    "<!doctype html><title>static</title><body style=\"background:#101018;color:#ddd\"><p>A static approved "
    "page.</p></body>";

// ---- child side ----------------------------------------------------------

std::string out_lines;

void report(const std::string& key, double value) {
  char line[128];
  std::snprintf(line, sizeof line, "%s %.4f\n", key.c_str(), value);
  out_lines += line;
}

[[noreturn]] void finish(int code) {
  const char* p = out_lines.data();
  std::size_t left = out_lines.size();
  while (left > 0) {
    const ssize_t n = write(kReportFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "runtime_bench: %s\n", why.c_str());
  report("failed", 1);
  finish(1);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fields of /proc/PID/stat from the state (3rd) on; empty once the process is gone.
std::vector<unsigned long long> stat_numbers(pid_t pid, int last) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return {};
  std::istringstream rest(stat.substr(close_paren + 2));
  std::vector<unsigned long long> out(static_cast<std::size_t>(last) + 1, 0);
  std::string field;
  for (int i = 3; i <= last && rest >> field; ++i) out[static_cast<std::size_t>(i)] = std::strtoull(field.c_str(), nullptr, 10);
  return out;
}

// utime + stime of a process (all its threads), in seconds.
double cpu_seconds(pid_t pid) {
  const auto f = stat_numbers(pid, 15);
  if (f.empty()) return -1;
  return static_cast<double>(f[14] + f[15]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Minor page faults of a process so far: the web process takes one for each
// page of fresh shared memory it paints an update into.
double minor_faults(pid_t pid) {
  const auto f = stat_numbers(pid, 10);
  return f.empty() ? -1 : static_cast<double>(f[10]);
}

double rss_mb(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

// WebKit's web processes started by this process.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto open_paren = stat.find('(');
    const auto close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos) continue;
    const std::string comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    std::istringstream rest(stat.substr(close_paren + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && comm.rfind("WebKitWebProces", 0) == 0) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

std::string eval(WebKitWebView* view, const std::string& body) {
  auto r = parlour::testing::eval_json(view, body, 30000);
  if (!r.ok()) fail("script failed: " + r.error().text);
  return *r;
}

// The web process that runs `view`'s page: the one whose CPU time grows while
// the page spins for a moment.
pid_t process_of(WebKitWebView* view) {
  const std::vector<pid_t> candidates = web_processes();
  std::vector<double> before;
  for (pid_t p : candidates) before.push_back(cpu_seconds(p));
  eval(view, "const t = performance.now(); while (performance.now() - t < 600) {} return 1;");
  pid_t best = -1;
  double most = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double grew = cpu_seconds(candidates[i]) - before[i];
    if (grew > most) {
      most = grew;
      best = candidates[i];
    }
  }
  if (best < 0 || most < 0.3) fail("cannot tell main's web process");
  return best;
}

// Cores used by `pid` over `ms` of running the main loop.
double measure_cores(pid_t pid, int ms) {
  const double c0 = cpu_seconds(pid);
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  parlour::testing::pump(ms);
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (c0 < 0 || cpu_seconds(pid) < 0) fail("main's web process ended while measured");
  const double wall = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
  return (cpu_seconds(pid) - c0) / wall;
}

// Main's repaints while its CPU time is measured. The engine paints a list
// of rectangles an update, or their bounding box once there are many: a
// draw whose rectangles cover most of the view repainted it whole.
struct Repaints {
  bool counting = false;
  long draws = 0;
  long whole = 0;
};

gboolean count_repaint(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* r = static_cast<Repaints*>(data);
  if (!r->counting) return FALSE;
  double area = 0;
  for (const cairo_rectangle_t& rect : parlour::testing::clip_rectangles(cr)) area += rect.width * rect.height;
  const double view = static_cast<double>(gtk_widget_get_allocated_width(widget)) * gtk_widget_get_allocated_height(widget);
  ++r->draws;
  if (area >= 0.9 * view) ++r->whole;
  return FALSE;
}

void xdotool(const std::string& args) {
  if (std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) != 0) fail("xdotool " + args + " failed");
}

void wait_page(WebKitWebView* view, const std::string& expression, const std::string& what, int timeout_ms = 20000) {
  if (!parlour::bench::wait_page(view, expression, timeout_ms)) fail("timed out waiting for " + what);
}

// Switches specified effects off ("particles,neonBreath"), in this bench
// only, from the start of the document: the background particle canvas gets
// no drawing context (so its loop never starts), and a running animation of
// a named keyframes rule is cancelled whenever one appears.
std::string effects_off_script(const std::string& effects) {
  std::string script;
  std::string names;
  std::stringstream list(effects);
  for (std::string effect; std::getline(list, effect, ',');) {
    if (effect == "particles")
      script += "(() => { const get = HTMLCanvasElement.prototype.getContext;"
                "HTMLCanvasElement.prototype.getContext = function (...a) {"
                "  return this.id === 'bgParticles' ? null : get.apply(this, a); }; })();";
    else
      names += (names.empty() ? "'" : ", '") + effect + "'";
  }
  if (!names.empty())
    script += "(() => { const names = new Set([" + names + "]); const stop = () => {"
              "  for (const a of document.getAnimations()) if (names.has(a.animationName)) a.cancel(); };"
              "setInterval(stop, 200); document.addEventListener('DOMContentLoaded', stop); })();";
  return script;
}

int app_child(const std::string& effect, bool intro, bool parlour) {
  using namespace parlour;
  if (!testing::init_gtk()) fail("needs a display");
  e2e::Sites sites;
  if (!sites.ok()) fail(sites.why());
  sites.page(sites.site0(), "/", kStaticPage);
  auto context = context::build_app_context(context::generated_asset_table());
  if (!context.ok()) fail(context.error().text);
  auto made = testing::make_shell_app(std::move(context).value());
  if (!made.ok()) fail(made.error().text);
  GtkShellApp* app = *made;
  report("composited", app->rendering_mode() == parlour::shell::RenderingMode::Composited ? 1 : 0);
  auto* main_view = static_cast<GtkShellWebView*>(app->webview("main"));
  auto* portal_view = static_cast<GtkShellWebView*>(app->webview("portal"));
  // Informative, for telling costs apart: a style sheet added to main's page.
  if (const char* css = std::getenv("RUNTIME_BENCH_CSS")) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(main_view->view()), sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  // Informative too: RUNTIME_BENCH_SEED=N gives the page one seeded random
  // stream, so that runs told apart by a style sheet place the particles alike.
  if (const char* seed = std::getenv("RUNTIME_BENCH_SEED")) {
    const std::string source = "(() => { let s = " + std::to_string(std::strtoul(seed, nullptr, 10)) +
                               " >>> 0; Math.random = () => { s = (s + 0x6d2b79f5) >>> 0; let t = s;"
                               " t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61);"
                               " return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main_view->view()), script);
    webkit_user_script_unref(script);
    webkit_web_view_reload(main_view->view());
    testing::pump(200);
  }
  if (!effect.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        effects_off_script(effect).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main_view->view()), script);
    webkit_user_script_unref(script);
    webkit_web_view_reload(main_view->view());
    testing::pump(200);
  }
  if (!testing::wait_loaded(main_view->view(), "app://localhost/") ||
      !testing::wait_loaded(portal_view->view(), "https://" + sites.site0() + "/"))
    fail("the pages did not load");
  // The page's own start (its update check and the alert after it) settles.
  testing::pump(1000);
  const pid_t pid = process_of(main_view->view());

  wait_page(main_view->view(), "document.querySelector('#introContinue.ready')", "the continue button");
  if (intro) report("intro_cores", measure_cores(pid, kIntroMeasureMs));

  if (!bench::pass_gate(main_view->widget(), main_view->view())) fail("the click did not pass the gate");
  // The portal is placed on the stage, and what follows the gate settles.
  if (!testing::wait_until([&] { return portal_view->pixel_bounds().width > 100; }, 5000))
    fail("the portal was not placed");
  testing::pump(1000);
  // The page's own animation frames, counted while its CPU time is measured.
  eval(main_view->view(),
       "window.__benchFrames = []; const f = (t) => { if (window.__benchFrames) { window.__benchFrames.push(t);"
       " requestAnimationFrame(f); } }; requestAnimationFrame(f); return 1;");
  Repaints repaints;
  const gulong draw_handler = g_signal_connect(main_view->view(), "draw", G_CALLBACK(count_repaint), &repaints);
  const double faults_before = minor_faults(pid);
  repaints.counting = true;
  report("gate_cores", measure_cores(pid, kMeasureMs));
  repaints.counting = false;
  g_signal_handler_disconnect(main_view->view(), draw_handler);
  report("gate_faults_per_s", (minor_faults(pid) - faults_before) / (kMeasureMs / 1000.0));
  report("gate_draws_per_s", static_cast<double>(repaints.draws) / (kMeasureMs / 1000.0));
  report("gate_whole_per_s", static_cast<double>(repaints.whole) / (kMeasureMs / 1000.0));
  const std::string frames = eval(main_view->view(),
                                  "const t = window.__benchFrames; window.__benchFrames = null;"
                                  "const d = []; for (let i = 1; i < t.length; i++) d.push(t[i] - t[i - 1]);"
                                  "d.sort((a, b) => a - b);"
                                  "return [(t.length - 1) / ((t[t.length - 1] - t[0]) / 1000), d[d.length >> 1]];");
  double fps = 0, frame_p50 = 0;
  if (std::sscanf(frames.c_str(), "[%lf,%lf]", &fps, &frame_p50) != 2) fail("no animation frames: " + frames);
  report("gate_fps", fps);
  report("gate_frame_p50_ms", frame_p50);
  report("gate_rss_mb", rss_mb(pid));
  {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(static_cast<GtkShellWindow&>(main_view->window()).widget()), &width, &height);
    report("window_width", width);
    report("window_height", height);
  }
  // A command's round trip from the running page, through the host bridge,
  // as the page's controls make it: one at a time, a little apart.
  const std::string trips = eval(main_view->view(),
                                 "const d = []; for (let i = 0; i < 40; i++) { const s = performance.now();"
                                 " await window.hostBridge.invoke('portal_get_status'); d.push(performance.now() - s);"
                                 " await new Promise((r) => setTimeout(r, 30)); }"
                                 "d.sort((a, b) => a - b); return [d[20], d[36]];");
  double trip_p50 = 0, trip_p90 = 0;
  if (std::sscanf(trips.c_str(), "[%lf,%lf]", &trip_p50, &trip_p90) != 2) fail("no round trips: " + trips);
  report("gate_trip_p50_ms", trip_p50);
  report("gate_trip_p90_ms", trip_p90);
  // --profile FILE: 5 s of perf samples of main's web process after the gate.
  if (const char* file = std::getenv(kProfileVar)) {
    const std::string command = "perf record -q -F 499 -g -p " + std::to_string(pid) + " -o '" + file +
                                "' -- sleep 5 >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0) fail("perf record failed");
    testing::pump(6500);
  }

  if (parlour) {
    xdotool("key F11");
    auto& window = static_cast<GtkShellWindow&>(main_view->window());
    if (!testing::wait_until([&] { return window.is_fullscreen().ok() && *window.is_fullscreen(); }, 5000))
      fail("F11 did not make the window full screen");
    wait_page(main_view->view(), "document.body.classList.contains('parlour-fullscreen')", "parlour mode", 5000);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window.widget()), &width, &height);
    // The portal covers the whole window once the page has placed it.
    if (!testing::wait_until(
            [&] {
              const auto& b = portal_view->pixel_bounds();
              return b.x <= 0 && b.y <= 0 && b.width >= width && b.height >= height;
            },
            5000))
      fail("the portal does not cover main in parlour mode");
    testing::pump(1500);
    report("parlour_cores", measure_cores(pid, kMeasureMs));
    report("parlour_rss_mb", rss_mb(pid));
  }
  finish(0);
}

// The floor: a bare view on an empty page, in the mode the shell chooses.
int bare_child() {
  if (!parlour::testing::init_gtk()) fail("needs a display");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      parlour::shell::gtk::choose_rendering_mode() == parlour::shell::RenderingMode::Composited
          ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>bare</p>", "about:blank");
  gtk_widget_show_all(window);
  if (!parlour::testing::wait_loaded(WEBKIT_WEB_VIEW(view))) fail("the bare page did not load");
  parlour::testing::pump(1000);
  const pid_t pid = process_of(WEBKIT_WEB_VIEW(view));
  report("gate_cores", measure_cores(pid, kIntroMeasureMs));
  report("gate_rss_mb", rss_mb(pid));
  finish(0);
}

// ---- the look, compared with the unchanged front end --------------------

// The view painted whole (WebKit's own snapshot), as raw RGB. The window
// holds what its last repaints left, and the engine's smoothing of a box's
// translucent corner differs with the rectangle it repaints there: frames of
// one page taken from the window differ by up to 13/255 at such pixels.
std::vector<unsigned char> capture(WebKitWebView* view, int width, int height) {
  std::vector<unsigned char> out;
  cairo_surface_t* shot = parlour::testing::snapshot_surface(view);
  if (!shot) return out;
  if (cairo_image_surface_get_format(shot) == CAIRO_FORMAT_ARGB32 && cairo_image_surface_get_width(shot) >= width &&
      cairo_image_surface_get_height(shot) >= height) {
    const unsigned char* src = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint32_t argb = 0;
        std::memcpy(&argb, src + y * stride + x * 4, sizeof argb);
        // The page is opaque: premultiplied or not, the channels are the colour.
        out.push_back(static_cast<unsigned char>(argb >> 16));
        out.push_back(static_cast<unsigned char>(argb >> 8));
        out.push_back(static_cast<unsigned char>(argb));
      }
  }
  cairo_surface_destroy(shot);
  return out;
}

// The frames after the gate (50 ms each on the virtual clock): the click at
// 3.6 s, the intro gone at 4.9 s, then every 250 ms over one whole breath in
// both directions (4 s), and two later moments.
const std::vector<int> kLookFrames = {99, 104, 109, 114, 119, 124, 129, 134, 139, 144, 149, 154, 159, 164, 169,
                                      174, 179, 240, 400};

// Loads `dir`/index.html in a bare view of the chosen mode, at the program
// window's size, steps its virtual clock through the gate and writes each of
// the frames above to `out` (raw RGB, one after another).
int look_child(const std::string& dir, int width, int height, const std::string& out) {
  using namespace parlour;
  if (!testing::init_gtk()) fail("needs a display");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* clock = webkit_user_script_new(testing::kVirtualClock, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, clock);
  webkit_user_script_unref(clock);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view), shell::gtk::choose_rendering_mode() == shell::RenderingMode::Composited
                                              ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                              : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gchar* uri = g_filename_to_uri((dir + "/index.html").c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  if (!testing::wait_loaded(view)) fail("the page did not load from " + dir);
  if (!testing::wait_until([&] {
        auto r = testing::eval_json(view, "return [innerWidth, innerHeight, document.readyState, typeof __look].join();");
        return r.ok() && *r == "\"" + std::to_string(width) + "," + std::to_string(height) + ",complete,object\"";
      }, 20000))
    fail("the page did not take the window's size");
  eval(view, "__look.hold(); __look.advanceTo(72); document.getElementById('introContinue').click(); __look.hold();"
             "return 1;");
  std::ofstream file(out, std::ios::binary);
  for (const int frame : kLookFrames) {
    eval(view, "__look.advanceTo(" + std::to_string(frame) + "); return __look.painted();");
    // The held page no longer changes: take the frame once two snapshots agree.
    std::vector<unsigned char> image = capture(view, width, height);
    for (int tries = 0; tries < 20; ++tries) {
      testing::pump(150);
      std::vector<unsigned char> again = capture(view, width, height);
      const bool settled = again == image;
      image = std::move(again);
      if (settled) break;
    }
    if (image.empty()) fail("no screenshot");
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  if (!file) fail("cannot write " + out);
  report("look_frames", static_cast<double>(kLookFrames.size()));
  finish(0);
}

// ---- parent side ---------------------------------------------------------

struct Scenario {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value added to the child's environment
  std::map<std::string, double> got;
};

void end_group(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(-pid, &status, 0) > 0 || errno == EINTR) {
  }
}

bool run(Scenario& s) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> argv_text = {"/proc/self/exe"};
  for (const auto& a : s.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& e : s.env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int n = poll(&p, 1, kChildTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const ssize_t r = read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  close(fds[0]);
  end_group(pid);
  std::istringstream lines(text);
  std::string key;
  double value = 0;
  while (lines >> key >> value) s.got[key] = value;
  if (s.got.count("failed") || s.got.empty()) {
    std::printf("runtime_bench: scenario \"%s\" failed\n", s.name.c_str());
    return false;
  }
  return true;
}

struct Look {
  bool ok = false;
  int largest = 0;
  double mean = 0;
  long pixels = 0;
  std::string where;  // the frames and places of the pixels off
};

std::string load_average() {
  std::string text = read_text("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// The frames of the unchanged front end (the files kept in the bench's
// reference folder over the rest of today's front end) beside today's.
Look compare_look(int width, int height) {
  Look look;
  char folder[] = "/tmp/runtime-bench-look-XXXXXX";
  if (!mkdtemp(folder)) return look;
  const std::string dir = folder;
  const std::string copy = "cp '" PARLOUR_BENCH_FRONTEND_DIR "'/* '" + dir + "/' && mkdir '" + dir +
                           "/reference' && cp '" PARLOUR_BENCH_FRONTEND_DIR "'/* '" + dir +
                           "/reference/' && cp '" PARLOUR_BENCH_LOOK_REFERENCE_DIR "'/* '" + dir + "/reference/'";
  std::vector<std::vector<unsigned char>> frames;
  if (std::system(copy.c_str()) == 0) {
    for (const std::string& which : {std::string("reference"), std::string(".")}) {
      const std::string frames_file = dir + "/" + (which == "." ? "today" : which) + ".rgb";
      Scenario s{"look of " + which, {"--child-look", dir + "/" + which, std::to_string(width), std::to_string(height),
                 frames_file}, {}, {}};
      if (!run(s)) break;
      std::ifstream in(frames_file, std::ios::binary);
      frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // RUNTIME_BENCH_KEEP_LOOK keeps the frames (raw RGB) for a look at them.
  if (std::getenv("RUNTIME_BENCH_KEEP_LOOK"))
    std::printf("runtime_bench: the frames are in %s (reference.rgb and today.rgb)\n", dir.c_str());
  else if (std::system(("rm -rf '" + dir + "'").c_str()) != 0)
    std::printf("runtime_bench: cannot remove %s\n", dir.c_str());
  if (frames.size() != 2 || frames[0].size() != frames[1].size() || frames[0].empty()) {
    std::printf("runtime_bench: the look comparison failed\n");
    return look;
  }
  double sum = 0;
  for (std::size_t i = 0; i < frames[0].size(); i += 3) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int d = std::abs(static_cast<int>(frames[0][i + c]) - static_cast<int>(frames[1][i + c]));
      worst = std::max(worst, d);
      sum += d;
    }
    look.largest = std::max(look.largest, worst);
    if (worst > kLookTolerance && ++look.pixels <= 12) {
      const std::size_t pixel = i / 3, per_frame = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      look.where += " frame " + std::to_string(kLookFrames[pixel / per_frame]) + " at " +
                    std::to_string(pixel % per_frame % static_cast<std::size_t>(width)) + "," +
                    std::to_string(pixel % per_frame / static_cast<std::size_t>(width)) + " by " +
                    std::to_string(worst) + ";";
    }
  }
  look.mean = sum / static_cast<double>(frames[0].size());
  look.ok = true;
  return look;
}

const char* verdict(bool met) { return met ? "met" : "missed"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    const std::string effect = argc >= 3 ? argv[2] : "";
    const bool intro = argc >= 4 && std::strcmp(argv[3], "intro") == 0;
    const bool parlour = argc >= 5 && std::strcmp(argv[4], "parlour") == 0;
    return app_child(effect == "-" ? "" : effect, intro, parlour);
  }
  if (argc == 6 && std::strcmp(argv[1], "--child-look") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    return look_child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--child-bare") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    return bare_child();
  }
  if (!std::getenv("DISPLAY")) {
    std::printf("runtime_bench: needs a display\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The scenarios' browsing data stays in the caller's throwaway folders.

  // Informative: a perf profile of main's web process after the gate, in the
  // chosen mode, instead of the figures.
  if (argc == 3 && std::strcmp(argv[1], "--profile") == 0) {
    Scenario profiled{"profiled", {"--child", "-", "-", "-"}, {std::string(kProfileVar) + "=" + argv[2]}, {}};
    if (!run(profiled)) return 1;
    std::printf("runtime_bench: after the gate %.2f cores; profile of 5 s in %s (perf report -i %s)\n",
                profiled.got.at("gate_cores"), argv[2], argv[2]);
    return 0;
  }

  // --quick: the floor and the chosen mode only (and the look), for trying a change.
  const bool quick = argc == 2 && std::strcmp(argv[1], "--quick") == 0;
  std::vector<Scenario> scenarios = {
      {"floor", {"--child-bare"}, {}, {}},
      {"chosen", {"--child", "-", "intro", "parlour"}, {}, {}},
      {"composited", {"--child", "-", "intro", "-"}, {"PARLOUR_COMPOSITING=on"}, {}},
      {"non-composited", {"--child", "-", "intro", "-"}, {"PARLOUR_COMPOSITING=off"}, {}},
      {"all three effects off", {"--child", "particles,neonBreath,borderBreath", "-", "-"}, {}, {}},
      {"only particles", {"--child", "neonBreath,borderBreath", "-", "-"}, {}, {}},
      {"only neonBreath", {"--child", "particles,borderBreath", "-", "-"}, {}, {}},
      {"only borderBreath", {"--child", "particles,neonBreath", "-", "-"}, {}, {}},
  };
  if (quick) scenarios.resize(2);
  // A scenario whose web process ended (WebKit's own failure) runs once more.
  for (Scenario& s : scenarios)
    if (!run(s) && (s.got.clear(), !run(s))) return 1;
  const Look look = compare_look(static_cast<int>(scenarios[1].got.at("window_width")),
                                 static_cast<int>(scenarios[1].got.at("window_height")));
  if (!look.ok) return 1;

  const auto& floor = scenarios[0].got;
  const auto& chosen = scenarios[1].got;
  const char* chosen_name = parlour::shell::rendering_mode_name(
      chosen.at("composited") > 0 ? parlour::shell::RenderingMode::Composited
                                  : parlour::shell::RenderingMode::NonComposited);
  std::printf("runtime_bench: the shell chose %s rendering here\n", chosen_name);
  std::printf("runtime_bench: main's web process, cores over %d s (intro over %d s), resident MB after the gate\n",
              kMeasureMs / 1000, kIntroMeasureMs / 1000);
  std::printf("runtime_bench:   %-32s %5.2f cores, %6.1f MB\n", "floor: bare view, empty page", floor.at("gate_cores"),
              floor.at("gate_rss_mb"));
  for (std::size_t i = 1; i < (quick ? 2 : 4); ++i) {
    const auto& g = scenarios[i].got;
    std::printf("runtime_bench:   %-32s intro %5.2f, after the gate %5.2f cores, %6.1f MB, %4.1f fps (frame p50 "
                "%.1f ms), round trip p50 %.1f ms (p90 %.1f)\n",
                (scenarios[i].name + " mode:").c_str(), g.at("intro_cores"), g.at("gate_cores"), g.at("gate_rss_mb"),
                g.at("gate_fps"), g.at("gate_frame_p50_ms"), g.at("gate_trip_p50_ms"), g.at("gate_trip_p90_ms"));
    std::printf("runtime_bench:   %-32s after the gate %.1f repaints a second, %.1f of them of the whole view; "
                "%.0f page faults a second\n",
                "", g.at("gate_draws_per_s"), g.at("gate_whole_per_s"), g.at("gate_faults_per_s"));
  }
  // Each effect's share: what it costs alone over the page with none of them.
  for (std::size_t i = 4; i < scenarios.size(); ++i) {
    const auto& none = scenarios[4].got;
    const auto& g = scenarios[i].got;
    if (i == 4)
      std::printf("runtime_bench:   %-32s after the gate %5.2f cores, %6.1f MB, %4.1f fps (the three effects together "
                  "%+.2f cores)\n",
                  "chosen mode, effects off:", none.at("gate_cores"), none.at("gate_rss_mb"), none.at("gate_fps"),
                  chosen.at("gate_cores") - none.at("gate_cores"));
    else
      std::printf("runtime_bench:   %-32s after the gate %5.2f cores (the effect alone %+.2f cores), %6.1f MB, %4.1f "
                  "fps\n",
                  ("chosen mode, " + scenarios[i].name + ":").c_str(), g.at("gate_cores"),
                  g.at("gate_cores") - none.at("gate_cores"), g.at("gate_rss_mb"), g.at("gate_fps"));
  }
  const double cores = chosen.at("gate_cores");
  const double parlour = chosen.at("parlour_cores");
  const double rss = chosen.at("gate_rss_mb");
  std::printf("runtime_bench: main's web process after the gate, chosen mode = %.2f cores, floor %.2f (goal <= %.2f: %s)\n",
              cores, floor.at("gate_cores"), kCpuGoal, verdict(cores <= kCpuGoal));
  std::printf("runtime_bench: main's web process in parlour mode = %.2f cores, floor %.2f (goal <= %.2f: %s)\n",
              parlour, floor.at("gate_cores"), kParlourGoal, verdict(parlour <= kParlourGoal));
  std::printf("runtime_bench: main's web process resident after the gate = %.0f MB, floor %.0f MB (goal <= %.0f MB: %s)\n",
              rss, floor.at("gate_rss_mb"), kRssGoalMb, verdict(rss <= kRssGoalMb));
  const double fps = chosen.at("gate_fps");
  const double frame = chosen.at("gate_frame_p50_ms");
  const double trip = chosen.at("gate_trip_p50_ms");
  std::printf("runtime_bench: main's page after the gate = %.1f fps, frame p50 %.1f ms (goal >= %.0f fps, p50 <= %.0f ms: "
              "%s)\n",
              fps, frame, kFpsGoal, kFrameGoalMs, verdict(fps >= kFpsGoal && frame <= kFrameGoalMs));
  std::printf("runtime_bench: a command's round trip from the running page, p50 = %.1f ms (goal <= %.0f ms: %s)\n", trip,
              kTripGoalMs, verdict(trip <= kTripGoalMs));
  std::printf("runtime_bench: the look against the unchanged front end, %zu frames after the gate: largest channel "
              "difference %d/255, mean %.3f/255, %ld pixels off by more than %d (goal: none: %s)\n",
              kLookFrames.size(), look.largest, look.mean, look.pixels, kLookTolerance, verdict(look.pixels == 0));
  if (look.pixels > 0) std::printf("runtime_bench:   off:%s\n", look.where.c_str());
  std::printf("runtime_bench: load average at the end %s\n", load_average().c_str());
  return 0;
}
