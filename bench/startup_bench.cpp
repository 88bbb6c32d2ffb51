// Start-up to first paint of `main`, against a bare WebKitGTK window loading
// an empty page, both measured in the same run.
//
// The bench spawns itself in child modes, in an order that rotates from round
// to round, and takes the parent's clock right before posix_spawn as the
// process start. The child answers, through a pipe, the monotonic time of the
// first frame its window painted after the view finished loading. The
// program's mode is the program's own entry (main.cpp) with the shell's run
// operation wrapped so the setup step also watches the `main` view; the rest
// is the real start-up. A third, informative mode loads the program's front
// end from its files in a bare window, which tells the page's cost from the
// shell's. `--trace` prints every child's milestones.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shell/gtk/gl_renderer.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/run_app.hpp"
#include "startup/window_setup.hpp"
#include "update_commands/commands.hpp"
#include "update_commands/plugin.hpp"
#include "updater/process_record.hpp"

extern char** environ;

namespace {

constexpr double kGoal = 1.2;
constexpr int kDefaultRuns = 10;
// The child answers on this descriptor.
constexpr int kReportFd = 3;
constexpr int kChildTimeoutMs = 60000;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The program's own front end as files, for the informative third mode.
std::string page_uri() {
#ifdef PARLOUR_BENCH_FRONTEND_DIR
  const std::string index = std::string(PARLOUR_BENCH_FRONTEND_DIR) + "/index.html";
  if (access(index.c_str(), R_OK) == 0) {
    gchar* uri = g_filename_to_uri(index.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
  }
#endif
  return "";
}

// ---- child side ----------------------------------------------------------

// With --trace the parent passes its start time; children then print their
// milestones to standard error, in milliseconds since the spawn.
std::int64_t trace_start = -1;

void trace(const char* what) {
  if (trace_start < 0) return;
  std::fprintf(stderr, "startup_bench: [%d] %8.1f ms  %s\n", static_cast<int>(getpid()),
               static_cast<double>(now_ns() - trace_start) / 1e6, what);
}

[[noreturn]] void report_and_exit(std::int64_t t = now_ns()) {
  const char* p = reinterpret_cast<const char*>(&t);
  std::size_t left = sizeof t;
  while (left > 0) {
    const ssize_t n = write(kReportFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(0);
}

void on_after_paint(GdkFrameClock*, gpointer) {
  trace("first paint after the load");
  report_and_exit();
}

void watch_frames(GtkWidget* widget) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) {
    std::fprintf(stderr, "startup_bench: the view has no frame clock\n");
    _exit(4);
  }
  g_signal_connect(clock, "after-paint", G_CALLBACK(&on_after_paint), nullptr);
}

// Trace only: the first frames the window paints, whatever the page's state.
void trace_early_paints(GtkWidget* widget) {
  if (trace_start < 0) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return;
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                     static int count = 0;
                     if (count++ < 3) trace("a frame painted");
                   }),
                   nullptr);
}

// On load FINISHED, the next frame the window paints is the first paint.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"load started", "load redirected", "load committed", "load finished"};
  trace(names[event]);
  if (event == WEBKIT_LOAD_FINISHED) watch_frames(GTK_WIDGET(view));
}

void watch_first_paint(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

constexpr const char* kModeVar = "STARTUP_BENCH_COMPOSITING";

// Answers 1 when the shell would composite on this machine, else 0.
int mode_child() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  report_and_exit(parlour::shell::gtk::choose_rendering_mode() == parlour::shell::RenderingMode::Composited ? 1 : 0);
}

int bare_child(const char* uri) {
  trace("main");
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  trace("gtk initialised");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), parlour::startup::kWindowInnerSize.width,
                              parlour::startup::kWindowInnerSize.height);
  GtkWidget* view = webkit_web_view_new();
  // The rendering mode the program chose here, told by the parent.
  const char* composited = std::getenv(kModeVar);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   composited && std::strcmp(composited, "1") == 0
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  watch_first_paint(WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  trace("window shown");
  trace_early_paints(window);
  gtk_main();
  return 5;
}

// main.cpp of the program, with the shell's run operation wrapped.
int app_child(int argc, char** argv) {
  using namespace parlour;
  trace("main");
  updater::record_process_args(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  unsetenv("SSLKEYLOGFILE");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0) return startup::kStartupFailureExit;
  update::register_update_commands();
  startup::StartupSeams seams;
  if (trace_start >= 0) {
    seams.build_context = [](context::AssetTable assets) {
      trace("building the context");
      auto r = context::build_app_context(std::move(assets));
      trace("context built");
      return r;
    };
  }
  seams.run = [](shell::Builder builder, context::AppContext context) {
    shell::SetupStep setup = std::move(builder.setup);
    builder.setup = [setup](shell::App& app) -> Result<void> {
      trace("setup step");
      auto r = setup(app);
      trace("setup step done");
      if (r) {
        auto* main_view = dynamic_cast<shell::gtk::GtkShellWebView*>(app.webview("main"));
        if (!main_view) return Error{"no web view `main`"};
        watch_first_paint(main_view->view());
        trace_early_paints(main_view->widget());
      }
      return r;
    };
    return shell::gtk::run(std::move(builder), std::move(context));
  };
  seams.plugins.push_back(update::updater_plugin());
  startup::run_app(seams);
}

