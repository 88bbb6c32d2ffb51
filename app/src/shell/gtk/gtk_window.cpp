// The window of the GTK backend: a top-level window whose overlay holds the
// web views, each placed at its own bounds, and its full-screen state.
#include <cmath>

#include "shell/gtk/gtk_app.hpp"

namespace parlour::shell::gtk {

GtkShellWindow::GtkShellWindow(GtkShellApp& app, const WindowConfig& config) : app_(app), label_(config.label) {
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

GtkShellWindow::~GtkShellWindow() = default;

void GtkShellWindow::show() { gtk_widget_show_all(window_); }

Result<void> GtkShellWindow::set_fullscreen(bool full) {
  if (full)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  fullscreen_ = full;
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

void GtkShellWindow::on_overlay_allocated(GtkWidget* overlay, GdkRectangle* allocation, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  GtkWidget* base = gtk_bin_get_child(GTK_BIN(overlay));
  if (!base) return;
  // A base view that an overlay hides entirely (the portal in parlour mode)
  // is unmapped: WebKit then takes its page as hidden and stops its frames
  // and animations. It keeps its place, its focus and its script timers.
  // At a new size it is shown again: the page places the overlays for that
  // size in its next frame, which a hidden page never draws.
  const bool resized = allocation->width != window->allocated_width_ || allocation->height != window->allocated_height_;
  window->allocated_width_ = allocation->width;
  window->allocated_height_ = allocation->height;
  const bool shown = resized || !window->app_.overlay_covers(*window, allocation->width, allocation->height);
  if (gtk_widget_get_child_visible(base) == shown) return;
  const bool focused = gtk_window_get_focus(GTK_WINDOW(window->window_)) == base;
  gtk_widget_set_child_visible(base, shown);
  // Hiding a child takes the window's focus from it; main keeps its keys.
  if (focused && !shown) gtk_window_set_focus(GTK_WINDOW(window->window_), base);
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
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
