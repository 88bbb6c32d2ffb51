// The window shell: what the host code expects of windows, web views, the
// command bridge and events. Host code talks to the platform only through
// this interface; the GTK/WebKitGTK backend and the in-process test backend
// implement it. No GTK or WebKit type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/bridge/call_budget.hpp"
#include "shell/responder.hpp"

namespace parlour::context {
struct AppContext;
}

namespace parlour::shell {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

enum class PageLoadEvent { Started, Finished };

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> set_fullscreen(bool full) = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  // Client-area size in physical pixels.
  virtual Result<Size> inner_size() const = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual std::string label() const = 0;
  virtual Window& window() = 0;
  // The address of the committed page (not a pending navigation).
  virtual Result<std::string> url() const = 0;
  virtual Result<void> reload() = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  // Position and size in logical pixels, relative to the window's client area.
  virtual Result<void> set_bounds(const Rect& logical) = 0;
  // Runs a script in the top-level document without waiting for a result.
  virtual Result<void> eval(const std::string& script) = 0;
};

class App;

using NavigationFilter = std::function<bool(const std::string& url)>;
using PageLoadHook = std::function<void(WebView& webview, PageLoadEvent event, const std::string& url)>;

struct AppPage {
  std::string path;  // "index.html", served from the asset table
};
struct ExternalUrl {
  std::string url;
};

// Called on the main thread with the window's new full-screen state when it
// enters or leaves full screen by another road than set_fullscreen (the
// window manager, a desktop shortcut, a screen that went away).
using FullscreenHook = std::function<void(Window& window, bool full)>;

struct WindowConfig {
  std::string label;
  std::string title;
  Size inner_size;      // logical pixels
  Size min_inner_size;  // logical pixels
  FullscreenHook fullscreen_hook;  // empty: none
};

struct WebViewConfig {
  std::string label;
  std::variant<AppPage, ExternalUrl> first_address;
  bool auto_resize = false;
  std::vector<std::string> init_scripts;  // after the shell's own and the global scripts
  NavigationFilter navigation_filter;     // empty: everything admitted
  PageLoadHook page_load_hook;            // empty: none
};

enum class SizeUnit { Logical, Physical };

// One command call from a page, after the access check.
struct CommandCall {
  std::string command;
  std::variant<Json, Bytes> payload;
  std::string webview_label;
  std::string window_label;
  App* app = nullptr;  // lives for the process; use GTK-backed parts on the main thread only
  Responder responder;
};

// Returns false when the name is none of the program's commands; the shell
// then answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&& call)>;
using SetupStep = std::function<Result<void>(App& app)>;

struct Plugin {
  std::string name;
  // Called when the application is built, with the plug-in's entry of the
  // configuration's plug-in settings (null when absent). An error stops start-up.
  std::function<Result<void>(App& app, const nlohmann::ordered_json& settings)> init;
};

// Managed state: at most one value per type, kept for the life of the app.
class StateMap {
 public:
  template <class T>
  bool manage(T value) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::make_shared<T>(std::move(value));
    return true;
  }
  // For values that cannot move (they hold locks).
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return true;
  }
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

struct Builder {
  std::vector<Plugin> plugins;
  StateMap state;
  CommandHandler command_handler;
  SetupStep setup;
  // What each web view may send over the bridge per second.
  bridge::CallBudget::Rates call_rates;
};

// Worker threads of the async run time that runs the update tasks.
inline constexpr int kWorkerThreads = 4;

class App {
 public:
  virtual ~App() = default;

  virtual Result<Window*> build_window(const WindowConfig& config) = 0;
  virtual Result<WebView*> add_webview(Window& window, WebViewConfig config, double x, double y,
                                       Size size, SizeUnit unit) = 0;
  virtual WebView* webview(std::string_view label) = 0;

  // Delivers the event to every web view that registered a listener for it.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;

  // Thread-safe: runs `fn` on the main thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Thread-safe: runs `fn` on the async run time's worker threads.
  virtual void spawn(std::function<void()> fn) = 0;
  // Thread-safe: counts a task that waits outside the workers (and spawns
  // its next step later) as work of the run time until the token is
  // dropped. Only a run time that is drained before the process ends needs
  // the count; the default keeps none.
  virtual std::shared_ptr<void> hold_run_time() { return nullptr; }
  // Runs on the main thread before the process exits through an installer start.
  virtual void before_exit() = 0;

  virtual const context::AppContext& context() const = 0;

  template <class T>
  T* state() const {
    return state_map().get<T>();
  }
  // For plug-ins while the application is built (before the event loop).
  template <class T>
  bool manage(T value) {
    return mutable_state_map().manage(std::move(value));
  }

 protected:
  virtual const StateMap& state_map() const = 0;
  virtual StateMap& mutable_state_map() = 0;
};

}  // namespace parlour::shell
