// The bridge under load in real web views: replies answered by workers
// leave on the main thread whatever loop drives it, and event deliveries do
// not grow the UI process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.hpp"
#include "portal/dispatch.hpp"

namespace {

std::thread::id g_main_thread;
std::atomic<int> g_replies{0};
std::atomic<int> g_replies_off_main{0};
std::atomic<int> g_releases{0};
std::atomic<int> g_releases_off_main{0};

void count(std::atomic<int>& all, std::atomic<int>& off_main) {
  ++all;
  if (std::this_thread::get_id() != g_main_thread) ++off_main;
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The shell's calls into WebKit for a reply, seen from the thread that makes
// them; each passes on to WebKit's own function.
extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static const auto next = real<void (*)(WebKitScriptMessageReply*, JSCValue*)>(__func__);
  count(g_replies, g_replies_off_main);
  next(reply, value);
}

extern "C" void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
  static const auto next = real<void (*)(WebKitScriptMessageReply*)>(__func__);
  count(g_releases, g_releases_off_main);
  next(reply);
}

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

// A worker-answered command: the call's answer and release happen on a pool
// thread, after a short wait like a transfer's, so that many arrive while the
// main thread sleeps between iterations.
void answer_on_worker(shell::CommandCall call) {
  static std::atomic<int> n{0};
  std::this_thread::sleep_for(std::chrono::microseconds(500 * (n++ % 5)));
  call.responder.resolve("done");
}

class BridgeLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    g_main_thread = std::this_thread::get_id();
    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok());
    portal::register_update_routes({&answer_on_worker, nullptr});
    auto app = testing::make_shell_app(std::move(context).value());
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
  }

  static WebKitWebView* main_view() { return static_cast<GtkShellWebView*>(app_->webview("main"))->view(); }

  static std::string in_main(const std::string& body) {
    auto r = testing::eval_json(main_view(), body, 60000);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : std::string();
  }

  static GtkShellApp* app_;
};
GtkShellApp* BridgeLoad::app_ = nullptr;

// Many calls at once, in rounds that each fit the view's budget of calls
// (shell/bridge/call_budget.hpp: 200 a second, two seconds of burst), with
// the pause that refills it between them.
constexpr int kCalls = 3000;
constexpr int kRound = 350;
const std::string kManyCalls = "const answers = [];"
                               "for (let sent = 0; sent < " + std::to_string(kCalls) + ";) {"
                               "  const calls = [];"
                               "  for (let i = 0; i < " + std::to_string(kRound) + " && sent < " +
                               std::to_string(kCalls) + "; i++, sent++)"
                               "    calls.push(hostBridge.invoke('check_for_update'));"
                               "  answers.push(...await Promise.all(calls));"
                               "  await new Promise(resolve => setTimeout(resolve, 1800));"
                               "}"
                               "return answers.filter(a => a === 'done').length;";

// Runs `body` in the page as eval_json does, but under gtk_main, the loop the program runs.
std::string in_gtk_main(WebKitWebView* view, const std::string& body) {
  struct State {
    std::string json = "unanswered";
  } state;
  const std::string wrapped = "return JSON.stringify(await (async () => { " + body + " })());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto* s = static_cast<State*>(data);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          s->json = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          s->json = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        gtk_main_quit();
      },
      &state);
  const guint timeout = g_timeout_add_seconds(
      60, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  if (state.json != "unanswered") g_source_remove(timeout);
  // Replies whose release was queued behind the answer.
  testing::pump(200);
  return state.json;
}

TEST_F(BridgeLoad, WorkerAnsweredRepliesLeaveOnTheMainThreadUnderEitherLoop) {
  struct Style {
    const char* name;
    std::function<std::string()> run;
  };
  const Style styles[] = {
      {"g_main_context_iteration and sleep", [] { return in_main(kManyCalls); }},
      {"gtk_main", [] { return in_gtk_main(main_view(), kManyCalls); }},
  };
  for (const Style& style : styles) {
    g_replies = g_replies_off_main = g_releases = g_releases_off_main = 0;
    EXPECT_EQ(style.run(), std::to_string(kCalls)) << style.name;
    ASSERT_TRUE(testing::wait_until([] { return g_releases >= kCalls; })) << style.name;
    EXPECT_GE(g_replies, kCalls) << style.name;
    EXPECT_EQ(g_replies_off_main, 0) << style.name << ": replies sent from a worker";
    EXPECT_EQ(g_releases_off_main, 0) << style.name << ": replies released on a worker";
  }
}

TEST_F(BridgeLoad, WorkersInvokingOnMainAreRunOnTheMainThread) {
  // As before_exit and run_on_main do from a worker, while the main thread
  // iterates and sleeps.
  std::atomic<int> ran{0};
  std::atomic<int> ran_off_main{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        shell::gtk::invoke_on_main([&] { count(ran, ran_off_main); });
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  EXPECT_TRUE(testing::wait_until([&] { return ran == 2000; }));
  for (auto& w : workers) w.join();
  EXPECT_EQ(ran_off_main, 0);
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(BridgeLoad, EventDeliveriesDoNotGrowTheUiProcess) {
  ASSERT_EQ(in_main("window.__events = 0; await hostBridge.listen('load-test', () => window.__events++);"
                    "return window.__events;"),
            "0");
  const shell::Json payload = std::string(4096, 'p');
  int sent = 0;
  auto send = [&](int events) {
    for (int done = 0; done < events;) {
      for (int i = 0; i < 500; ++i, ++done, ++sent) ASSERT_TRUE(app_->emit("load-test", payload).ok());
      const std::string expected = std::to_string(sent);
      ASSERT_TRUE(testing::wait_until([&] {
        auto r = testing::eval_json(main_view(), "return window.__events;");
        return r.ok() && *r == expected;
      }, 60000)) << "the page did not get event " << sent;
    }
  };
  send(2000);  // warm up: caches and allocator pools settle
  const long before = resident_kib();
  send(50000);
  const long after = resident_kib();
  std::printf("UI process resident memory over 50,000 events of 4 KiB: %ld KiB -> %ld KiB (%+ld KiB)\n", before,
              after, after - before);
  // The goal is at most +5 MiB; the bound leaves room for allocator noise
  // (a leaked payload each time grows it by about 200 MiB).
  EXPECT_LT(after - before, 32 * 1024);
}

}  // namespace
}  // namespace parlour
