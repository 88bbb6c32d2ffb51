#include "shell/rendering.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace parlour::shell {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Mesa's rasterisers name themselves; "software rasterizer" is the old
  // swrast's GL_RENDERER, SwiftShader and Microsoft's GDI renderer are
  // the others a desktop may fall back to.
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "gdi generic"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

std::optional<RenderingMode> rendering_override(const char* value) {
  if (!value) return std::nullopt;
  const std::string_view v(value);
  if (v == "on") return RenderingMode::Composited;
  if (v == "off") return RenderingMode::NonComposited;
  return std::nullopt;
}

RenderingMode rendering_for_renderer(const std::optional<std::string_view>& renderer) {
  if (!renderer || renderer->empty() || is_software_renderer(*renderer)) return RenderingMode::NonComposited;
  return RenderingMode::Composited;
}

const char* rendering_mode_name(RenderingMode mode) {
  return mode == RenderingMode::Composited ? "composited" : "non-composited";
}

}  // namespace parlour::shell
