// The command bridge's round trip (hostBridge.invoke to its resolved
// promise) against a raw script-message round trip that the host answers at
// once, both in the same run and the same process.
//
// The bridge side is the real shell with the real context and dispatcher in
// the window `main`; the page calls portal_get_status, answered on the main
// thread, so the figure is the bridge's own cost: the page-world script, the
// relay in the isolated world, the message, the access check and the JSON
// envelope. The front end's animations can keep main's web process busy,
// which holds every answer back until the page's current frame is done, so
// the ratio is measured with main's page quiet (its timers and animation
// frames stopped, the document hidden). The running page after the intro
// gate (passed by a real click) is measured too, with its own goal on the
// round trip's median and the raw round trip in the same page beside it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate.hpp"
#include "harness.hpp"
#include "portal/dispatch.hpp"
#include "portal/state.hpp"
#include "startup/window_setup.hpp"

namespace {

using parlour::shell::gtk::GtkShellApp;
using parlour::shell::gtk::GtkShellWebView;

constexpr double kGoal = 0.8;
constexpr double kBusyGoalMs = 10;
int calls_per_round = 1000;
constexpr int kWarmupCalls = 300;
constexpr int kBatch = 10;
constexpr int kBusyCalls = 40;
constexpr int kDefaultRounds = 10;

// The page measures: `batch` sequential calls per latency sample (the page's
// clock may be as coarse as a millisecond), and the whole run for the rate.
std::string loop_script(const std::string& call, int calls, int batch) {
  return "const call = () => " + call + ";\n"
         "for (let i = 0; i < " + std::to_string(std::min(kWarmupCalls, calls / 4)) + "; i++) await call();\n"
         "let a = performance.now(), b;\n"
         "do { b = performance.now(); } while (b === a);\n"
         "const k = " + std::to_string(batch) + ", n = " + std::to_string(calls) + ";\n"
         "const lat = [];\n"
         "const t0 = performance.now();\n"
         "for (let i = 0; i < n; i += k) {\n"
         "  const s = performance.now();\n"
         "  for (let j = 0; j < k; j++) await call();\n"
         "  lat.push((performance.now() - s) / k);\n"
         "}\n"
         "return { total: performance.now() - t0, lat, step: b - a };";
}

const char* const kBridgeCall = "hostBridge.invoke('portal_get_status')";
// The same shape of message as the relay posts, so both sides carry as much.
const char* const kRawCall =
    "window.webkit.messageHandlers.x.postMessage({cmd: 'portal_get_status', args: '{}', raw: null, "
    "url: location.href})";
const char* const kRawHandler = "x";

// Stops the front end's timers and animation frames and hides its document.
const char* const kQuietPage =
    "window.requestAnimationFrame = () => 0;"
    "const last = setTimeout(() => {}, 0);"
    "for (let i = 0; i <= last + 1000; i++) { clearTimeout(i); clearInterval(i); }"
    "document.documentElement.style.display = 'none';"
    "return 'quiet';";

struct Side {
  const char* name;
  WebKitWebView* view;
  const char* call;
  double total_ms = 0;
  int calls = 0;
  double clock_step_ms = 0;
  std::vector<double> lat;
  std::vector<double> round_rates;  // calls per second, one per round
};

// The harness's wait loop sleeps while idle, which would add to every round
// trip; the measured part runs under a real main loop instead.
struct Eval {
  GMainLoop* loop = nullptr;
  std::string json;
  std::string error;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* e = static_cast<Eval*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    e->error = error ? error->message : "evaluation failed";
    if (error) g_error_free(error);
  } else {
    gchar* text = jsc_value_to_string(value);
    e->json = text ? text : "";
    g_free(text);
    g_object_unref(value);
  }
  g_main_loop_quit(e->loop);
}

bool run_round(Side& side, int calls, int batch) {
  Eval e;
  e.loop = g_main_loop_new(nullptr, FALSE);
  const std::string body =
      "return JSON.stringify(await (async () => { " + loop_script(side.call, calls, batch) + " })());";
  webkit_web_view_call_async_javascript_function(side.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_eval_done, &e);
  g_main_loop_run(e.loop);
  g_main_loop_unref(e.loop);
  if (!e.error.empty()) {
    std::printf("bridge_bench: %s: %s\n", side.name, e.error.c_str());
    return false;
  }
  const auto j = nlohmann::json::parse(e.json, nullptr, false);
  if (!j.is_object() || !j.contains("total") || !j.contains("lat")) {
    std::printf("bridge_bench: %s: unexpected answer %.200s\n", side.name, e.json.c_str());
    return false;
  }
  const double total = j["total"].get<double>();
  side.total_ms += total;
  side.calls += calls;
  side.round_rates.push_back(calls / (total / 1000.0));
  // A tick measured across a preemption looks longer; the smallest is the clock's.
  const double step = j["step"].get<double>();
  side.clock_step_ms = side.clock_step_ms > 0 ? std::min(side.clock_step_ms, step) : step;
  for (const auto& v : j["lat"]) side.lat.push_back(v.get<double>());
  return true;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double rate(const Side& s) { return s.calls / (s.total_ms / 1000.0); }

// The two sides' rates compared round by round: a burst of load on the
// machine then spoils one round's ratio, not the figure.
std::vector<double> round_ratios(const Side& a, const Side& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.round_rates.size() && i < b.round_rates.size(); ++i)
    out.push_back(a.round_rates[i] / b.round_rates[i]);
  return out;
}

void print(const Side& s) {
  std::printf("bridge_bench:   %-24s p50 %6.1f us, p99 %6.1f us, %8.0f calls/s\n", s.name,
              percentile(s.lat, 0.5) * 1000.0, percentile(s.lat, 0.99) * 1000.0, rate(s));
}

