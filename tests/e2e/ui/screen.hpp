// The screen as pixels: grabs of the whole X screen, rectangles of a colour,
// and the few shapes of the local page the checks look for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program.hpp"

namespace parlour::e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

std::string describe(const Box& b);

class Screen {
 public:
  // The whole screen now; also kept as artifacts/<artifact>.png when named.
  static std::optional<Screen> grab(const std::string& artifact = "");

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;

  // Pixels inside `area` that satisfy `pred`.
  int count(const Box& area, const std::function<bool(Rgb)>& pred) const;
  // Bounding box of the pixels inside `area` that satisfy `pred`, and how many there are.
  std::optional<Box> bounds(const Box& area, const std::function<bool(Rgb)>& pred, int* matched = nullptr) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> rgb_;
};

// Within a few steps of an exact colour (a solid fill renders exactly).
std::function<bool(Rgb)> near(Rgb colour, int tolerance = 6);
// The neon letters' two hues, at any brightness of their breathing.
bool cyanish(Rgb c);
bool purplish(Rgb c);

Box window_box(const Geometry& g);

}  // namespace parlour::e2e
