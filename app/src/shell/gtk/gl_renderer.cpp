#include "shell/gtk/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <cstring>

namespace parlour::shell::gtk {

namespace {

// Defined here because only EGL headers are included; glGetString itself is looked up at run time.
constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);
using GetDriverName = const char* (*)(EGLDisplay);

EGLDisplay egl_display_for(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
#endif
  return EGL_NO_DISPLAY;
}

// GL_RENDERER of a context without surface; creating it starts the
// driver's rasteriser, so it is the slow way.
std::optional<std::string> renderer_of_context(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  // Making a context current without a surface, as done below, depends on this extension.
  if (!extensions || !std::strstr(extensions, "EGL_KHR_surfaceless_context")) return std::nullopt;
  const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed with no matching config, so the count is checked as well.
  if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, config_attribs, &config, 1, &count) || count < 1)
    return std::nullopt;
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  std::optional<std::string> renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
    // The text belongs to the GL, so it is copied while the context still exists.
    if (name) renderer = reinterpret_cast<const char*>(name);
    // Destroying a context that is still current only marks it for deletion; unbinding it first
    // lets the destroy take effect at once.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

// Mesa names its driver without a context: a few milliseconds instead of a
// rasteriser's start.
std::optional<std::string> driver_name(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  // The extension is checked first because eglGetProcAddress may return a non-null pointer even
  // for a function that is not supported.
  auto get_name = extensions && std::strstr(extensions, "EGL_MESA_query_driver")
                      ? reinterpret_cast<GetDriverName>(eglGetProcAddress("eglGetDisplayDriverName"))
                      : nullptr;
  const char* name = get_name ? get_name(display) : nullptr;
  if (!name) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> probe_surfaceless_renderer() {
  // Without a display this asks for the client extensions; EGL returns null where it does not
  // support that query.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return std::nullopt;
  // Ended again below: nothing else in this process uses this display (the
  // UI process of WebKit renders with the window's display; its web
  // processes are processes of their own).
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  // No context is created as a fallback here: a missing driver name gives nothing, and
  // rendering_mode_from then turns to the display.
  std::optional<std::string> renderer = driver_name(display);
  eglTerminate(display);
  // Drops the EGL state kept for the calling thread, which may be a pool worker that lives on
  // after the probe.
  eglReleaseThread();
  return renderer;
}

std::optional<std::string> probe_display_renderer() {
  GdkDisplay* shown = gdk_display_get_default();
  if (!shown) return std::nullopt;
  // EGL gives one EGLDisplay per native display in a process, and
  // eglTerminate ends it for every user: on the default display's own
  // connection that is the EGLDisplay WebKit (and GDK's GL) render with. A
  // connection of the probe's own to the same server gives a display that
  // is the probe's alone, to end when done.
  GdkDisplay* own = gdk_display_open(gdk_display_get_name(shown));
  if (!own) return std::nullopt;
  std::optional<std::string> renderer;
  EGLDisplay display = egl_display_for(own);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
    renderer = driver_name(display);
    if (!renderer) renderer = renderer_of_context(display);
    eglTerminate(display);
    eglReleaseThread();
  }
  gdk_display_close(own);
  return renderer;
}

RenderingMode rendering_mode_from(const std::optional<std::string>& surfaceless) {
  // With "swrast" passed in, the display is never opened; with nothing passed in, it is probed
  // here.
  const std::optional<std::string> renderer = surfaceless ? surfaceless : probe_display_renderer();
  // The view points into the local string, which outlives the call. When both probes gave nothing,
  // the rule still decides, from an empty optional.
  return rendering_for_renderer(renderer ? std::optional<std::string_view>(*renderer) : std::nullopt);
}

RenderingMode choose_rendering_mode() {
  // Checked first, so a forced mode costs no driver load.
  if (auto forced = rendering_override(std::getenv(kCompositingVariable))) return *forced;
  return rendering_mode_from(probe_surfaceless_renderer());
}

}  // namespace parlour::shell::gtk
