// The default window icon: seven square PNGs embedded at build time, one of
// them decoded to RGBA at the system's standard icon size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.hpp"

namespace parlour::context {

inline constexpr int kIconGroupId = 32512;

struct IconImage {
  int size = 0;               // square side in pixels
  std::string_view png;       // encoded bytes
};

// The program's own icon group (16, 24, 32, 48, 64, 128 and 256 px).
std::span<const IconImage> embedded_icon_group();

// The system's standard icon width and height. Linux has no such metric,
// so both read as unknown (0).
std::pair<int, int> system_icon_metrics();

// Each value of zero or less counts as 32.
std::pair<int, int> icon_size_from_metrics(int cx, int cy);

// The group's image for width x height: the exact size, else the nearest
// larger one (else the largest) scaled to it; converted to packed RGBA.
// Nothing when no image decodes. Uses gdk-pixbuf only, safe off the main thread.
std::optional<RgbaIcon> load_icon(std::span<const IconImage> group, int width, int height);

}  // namespace parlour::context