// Handler `x` answers at once with the message itself.
void add_raw_handler(WebKitUserContentManager* ucm) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kRawHandler, nullptr);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kRawHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   nullptr);
}

// A bare view in a window of its own, on an empty page.
WebKitWebView* make_raw_view() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_raw_handler(ucm);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!DOCTYPE html><title>raw</title>", "about:blank");
  return view;
}

// Runs `rounds` rounds of every side, rotating the order from round to round
// so drift in the machine's load falls on all of them.
bool measure(std::vector<Side*> sides, int rounds, int calls, int batch) {
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < sides.size(); ++k)
      if (!run_round(*sides[(k + static_cast<std::size_t>(i)) % sides.size()], calls, batch)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlour;
  int rounds = kDefaultRounds;
  if (argc >= 2) rounds = std::max(1, std::atoi(argv[1]));
  if (argc >= 3) calls_per_round = (std::max(1, std::atoi(argv[2])) + kBatch - 1) / kBatch * kBatch;
  if (!testing::init_gtk()) {
    std::printf("bridge_bench: needs a display\n");
    return 2;
  }
  auto context = context::build_app_context(context::generated_asset_table());
  if (!context.ok()) {
    std::printf("bridge_bench: %s\n", context.error().text.c_str());
    return 2;
  }
  shell::Builder builder;
  builder.state.emplace<portal::AppState>();
  builder.command_handler = &portal::dispatch_command;
  builder.setup = &startup::setup_window_and_webviews;
  // The bench calls as fast as the bridge answers, far past what a page may
  // send in a second: the budget's own cost stays, its limit does not.
  builder.call_rates.calls_per_second = 1e9;
  builder.call_rates.units_per_second = 1e12;
  auto* app = new GtkShellApp(std::move(builder), std::move(context).value());
  if (auto r = app->init(); !r.ok()) {
    std::printf("bridge_bench: %s\n", r.error().text.c_str());
    return 2;
  }
  app->run_setup();
  WebKitWebView* main_view = static_cast<GtkShellWebView*>(app->webview("main"))->view();
  WebKitWebView* raw_view = make_raw_view();
  if (!testing::wait_loaded(main_view, "app://localhost/") || !testing::wait_loaded(raw_view)) {
    std::printf("bridge_bench: the pages did not load\n");
    return 2;
  }
  // The page's own start (its update check and the alert after it) settles
  // first; then the gate is passed, as a user does, and the frame after it settles.
  testing::pump(1500);
  if (!bench::pass_gate(GTK_WIDGET(main_view), main_view)) {
    std::printf("bridge_bench: the click did not pass the intro gate\n");
    return 1;
  }
  testing::pump(1000);
  // The same raw handler in main's own page, as the floor of the running page.
  add_raw_handler(webkit_web_view_get_user_content_manager(main_view));

  // main's page as it runs after the gate. Answers may wait for its frames, so few calls.
  Side busy_bridge{"bridge in main:", main_view, kBridgeCall};
  Side busy_raw{"raw, in main:", main_view, kRawCall};
  if (!measure({&busy_bridge, &busy_raw}, 2, kBusyCalls, 1)) return 1;

  auto quiet = testing::eval_json(main_view, kQuietPage);
  if (!quiet.ok() || *quiet != "\"quiet\"") {
    std::printf("bridge_bench: could not quieten main's page\n");
    return 1;
  }
  testing::pump(500);
  Side bridge{"bridge in main:", main_view, kBridgeCall};
  Side raw{"raw, bare view:", raw_view, kRawCall};
  Side raw_main{"raw, in main:", main_view, kRawCall};
  if (!measure({&bridge, &raw, &raw_main}, rounds, calls_per_round, kBatch)) return 1;

  std::printf("bridge_bench: main's page quiet, %d rounds of %d sequential calls per side; the page clock ticks in "
              "%.3f ms, so each latency is the mean of %d calls\n",
              rounds, calls_per_round, bridge.clock_step_ms, kBatch);
  print(bridge);
  print(raw);
  print(raw_main);
  const std::vector<double> ratios = round_ratios(bridge, raw);
  const double ratio = percentile(ratios, 0.5);
  std::printf("bridge_bench: bridge rate / raw rate in the same round, range %.2f..%.2f over the rounds, "
              "bridge / raw in main's page %.2f\n",
              percentile(ratios, 0.0), percentile(ratios, 1.0), percentile(round_ratios(bridge, raw_main), 0.5));
  std::printf("bridge_bench: bridge rate / raw rate (median of the rounds) = %.2f (goal >= %.2f: %s)\n", ratio,
              kGoal, ratio >= kGoal ? "met" : "missed");
  std::printf("bridge_bench: main's page running as is after the gate, 2 rounds of %d calls per side\n", kBusyCalls);
  print(busy_bridge);
  print(busy_raw);
  std::printf("bridge_bench: bridge rate / raw rate in the running page = %.2f (informative)\n",
              percentile(round_ratios(busy_bridge, busy_raw), 0.5));
  const double busy_p50_ms = percentile(busy_bridge.lat, 0.5);
  std::printf("bridge_bench: round trip p50 from main's running page after the gate = %.2f ms, raw in the same page "
              "%.2f ms (goal <= %.0f ms: %s)\n",
              busy_p50_ms, percentile(busy_raw.lat, 0.5), kBusyGoalMs, busy_p50_ms <= kBusyGoalMs ? "met" : "missed");
  std::fflush(stdout);
  _exit(0);
}
