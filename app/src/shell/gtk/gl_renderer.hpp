// Which GL WebKit would render with here.
#pragma once

#include <optional>
#include <string>

#include "shell/rendering.hpp"

namespace parlour::shell::gtk {

// Mesa's driver name ("swrast", "iris", ...) of its surfaceless platform,
// which picks the render node WebKit's web processes draw with, or the
// software rasteriser where there is none. Needs no display connection, so
// any thread may ask; nothing where that platform is missing (not Mesa).
// The driver is loaded and released again (30-50 ms for llvmpipe here).
std::optional<std::string> probe_surfaceless_renderer();

// The GL of the default GDK display through EGL: Mesa's driver name where
// EGL gives it, else GL_RENDERER of an OpenGL ES context; nothing when there
// is no usable EGL. Asks over a display connection of its own, so the
// EGLDisplay WebKit renders with stays as it is. Main thread, after GTK is
// initialised.
std::optional<std::string> probe_display_renderer();

// The mode for this machine: the override variable's when it names one,
// else the probed GL's (surfaceless first, then the display). Main thread.
RenderingMode choose_rendering_mode();

// The mode from a surfaceless answer already had, asking the display only
// when there was none. Main thread.
RenderingMode rendering_mode_from(const std::optional<std::string>& surfaceless);

}  // namespace parlour::shell::gtk
