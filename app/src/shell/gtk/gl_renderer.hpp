// What the GL of the display the shell runs on is.
#pragma once

#include <optional>
#include <string>

#include "shell/rendering.hpp"

namespace parlour::shell::gtk {

// The name of the GL on the default GDK display through EGL, the interface
// WebKit renders with: Mesa's driver name ("swrast", "iris", ...) where EGL
// gives it, else GL_RENDERER of an OpenGL ES context; nothing when there is
// no usable EGL. Main thread, after GTK is initialised; the driver is loaded
// and released again (about 4 ms with Mesa).
std::optional<std::string> probe_gl_renderer();

// The mode for this machine: the override variable's when it names one,
// else the probed GL's.
RenderingMode choose_rendering_mode();

}  // namespace parlour::shell::gtk
