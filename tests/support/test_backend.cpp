/*
 * Window and web view operations consult the injected failures first, then record the call or
 * return stored state, so no display is needed. Spawned work runs on real threads or a pool, while
 * main-thread work waits in a queue until drain_main runs it. One mutex guards the queue, the task
 * threads and the busy count; answers have their own. join_tasks waits on that count, and the
 * destructor relies on it.
 */
#include "test_backend.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

#include "shell/bridge/call_path.hpp"

namespace parlour::shell::testing {

// Callers ask this before they log or change anything, so an injected failure leaves the app as it
// was. The entry stays, so the operation keeps failing until the test erases it.
Result<void> TestApp::maybe_fail(const std::string& op) const {
  auto it = failures.find(op);
  if (it != failures.end()) return Error{it->second};
  return success();
}

Result<void> TestWindow::set_fullscreen(bool full) {
  if (auto r = app_.maybe_fail("set_fullscreen"); !r) return r;
  app_.log.push_back("set_fullscreen " + label() + (full ? " true" : " false"));
  fullscreen = full;
  return success();
}

Result<bool> TestWindow::is_fullscreen() const {
  if (auto r = app_.maybe_fail("is_fullscreen"); !r) return r.error();
  return fullscreen;
}

Result<Size> TestWindow::inner_size() const {
  if (auto r = app_.maybe_fail("inner_size"); !r) return r.error();
  return inner;
}

Result<std::string> TestWebView::url() const {
  if (auto r = app_.maybe_fail("url"); !r) return r.error();
  // navigate only logs its URL, so a test must set committed_url itself before this succeeds.
  if (committed_url.empty()) return Error{"the web view has not committed a page yet"};
  return committed_url;
}

Result<void> TestWebView::reload() {
  if (auto r = app_.maybe_fail("reload"); !r) return r;
  app_.log.push_back("reload " + label());
  return success();
}

Result<void> TestWebView::navigate(const std::string& url) {
  if (auto r = app_.maybe_fail("navigate"); !r) return r;
  app_.log.push_back("navigate " + label() + " " + url);
  return success();
}

Result<void> TestWebView::set_bounds(const Rect& logical) {
  if (auto r = app_.maybe_fail("set_bounds"); !r) return r;
  app_.log.push_back("set_bounds " + label());
  bounds = logical;
  return success();
}

Result<void> TestWebView::eval(const std::string& script) {
  if (auto r = app_.maybe_fail("eval"); !r) return r;
  app_.log.push_back("eval " + label() + " " + script);
  return success();
}

TestApp::TestApp() = default;
TestApp::TestApp(context::AppContext context) : context_(std::move(context)) {}

// Waits while all members still exist, since running tasks may use them; a hold that is never
// released blocks here.
TestApp::~TestApp() { join_tasks(); }

Result<Window*> TestApp::build_window(const WindowConfig& config) {
  if (auto r = maybe_fail("build_window"); !r) return r.error();
  log.push_back("build_window " + config.label);
  auto window = std::make_unique<TestWindow>(*this, config);
  // A new window has scale 1, so an 800 by 600 config gives 800 by 600; changing scale later
  // leaves inner alone.
  window->inner = {config.inner_size.width * window->scale, config.inner_size.height * window->scale};
  windows_.push_back(std::move(window));
  return static_cast<Window*>(windows_.back().get());
}

Result<WebView*> TestApp::add_webview(Window& window, WebViewConfig config, double x, double y,
                                      Size size, SizeUnit unit) {
  if (auto r = maybe_fail("add_webview"); !r) return r.error();
  log.push_back("add_webview " + config.label);
  auto& test_window = static_cast<TestWindow&>(window);
  auto view = std::make_unique<TestWebView>(*this, test_window, std::move(config));
  view->bounds = {x, y, static_cast<double>(size.width), static_cast<double>(size.height)};
  view->size = size;
  view->size_unit = unit;
  webviews_.push_back(std::move(view));
  return static_cast<WebView*>(webviews_.back().get());
}

WebView* TestApp::webview(std::string_view label) { return test_webview(label); }

TestWebView* TestApp::test_webview(std::string_view label) {
  for (auto& v : webviews_)
    if (v->label() == label) return v.get();
  return nullptr;
}

TestWindow* TestApp::test_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

Result<void> TestApp::emit(std::string_view event, const Json& payload) {
  if (auto r = maybe_fail("emit"); !r) return r;
  emitted.push_back({std::string(event), payload});
  return success();
}

void TestApp::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  main_queue_.push_back(std::move(fn));
}

void TestApp::spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!pool_) {
    tasks_.emplace_back(std::move(fn));
    // join_tasks may be asleep because of a hold; this wakes it to join the new thread.
    idle_.notify_all();
    return;
  }
  // Counted before the post, so join_tasks cannot see zero while the work is still queued.
  ++busy_;
  asio::post(*pool_, [this, fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (...) {
      // As in the GTK shell: a task answers its own call; nothing escapes.
    }
    // Destroys the captures before the count falls and before mu_ is taken: a captured hold locks
    // mu_ in its deleter and would deadlock under it.
    fn = nullptr;
    std::lock_guard done(mu_);
    --busy_;
    idle_.notify_all();
  });
}

std::shared_ptr<void> TestApp::hold_run_time() {
  std::lock_guard lock(mu_);
  ++busy_;
  // The pointer owns nothing; its deleter lowers the count once the last copy is gone.
  return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) {
    std::lock_guard done(mu_);
    --busy_;
    idle_.notify_all();
  });
}

void TestApp::use_worker_pool(int workers) { pool_ = std::make_unique<asio::thread_pool>(workers); }

int TestApp::drain_main() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (main_queue_.empty()) return ran;
      // Taken out under the lock but run outside it, so fn may call run_on_main. Work queued that
      // way runs in the same drain: one item that queues another gives 2.
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

void TestApp::join_tasks() {
  for (;;) {
    std::vector<std::thread> tasks;
    {
      std::unique_lock lock(mu_);
      // Threads are joined even while a hold keeps busy_ at 1. An empty swap means busy_ was 0 and
      // nothing is left; otherwise the loop repeats, to catch tasks spawned by the joined ones.
      idle_.wait(lock, [this] { return busy_ == 0 || !tasks_.empty(); });
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (auto& t : tasks) t.join();
  }
}

Responder TestApp::responder() {
  // Shared by all responders of this app, since tasks may answer from several threads at once.
  auto mu = answers_mu_;
  return Responder([this, mu](bool ok, nlohmann::ordered_json value) {
    std::lock_guard lock(*mu);
    answers.push_back({ok, std::move(value)});
  });
}

CommandCall TestApp::call(std::string command, std::variant<Json, Bytes> payload, std::string label) {
  CommandCall c;
  c.command = std::move(command);
  c.payload = std::move(payload);
  c.webview_label = std::move(label);
  c.window_label = "main";
  c.app = this;
  c.responder = responder();
  return c;
}

std::optional<std::string> TextCallMessage::text(std::string_view member) const {
  auto it = members_.find(std::string(member));
  if (it == members_.end()) return std::nullopt;
  return it->second;
}

void TestApp::receive(const std::string& label, const bridge::CallMessage& message) {
  bridge::Endpoint endpoint;
  endpoint.app = this;
  endpoint.handler = &command_handler;
  endpoint.add_listener = [this](const std::string& webview_label, const std::string& event) {
    if (TestWebView* view = test_webview(webview_label)) view->listeners.insert(event);
  };
  bridge::receive_call(endpoint, {label, "main"}, message, responder());
}

}  // namespace parlour::shell::testing
