// In-process shell backend for headless tests: records every call, can fail
// any operation on demand, and runs main-thread work when the test drains it.
// A page's call enters through receive(), on the same call path
// (shell/bridge/) as the GTK backend's.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "shell/bridge/call_message.hpp"
#include "shell/shell.hpp"

namespace asio {
class thread_pool;
}

namespace parlour::shell::testing {

class TestApp;

class TestWindow final : public Window {
 public:
  explicit TestWindow(TestApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  std::string label() const override { return config_.label; }
  Result<void> set_fullscreen(bool full) override;
  Result<bool> is_fullscreen() const override;
  Result<Size> inner_size() const override;

  const WindowConfig& config() const { return config_; }
  bool fullscreen = false;
  Size inner{0, 0};  // physical; set from the config when built
  int scale = 1;

 private:
  TestApp& app_;
  WindowConfig config_;
};

class TestWebView final : public WebView {
 public:
  TestWebView(TestApp& app, TestWindow& window, WebViewConfig config)
      : app_(app), window_(window), config_(std::move(config)) {}
  std::string label() const override { return config_.label; }
  Window& window() override { return window_; }
  Result<std::string> url() const override;
  Result<void> reload() override;
  Result<void> navigate(const std::string& url) override;
  Result<void> set_bounds(const Rect& logical) override;
  Result<void> eval(const std::string& script) override;

  const WebViewConfig& config() const { return config_; }
  std::set<std::string> listeners;  // registered through `listen`
  std::string committed_url;  // empty: nothing committed, url() fails
  Rect bounds;
  Size size;
  SizeUnit size_unit = SizeUnit::Logical;

 private:
  TestApp& app_;
  TestWindow& window_;
  WebViewConfig config_;
};

// A relay message from its members' texts; a member left out is absent.
class TextCallMessage final : public bridge::CallMessage {
 public:
  explicit TextCallMessage(std::map<std::string, std::string> members) : members_(std::move(members)) {}
  bool is_object() const override { return true; }
  std::optional<std::string> text(std::string_view member) const override;

 private:
  std::map<std::string, std::string> members_;
};

struct Emitted {
  std::string event;
  Json payload;
};

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;
};

class TestApp final : public App {
 public:
  TestApp();
  explicit TestApp(context::AppContext context);
  ~TestApp() override;

  Result<Window*> build_window(const WindowConfig& config) override;
  Result<WebView*> add_webview(Window& window, WebViewConfig config, double x, double y, Size size,
                               SizeUnit unit) override;
  WebView* webview(std::string_view label) override;
  Result<void> emit(std::string_view event, const Json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  std::shared_ptr<void> hold_run_time() override;
  void before_exit() override { ++before_exit_calls; }
  const context::AppContext& context() const override { return context_; }

  StateMap& states() { return state_; }

  // Runs queued main-thread work; returns how many items ran.
  int drain_main();
  // Waits until every spawned task has finished (tasks run on real threads)
  // and no held task is left.
  void join_tasks();
  // Runs spawned work on `workers` threads, as the GTK shell's run time
  // does, instead of one thread per task. Call before anything is spawned.
  void use_worker_pool(int workers);

  TestWebView* test_webview(std::string_view label);
  TestWindow* test_window(std::string_view label);

  // A responder whose answer is appended to `answers`.
  Responder responder();
  // A call from the web view `label` (window "main").
  CommandCall call(std::string command, std::variant<Json, Bytes> payload, std::string label);
  // A page's message from the web view `label` (window "main"), through the
  // shared call path; the answer is appended to `answers`.
  void receive(const std::string& label, const bridge::CallMessage& message);
  // What receive() hands admitted calls to (the builder's handler in a real app).
  CommandHandler command_handler;

  // Operations that fail with their display text, by name:
  // "build_window", "add_webview", "url", "reload", "navigate", "set_bounds", "eval",
  // "set_fullscreen", "is_fullscreen", "inner_size", "emit".
  std::map<std::string, std::string> failures;
  std::vector<std::string> log;  // "navigate portal https://..." and so on
  std::vector<Emitted> emitted;
  std::vector<Answer> answers;
  int before_exit_calls = 0;

  Result<void> maybe_fail(const std::string& op) const;

 protected:
  const StateMap& state_map() const override { return state_; }
  StateMap& mutable_state_map() override { return state_; }

 private:
  context::AppContext context_;
  StateMap state_;
  std::vector<std::unique_ptr<TestWindow>> windows_;
  std::vector<std::unique_ptr<TestWebView>> webviews_;
  std::mutex mu_;
  std::condition_variable idle_;  // busy_ fell, or a task thread started
  int busy_ = 0;                  // queued or running pool work, and holds
  std::deque<std::function<void()>> main_queue_;
  std::vector<std::thread> tasks_;
  std::shared_ptr<std::mutex> answers_mu_ = std::make_shared<std::mutex>();
  std::unique_ptr<asio::thread_pool> pool_;  // last: joined before the rest goes
};

}  // namespace parlour::shell::testing