// ---- parent side ---------------------------------------------------------

struct Sample {
  bool ok = false;
  double ms = 0;
};

// Ends the child's process group (the child and the WebKit processes it
// started, which this process adopts as their subreaper) and reaps it all.
void end_group(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(-pid, &status, 0) > 0 || errno == EINTR) {
  }
}

bool tracing = false;
constexpr const char* kTraceVar = "STARTUP_BENCH_T0";

// `value`, when given, takes the child's answer as it is (not as a time).
Sample run_child(const char* mode, std::int64_t* value = nullptr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  // The children's own output (the program's log lines, WebKit's warnings)
  // is not the bench's; with --trace standard error shows the milestones.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!tracing) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  char self[] = "/proc/self/exe";
  std::string mode_arg = mode;
  char* args[] = {self, mode_arg.data(), nullptr};

  pid_t pid = -1;
  const std::int64_t start = now_ns();
  if (tracing) setenv(kTraceVar, std::to_string(start).c_str(), 1);
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::fprintf(stderr, "startup_bench: posix_spawn: %s\n", std::strerror(rc));
    return {};
  }

  std::int64_t painted = 0;
  std::size_t got = 0;
  char* out = reinterpret_cast<char*>(&painted);
  const std::int64_t deadline = start + std::int64_t{kChildTimeoutMs} * 1000000;
  while (got < sizeof painted) {
    const std::int64_t left_ms = (deadline - now_ns()) / 1000000;
    if (left_ms <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left_ms));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const ssize_t r = read(fds[0], out + got, sizeof painted - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fds[0]);
  end_group(pid);
  if (got != sizeof painted) {
    std::fprintf(stderr, "startup_bench: the %s child reported no paint\n", mode);
    return {};
  }
  if (value) *value = painted;
  return {true, static_cast<double>(painted - start) / 1e6};
}

struct Stats {
  double median, min, max, p25, p75;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  return {at(0.5), v.front(), v.back(), at(0.25), at(0.75)};
}

void print(const char* what, const Stats& s) {
  std::printf("startup_bench: %-26s median %7.1f ms, quartiles %.1f..%.1f, range %.1f..%.1f\n", what, s.median,
              s.p25, s.p75, s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* t0 = std::getenv(kTraceVar)) trace_start = std::atoll(t0);
  if (argc >= 2 && std::strcmp(argv[1], "--child-bare") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    return bare_child("about:blank");
  }
  if (argc >= 2 && std::strcmp(argv[1], "--child-page") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    return bare_child(page_uri().c_str());
  }
  if (argc >= 2 && std::strcmp(argv[1], "--child-mode") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    return mode_child();
  }
  if (argc >= 2 && std::strcmp(argv[1], "--child-app") == 0) {
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    return app_child(argc, argv);
  }
  int runs = kDefaultRuns;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0)
      tracing = true;
    else if (std::atoi(argv[i]) > 0)
      runs = std::atoi(argv[i]);
    else {
      std::printf("usage: startup_bench [RUNS] [--trace]\n");
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::printf("startup_bench: needs a display\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  // The bare windows render in the mode the program chooses here.
  std::int64_t composited = 0;
  if (!run_child("--child-mode", &composited).ok) return 1;
  setenv(kModeVar, composited ? "1" : "0", 1);
  std::printf("startup_bench: the program renders %s here; so do the bare windows\n",
              parlour::shell::rendering_mode_name(composited ? parlour::shell::RenderingMode::Composited
                                                             : parlour::shell::RenderingMode::NonComposited));

  struct Mode {
    const char* arg;
    const char* what;
    std::vector<double> ms;
  };
  std::vector<Mode> modes = {{"--child-bare", "bare WebKitGTK window:", {}},
                             {"--child-app", "program (window `main`):", {}}};
  // Informative: where the difference lies, the shell or the page.
  if (!page_uri().empty()) modes.push_back({"--child-page", "bare window, program page:", {}});

  // One warm-up each fills the page cache; then every round runs each mode
  // once, in an order that rotates from round to round.
  for (const Mode& m : modes)
    if (!run_child(m.arg).ok) return 1;
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < modes.size(); ++k) {
      Mode& m = modes[(k + static_cast<std::size_t>(i)) % modes.size()];
      const Sample s = run_child(m.arg);
      if (!s.ok) return 1;
      m.ms.push_back(s.ms);
      usleep(200000);
    }
  }
  std::printf("startup_bench: %d runs each, process start to the first paint after the page loaded\n", runs);
  std::vector<Stats> st;
  for (const Mode& m : modes) {
    st.push_back(stats(m.ms));
    print(m.what, st.back());
  }
  const double ratio = st[1].median / st[0].median;
  std::printf("startup_bench: program / bare window (medians) = %.2f (goal <= %.2f: %s)\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "missed");
  if (st.size() > 2)
    std::printf("startup_bench: program / bare window with the program's page from files = %.2f (informative)\n",
                st[1].median / st[2].median);
  return 0;
}
