// The GL probes run in the process that shows the web views: they must leave
// the EGL display WebKit renders with as they found it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gdk/gdkx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "harness.hpp"
#include "snapshot.hpp"
#include "shell/gtk/gl_renderer.hpp"

namespace parlour {
namespace {

struct Rgb {
  int r, g, b;
};

// The colour in the middle of what the view shows.
std::optional<Rgb> middle_pixel(WebKitWebView* view) {
  cairo_surface_t* surface = testing::snapshot_surface(view);
  if (!surface) return std::nullopt;
  const int x = cairo_image_surface_get_width(surface) / 2;
  const int y = cairo_image_surface_get_height(surface) / 2;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
  cairo_surface_destroy(surface);
  return Rgb{static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
}

// Loads a page of one composited colour and answers what the view then shows.
std::optional<Rgb> show_colour(WebKitWebView* view, const std::string& colour) {
  const std::string html = "<!doctype html><style>html,body{margin:0;height:100%;background:" + colour +
                           "}div{height:100%;will-change:transform}</style><div></div>";
  const std::string uri = "https://probe.test/" + colour;
  webkit_web_view_load_html(view, html.c_str(), uri.c_str());
  if (!testing::wait_loaded(view, uri)) return std::nullopt;
  testing::pump(500);
  return middle_pixel(view);
}

bool initialised(EGLDisplay display) { return eglQueryString(display, EGL_VENDOR) != nullptr; }

TEST(GlProbe, TheDisplayProbeLeavesWebKitsDisplayInitialisedAndTheViewsRendering) {
  ASSERT_TRUE(testing::init_gtk()) << "needs a display";
  GdkDisplay* gdk = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(gdk)) GTEST_SKIP() << "an X11 display is needed here";
  EGLDisplay shared = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(gdk), nullptr);
  ASSERT_NE(shared, EGL_NO_DISPLAY);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const auto green = show_colour(view, "rgb(0,200,0)");
  ASSERT_TRUE(green);
  EXPECT_EQ(green->g, 200) << "the view does not render at all";
  // The view rendered through the window's display: WebKit holds its
  // EGLDisplay (the one the probe would get on the window's connection).
  // Where it does not, initialise it as any other user of it would.
  if (!initialised(shared)) {
    ASSERT_TRUE(eglInitialize(shared, nullptr, nullptr));
  }
  // The surfaceless display is not among them: its probe may end it.
  EXPECT_FALSE(initialised(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)));

  const auto renderer = shell::gtk::probe_display_renderer();
  ASSERT_TRUE(renderer) << "no GL found on the display";
  EXPECT_FALSE(renderer->empty());
  EXPECT_TRUE(initialised(shared)) << "the probe ended the EGLDisplay WebKit renders with";

  const auto blue = show_colour(view, "rgb(0,0,200)");
  ASSERT_TRUE(blue) << "the view no longer loads";
  EXPECT_EQ(blue->b, 200) << "the view no longer renders";
  EXPECT_EQ(blue->g, 0);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace parlour
