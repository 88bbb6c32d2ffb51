// The local scheme in real web views: `main`'s files are decoded by tasks on
// the worker pool and answered on the main thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "harness.hpp"

namespace parlour {
namespace {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

// Holds every worker of the pool until opened.
class PoolGate {
 public:
  void hold(GtkShellApp& app, int tasks) {
    for (int i = 0; i < tasks; ++i)
      app.spawn([state = state_] {
        std::unique_lock lock(state->mu);
        state->cv.wait(lock, [&] { return state->open; });
      });
  }
  void open() {
    {
      std::lock_guard lock(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }
  ~PoolGate() { open(); }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(LocalScheme, FilesAreAnsweredFromTheWorkerPool) {
  ASSERT_TRUE(testing::init_gtk()) << "needs a display";
  auto context = context::build_app_context(context::generated_asset_table());
  ASSERT_TRUE(context.ok());
  auto app = testing::make_shell_app(std::move(context).value());
  ASSERT_TRUE(app.ok()) << app.error().text;
  WebKitWebView* main_view = static_cast<GtkShellWebView*>((*app)->webview("main"))->view();
  ASSERT_TRUE(testing::wait_loaded(main_view, "app://localhost/"));

  {
    // With every worker busy, the page's files wait while the main loop runs on.
    PoolGate gate;
    gate.hold(**app, 32);
    webkit_web_view_reload(main_view);
    int ticks = 0;
    const guint timer = g_timeout_add(50, [](gpointer n) -> gboolean {
      ++*static_cast<int*>(n);
      return G_SOURCE_CONTINUE;
    }, &ticks);
    testing::pump(1500);
    g_source_remove(timer);
    EXPECT_GT(ticks, 10) << "the main loop stalled";
    EXPECT_TRUE(webkit_web_view_is_loading(main_view)) << "the page loaded without the worker pool";
    gate.open();
    EXPECT_TRUE(testing::wait_loaded(main_view, "app://localhost/"));
  }
  // All six files arrived whole: the page ran its scripts and applied its sheets.
  auto page = testing::eval_json(main_view,
                                 "const sheets = [...document.styleSheets];"
                                 "return [typeof window.setNeon, document.querySelectorAll('.neon .cy').length > 0, "
                                 "sheets.length >= 2 && sheets.every(s => s.cssRules.length > 0)];");
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(*page, R"(["function",true,true])");

  // Many requests at once each get their own file.
  auto fetched = testing::eval_json(
      main_view,
      "const names = ['index.html', 'styles.css', 'alive.css', 'app.js', 'intro.js', 'alive.js'];"
      "const all = [];"
      "for (let round = 0; round < 5; round++) for (const n of names)"
      "  all.push(fetch('app://localhost/' + n).then(async r => [n, r.status + ' ' + (await r.text()).length]));"
      "const seen = {};"
      "for (const [n, answer] of await Promise.all(all)) (seen[n] = seen[n] || new Set()).add(answer);"
      "const lengths = new Set(names.map(n => [...seen[n]][0]));"
      "return names.map(n => seen[n].size === 1 && /^200 [1-9]/.test([...seen[n]][0])).concat(lengths.size);");
  ASSERT_TRUE(fetched.ok()) << fetched.error().text;
  EXPECT_EQ(*fetched, "[true,true,true,true,true,true,6]");
}

}  // namespace
}  // namespace parlour
