// The GTK backend's application: the main loop, the worker pool, the
// windows and web views it owns, event emission and the way work reaches the
// main thread.
#include "shell/gtk/gtk_app.hpp"

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <unistd.h>

#include "common/exit_steps.hpp"
#include "common/line_writer.hpp"
#include "shell/gtk/gl_renderer.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_thread_check.hpp"

namespace parlour::shell::gtk {

namespace {

// Set once by the application, before any worker starts.
std::thread::id g_main_thread;

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void invoke_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    mark_main_thread_work();
    fn();
    return;
  }
  // Always queued from other threads: g_main_context_invoke would run `fn`
  // right here whenever the main thread is not holding the context.
  auto* boxed = new std::function<void()>(std::move(fn));
  announce_handoff(boxed);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        accept_handoff(data);
        mark_main_thread_work();
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

namespace {

GdkPixbuf* pixbuf_from_icon(const context::RgbaIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

GtkShellApp::GtkShellApp(Builder builder, context::AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {
  g_main_thread = std::this_thread::get_id();
}

GtkShellApp::~GtkShellApp() = default;

Result<void> GtkShellApp::init() {
  pool_ = std::make_unique<asio::thread_pool>(kWorkerThreads);
  // The GL is probed on a worker while the web contexts are made; the
  // first web view takes the answer.
  if (auto forced = rendering_override(std::getenv(kCompositingVariable))) {
    rendering_mode_ = *forced;
  } else {
    auto probe = std::make_shared<std::promise<std::optional<std::string>>>();
    rendering_probe_ = probe->get_future();
    asio::post(*pool_, [probe] {
      try {
        probe->set_value(probe_surfaceless_renderer());
      } catch (...) {
        probe->set_value(std::nullopt);
      }
    });
  }
  create_web_contexts();

  if (context_.default_window_icon) {
    if (GdkPixbuf* icon = pixbuf_from_icon(*context_.default_window_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }

  for (const Plugin& plugin : builder_.plugins) {
    if (!plugin.init) continue;
    const auto& settings = context_.config.plugins;
    nlohmann::ordered_json entry = settings.is_object() && settings.contains(plugin.name)
                                       ? settings.at(plugin.name)
                                       : nlohmann::ordered_json();
    // The plug-in's error names the plug-in itself.
    if (auto r = plugin.init(*this, entry); !r) return r;
  }
  return success();
}

void GtkShellApp::run_setup() {
  if (!builder_.setup) return;
  SetupStep setup = std::move(builder_.setup);
  builder_.setup = nullptr;
  if (auto r = setup(*this); !r) {
    stderr_lines().write("Failed to setup app: error encountered during setup hook: " + r.error().text);
    flush_standard_lines();
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(101);
  }
}

int GtkShellApp::run_loop() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkShellApp*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return 0;
}

Result<Window*> GtkShellApp::build_window(const WindowConfig& config) {
  for (const auto& w : windows_)
    if (w->label() == config.label) return Error{"a window labelled `" + config.label + "` already exists"};
  windows_.push_back(std::make_unique<GtkShellWindow>(*this, config));
  windows_.back()->show();
  return static_cast<Window*>(windows_.back().get());
}

Result<WebView*> GtkShellApp::add_webview(Window& window, WebViewConfig config, double x, double y, Size size,
                                          SizeUnit unit) {
  for (const auto& v : views_)
    if (v->label() == config.label) return Error{"a webview labelled `" + config.label + "` already exists"};
  auto& shell_window = static_cast<GtkShellWindow&>(window);
  const bool local = std::holds_alternative<AppPage>(config.first_address);
  const bool base = config.auto_resize;
  for (const auto& v : views_)
    if (base && gtk_bin_get_child(GTK_BIN(shell_window.overlay())) == v->widget())
      return Error{"the window already has an automatically resized webview"};

  if (!local) {
    // The web process applies the program's one navigation rule to every
    // page of the remote context, so its views are filtered all or none.
    const bool filtered = static_cast<bool>(config.navigation_filter);
    if (remote_views_ > 0 && filtered != remote_guarded_)
      return Error{"the remote web views must all have a navigation filter or none"};
    remote_guarded_ = filtered;
    ++remote_views_;
  }
  auto view = std::make_unique<GtkShellWebView>(*this, shell_window, std::move(config),
                                                local ? local_context_ : remote_context_, local);
  const int scale = gtk_widget_get_scale_factor(shell_window.widget());
  const double factor = unit == SizeUnit::Physical && scale > 0 ? 1.0 / scale : 1.0;
  view->set_first_bounds(round_bounds({x, y, size.width * factor, size.height * factor}));
  if (base) {
    // The overlay's base child fills the client area at every size.
    gtk_container_add(GTK_CONTAINER(shell_window.overlay()), view->widget());
  } else {
    // Overlay children lie above the base child, later ones above earlier ones.
    gtk_overlay_add_overlay(shell_window.overlay(), view->widget());
  }
  gtk_widget_show(view->widget());
  // The base view takes the keys from the start, not only after a click.
  if (base) gtk_widget_grab_focus(view->widget());
  view->load_first_address();
  views_.push_back(std::move(view));
  return static_cast<WebView*>(views_.back().get());
}

WebView* GtkShellApp::webview(std::string_view label) {
  for (const auto& v : views_)
    if (v->label() == label) return v.get();
  return nullptr;
}

GtkShellWebView* GtkShellApp::find_view(WebKitWebView* view) {
  for (const auto& v : views_)
    if (v->view() == view) return v.get();
  return nullptr;
}

void GtkShellApp::restore_overlays(const GtkShellWindow& window) {
  for (const auto& v : views_)
    if (!v->is_base() && &v->window() == &window) v->restore_first_bounds();
}

RenderingMode GtkShellApp::rendering_mode() {
  if (rendering_probe_.valid()) rendering_mode_ = rendering_mode_from(rendering_probe_.get());
  return rendering_mode_;
}

std::optional<PixelRect> GtkShellApp::covering_overlay(const GtkShellWindow& window, int width, int height) const {
  for (const auto& v : views_) {
    if (v->is_base() || &v->window() != &window || !gtk_widget_get_visible(v->widget())) continue;
    const PixelRect& r = v->pixel_bounds();
    if (r.x <= 0 && r.y <= 0 && r.x + r.width >= width && r.y + r.height >= height) return r;
  }
  return std::nullopt;
}

Result<void> GtkShellApp::emit(std::string_view event, const Json& payload) {
  const std::string name(event);
  std::string text;
  try {
    text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error{std::string("failed to serialize event payload: ") + e.what()};
  }
  for (const auto& v : views_)
    if (v->listens_to(name)) v->deliver(name, text);
  return success();
}

void GtkShellApp::run_on_main(std::function<void()> fn) { invoke_on_main(std::move(fn)); }

void GtkShellApp::spawn(std::function<void()> fn) {
  asio::post(*pool_, [fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (...) {
      // A task answers its own call; nothing may escape into the pool.
    }
  });
}

void GtkShellApp::before_exit() {
  auto cleanup = [] {
    flush_standard_lines();
    std::fflush(stdout);
    std::fflush(stderr);
  };
  if (on_main_thread()) {
    cleanup();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  invoke_on_main([cleanup, done] {
    cleanup();
    done->set_value();
  });
  finished.wait();
}

Result<void> run(Builder builder, context::AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return Error{std::string("failed to initialize GTK: cannot open display") +
                 (display && *display ? std::string(" ") + display : std::string())};
  }
  // Lives until the process ends; never destroyed, so no GObject is released
  // after the loop while workers may still run.
  auto* app = new GtkShellApp(std::move(builder), std::move(context));
  if (auto r = app->init(); !r) return r;
  app->run_loop();
  run_process_exit_steps();
  flush_standard_lines();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace parlour::shell::gtk
