/*
 * Checks the two ways a rendering mode is chosen: from the text a GL renderer reports, and from an
 * override text that may name a mode outright. Each test feeds literal inputs to one function and
 * shares no state with the other.
 */
#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace parlour::shell {
namespace {

TEST(RenderingMode, SoftwareRasterisersPaintWithoutCompositing) {
  struct Case {
    std::optional<std::string_view> renderer;
    RenderingMode mode;
  };
  // The Radeon row carries LLVM in its text and is still composited, so a match on LLVM alone
  // would misjudge it. The LLVMPIPE row shows that case does not matter.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", RenderingMode::NonComposited},
      {"softpipe", RenderingMode::NonComposited},
      {"Mesa X11 swrast", RenderingMode::NonComposited},
      {"swrast", RenderingMode::NonComposited},
      {"kms_swrast", RenderingMode::NonComposited},
      {"iris", RenderingMode::Composited},
      {"radeonsi", RenderingMode::Composited},
      {"Software Rasterizer", RenderingMode::NonComposited},
      {"Google SwiftShader", RenderingMode::NonComposited},
      {"LLVMPIPE", RenderingMode::NonComposited},
      // No GL, or one that does not say what it is: nothing to accelerate with.
      {std::nullopt, RenderingMode::NonComposited},
      {"", RenderingMode::NonComposited},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RenderingMode::Composited},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", RenderingMode::Composited},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", RenderingMode::Composited},
      {"virgl (Intel(R) UHD Graphics)", RenderingMode::Composited},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rendering_for_renderer(c.renderer), c.mode) << (c.renderer ? *c.renderer : "no GL");
}

TEST(RenderingMode, OverrideNamesOnlyTheTwoModes) {
  EXPECT_EQ(rendering_override("on"), RenderingMode::Composited);
  EXPECT_EQ(rendering_override("off"), RenderingMode::NonComposited);
  // The match is exact, case and trailing space included. The cast gives the list one element
  // type, which a bare nullptr beside the literals would not.
  for (const char* other : {static_cast<const char*>(nullptr), "", "ON", "1", "auto", "off "})
    EXPECT_EQ(rendering_override(other), std::nullopt) << (other ? other : "unset");
}

}  // namespace
}  // namespace parlour::shell
