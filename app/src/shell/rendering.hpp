// How the web views render: WebKit's accelerated compositing pays off on a
// hardware GL; on a software rasteriser it costs more than it saves, so
// there the views paint without compositing.
#pragma once

#include <optional>
#include <string_view>

namespace parlour::shell {

enum class RenderingMode { Composited, NonComposited };

// The one variable of the program's own: "on" forces compositing, "off"
// forbids it; unset or any other value leaves the choice to the machine.
inline constexpr const char* kCompositingVariable = "PARLOUR_COMPOSITING";

// Whether a GL_RENDERER string or Mesa driver name names one of Mesa's
// software rasterisers (llvmpipe, softpipe, swrast, kms_swrast) or another
// known software renderer.
bool is_software_renderer(std::string_view renderer);

// The override's value if it names a mode.
std::optional<RenderingMode> rendering_override(const char* value);

// `renderer` is what the GL reports, or nothing when no GL could be probed.
// No GL at all means no accelerated compositing either.
RenderingMode rendering_for_renderer(const std::optional<std::string_view>& renderer);

const char* rendering_mode_name(RenderingMode mode);

}  // namespace parlour::shell
