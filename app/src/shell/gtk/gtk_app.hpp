// GTK 3 + WebKitGTK backend internals. Every GObject here is created, used
// and released on the main thread only. The classes are defined across the
// folder by concern: gtk_app.cpp (application and loop), gl_renderer.cpp
// (which GL the display has), gtk_web_contexts.cpp,
// gtk_local_scheme.cpp, gtk_bridge.cpp, gtk_window.cpp, gtk_webview.cpp,
// gtk_web_process.cpp (a dead web process), navigation_guard_loader.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio/thread_pool.hpp>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.hpp"
#include "shell/bridge/call_path.hpp"
#include "shell/rendering.hpp"
#include "shell/restart_pacer.hpp"
#include "shell/shell.hpp"

namespace parlour::shell::gtk {

class GtkShellApp;
class GtkShellWebView;

// X11 takes 16-bit positions and sizes; GTK 3 allocations are whole logical pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};
PixelRect round_bounds(const Rect& logical);

// True on the thread that created the application (the GTK thread).
bool on_main_thread();
// Runs `fn` on the main thread: at once when called there, otherwise from a
// source attached to the main context. Frees it there too.
void invoke_on_main(std::function<void()> fn);

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkShellApp& app, const WindowConfig& config);
  ~GtkShellWindow() override;

  std::string label() const override { return label_; }
  Result<void> set_fullscreen(bool full) override;
  Result<bool> is_fullscreen() const override { return fullscreen_; }
  Result<Size> inner_size() const override;

  GtkWidget* widget() const { return window_; }
  GtkOverlay* overlay() const { return overlay_; }
  void show();

 private:
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_overlay_allocated(GtkWidget* overlay, GdkRectangle* allocation, gpointer self);
  static gboolean on_cover_settled(gpointer self);
  // Shows or hides the base view for the window's state and the overlays'
  // bounds now; `resized` when the client area has a new size.
  void place_base(bool resized);
  void show_base(bool shown);

  GtkShellApp& app_;
  std::string label_;
  FullscreenHook fullscreen_hook_;
  GtkWidget* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  // What was last requested or announced, corrected by what the window
  // manager reports: GDK still shows the old state right after a request.
  bool fullscreen_ = false;
  // The overlay's last allocated size.
  int allocated_width_ = 0;
  int allocated_height_ = 0;
  // The overlay bounds that cover the whole client area in full screen, and
  // the timer that hides the base view once they have kept still.
  std::optional<PixelRect> cover_;
  guint cover_source_ = 0;
};

class GtkShellWebView final : public WebView {
 public:
  GtkShellWebView(GtkShellApp& app, GtkShellWindow& window, WebViewConfig config, WebKitWebContext* context,
                  bool local);
  ~GtkShellWebView() override;

  std::string label() const override { return config_.label; }
  Window& window() override { return window_; }
  Result<std::string> url() const override;
  Result<void> reload() override;
  Result<void> navigate(const std::string& url) override;
  Result<void> set_bounds(const Rect& logical) override;
  Result<void> eval(const std::string& script) override;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  bool is_local() const { return local_; }
  const PixelRect& pixel_bounds() const { return pixel_bounds_; }
  // The bounds it is created with, which it returns to when the page below starts over.
  void set_first_bounds(const PixelRect& r) { first_bounds_ = pixel_bounds_ = r; }
  void restore_first_bounds();
  bool is_base() const { return config_.auto_resize; }
  GtkShellApp& app() { return app_; }

  bool listens_to(const std::string& event) const { return listeners_.count(event) != 0; }
  void add_listener(const std::string& event) { listeners_.insert(event); }
  void deliver(const std::string& event, const std::string& payload_json);
  void load_first_address();

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_uri_changed(GObject* view, GParamSpec* pspec, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_enter_fullscreen(WebKitWebView* view, gpointer self);
  static gboolean on_leave_fullscreen(WebKitWebView* view, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  void close_dialogs();
  static gboolean on_bridge_message(WebKitUserContentManager* ucm, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void load_page_again();

  GtkShellApp& app_;
  GtkShellWindow& window_;
  WebViewConfig config_;
  bool local_;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string committed_url_;
  std::string last_approved_url_;
  std::string requested_url_;
  // The current main-frame load was refused by the navigation filter.
  bool refused_load_ = false;
  // The document committed is one the filter refused, until the page comes back.
  bool shows_refused_ = false;
  // The engine's error page for a failed load comes next / is loading.
  bool error_page_pending_ = false;
  bool error_page_load_ = false;
  // The page refused a blank document was sent back to comes next / is
  // loading; a new document was parsed in the current load.
  bool restore_pending_ = false;
  bool restore_load_ = false;
  bool new_document_ = false;
  PixelRect pixel_bounds_;
  PixelRect first_bounds_;
  std::set<std::string> listeners_;
  bool element_fullscreen_ = false;
  // Reloads after the web process ended: at most three begin in a minute.
  RestartPacer reload_pacer_{3, std::chrono::minutes(1)};
  guint reload_source_ = 0;
  // The page's open alert and confirm dialogs; its process ending answers them.
  std::vector<GtkWidget*> dialogs_;
};

class GtkShellApp final : public App {
 public:
  GtkShellApp(Builder builder, context::AppContext context);
  ~GtkShellApp() override;

  Result<void> init();
  int run_loop();

  Result<Window*> build_window(const WindowConfig& config) override;
  Result<WebView*> add_webview(Window& window, WebViewConfig config, double x, double y, Size size,
                               SizeUnit unit) override;
  WebView* webview(std::string_view label) override;
  Result<void> emit(std::string_view event, const Json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  void before_exit() override;
  const context::AppContext& context() const override { return context_; }

  // Where the bridge transport hands a page's call (gtk_bridge.cpp).
  const bridge::Endpoint& endpoint() const { return endpoint_; }
  GtkShellWebView* find_view(WebKitWebView* view);
  // A new document in the window's base view: the overlays above it go back
  // to their first bounds until the new page places them again.
  void restore_overlays(const GtkShellWindow& window);
  // The bounds of an overlay of `window` that covers all of its `width` x
  // `height` client area, if one does.
  std::optional<PixelRect> covering_overlay(const GtkShellWindow& window, int width, int height) const;
  // Runs the setup step once (run_loop does this when the loop starts).
  void run_setup();
  WebKitWebContext* remote_context() const { return remote_context_; }
  WebKitWebContext* local_context() const { return local_context_; }
  // Chosen once: init() starts the probe, the first call takes its answer.
  RenderingMode rendering_mode();

 protected:
  const StateMap& state_map() const override { return builder_.state; }
  StateMap& mutable_state_map() override { return builder_.state; }

 private:
  // The two contexts with their policies (gtk_web_contexts.cpp).
  void create_web_contexts();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);

  bridge::Endpoint make_endpoint();

  Builder builder_;
  context::AppContext context_;
  bridge::Endpoint endpoint_ = make_endpoint();
  std::unique_ptr<asio::thread_pool> pool_;
  RenderingMode rendering_mode_ = RenderingMode::Composited;
  std::future<std::optional<std::string>> rendering_probe_;
  WebKitWebContext* local_context_ = nullptr;
  WebKitWebContext* remote_context_ = nullptr;
  std::size_t remote_views_ = 0;
  bool remote_guarded_ = false;
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::vector<std::unique_ptr<GtkShellWebView>> views_;
};

}  // namespace parlour::shell::gtk
