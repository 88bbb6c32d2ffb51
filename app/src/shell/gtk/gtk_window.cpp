// The window of the GTK backend: a top-level window whose overlay holds the
// web views, each placed at its own bounds, and its full-screen state.
#include <cmath>
#include <optional>
#include <utility>

#include "shell/gtk/gtk_app.hpp"

namespace parlour::shell::gtk {

namespace {

// How long an overlay must cover the whole window, at the same bounds, before
// the base view below is hidden: longer than the local page's layout
// transitions (0.8 s), whose frames report bounds on their way.
constexpr guint kCoverSettleMs = 1000;

bool same_rect(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, const WindowConfig& config)
    : app_(app), label_(config.label), fullscreen_hook_(config.fullscreen_hook) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.inner_size.width, config.inner_size.height);
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  // A size request on the child bounds exactly the client area, whatever the
  // decorations.
  gtk_widget_set_size_request(GTK_WIDGET(overlay_), config.min_inner_size.width, config.min_inner_size.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&GtkShellWindow::on_child_position), this);
  g_signal_connect_after(overlay_, "size-allocate", G_CALLBACK(&GtkShellWindow::on_overlay_allocated), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

GtkShellWindow::~GtkShellWindow() {
  if (cover_source_ != 0) g_source_remove(cover_source_);
}

void GtkShellWindow::show() { gtk_widget_show_all(window_); }

Result<void> GtkShellWindow::set_fullscreen(bool full) {
  if (full)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  fullscreen_ = full;
  // Leaving full screen shows the base view at once, before any new bounds.
  if (!full) place_base(false);
  return success();
}

Result<Size> GtkShellWindow::inner_size() const {
  const int scale = gtk_widget_get_scale_factor(window_);
  int width = 0;
  int height = 0;
  if (gtk_widget_get_realized(GTK_WIDGET(overlay_)) && gtk_widget_get_allocated_width(GTK_WIDGET(overlay_)) > 1) {
    width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay_));
    height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay_));
  } else {
    // Not allocated yet: the size the window will get.
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  }
  if (width <= 0 || height <= 0) return Error{"the window's inner size is not known"};
  return Size{width * scale, height * scale};
}

gboolean GtkShellWindow::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  auto* view = WEBKIT_IS_WEB_VIEW(child) ? window->app_.find_view(WEBKIT_WEB_VIEW(child)) : nullptr;
  if (!view) return FALSE;
  const PixelRect& r = view->pixel_bounds();
  allocation->x = r.x;
  allocation->y = r.y;
  allocation->width = r.width;
  allocation->height = r.height;
  return TRUE;
}

void GtkShellWindow::on_overlay_allocated(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const bool resized = allocation->width != window->allocated_width_ || allocation->height != window->allocated_height_;
  window->allocated_width_ = allocation->width;
  window->allocated_height_ = allocation->height;
  window->place_base(resized);
}

// A base view that an overlay hides entirely in full screen (the portal in
// parlour mode) is unmapped: WebKit then takes its page as hidden and stops
// its frames and animations. It keeps its place, its focus and its script
// timers. It is shown at once whenever no overlay covers it or full screen
// ends, and hidden only once the covering bounds have kept still for a
// while: bounds reported from the first frame of a layout transition may
// cover the window on their way elsewhere, and a hidden page draws no later
// frame to report where they end. At a new size it is shown again for its
// page to place the overlays for that size, which a hidden page never does.
void GtkShellWindow::place_base(bool resized) {
  if (!gtk_bin_get_child(GTK_BIN(overlay_))) return;
  // Nothing is hidden before the client area has a size.
  const bool sized = allocated_width_ > 0 && allocated_height_ > 0;
  const std::optional<PixelRect> cover =
      fullscreen_ && sized ? app_.covering_overlay(*this, allocated_width_, allocated_height_) : std::nullopt;
  if (!cover) {
    cover_.reset();
    if (cover_source_ != 0) g_source_remove(std::exchange(cover_source_, 0));
    show_base(true);
    return;
  }
  const bool moved = !cover_ || !same_rect(*cover, *cover_);
  if (!resized && !moved && (cover_source_ != 0 || !gtk_widget_get_child_visible(gtk_bin_get_child(GTK_BIN(overlay_)))))
    return;
  cover_ = cover;
  show_base(true);
  if (cover_source_ != 0) g_source_remove(cover_source_);
  cover_source_ = g_timeout_add(kCoverSettleMs, &GtkShellWindow::on_cover_settled, this);
}

gboolean GtkShellWindow::on_cover_settled(gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->cover_source_ = 0;
  const std::optional<PixelRect> cover =
      window->fullscreen_
          ? window->app_.covering_overlay(*window, window->allocated_width_, window->allocated_height_)
          : std::nullopt;
  if (cover && window->cover_ && same_rect(*cover, *window->cover_))
    window->show_base(false);
  else
    window->place_base(false);
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::show_base(bool shown) {
  GtkWidget* base = gtk_bin_get_child(GTK_BIN(overlay_));
  if (!base || gtk_widget_get_child_visible(base) == shown) return;
  const bool focused = gtk_window_get_focus(GTK_WINDOW(window_)) == base;
  gtk_widget_set_child_visible(base, shown);
  // Hiding a child takes the window's focus from it; main keeps its keys.
  if (focused && !shown) gtk_window_set_focus(GTK_WINDOW(window_), base);
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) == 0) return FALSE;
  const bool full = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // A state that set_fullscreen requested was announced by its caller; any
  // other (the window manager's, a desktop shortcut's) is announced here.
  const bool announced = window->fullscreen_ == full;
  window->fullscreen_ = full;
  window->place_base(false);
  if (!announced && window->fullscreen_hook_) window->fullscreen_hook_(*window, full);
  return FALSE;
}

PixelRect round_bounds(const Rect& logical) {
  // Clamp the double first: lround of a value outside long is unspecified.
  // NaN fails both comparisons and ends at the lower bound.
  auto clamp = [](double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return static_cast<int>(std::lround(v));
  };
  PixelRect r;
  r.x = clamp(logical.x, -32768, 32767);
  r.y = clamp(logical.y, -32768, 32767);
  r.width = clamp(logical.width, 1, 32767);
  r.height = clamp(logical.height, 1, 32767);
  return r;
}

}  // namespace parlour::shell::gtk
