/*
 * Captures the root window as raw RGB bytes and answers questions about its colours. grab() is the
 * way to a filled Screen: it asks for the screen's size, has the pixels written to a temporary
 * file and accepts them only if their number fits that size. count() and bounds() then walk a
 * clipped rectangle through at(), with near(), cyanish() or purplish() as the test for a pixel.
 */
#include "screen.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace parlour::e2e {

std::string describe(const Box& b) {
  std::ostringstream s;
  s << "(" << b.x << ", " << b.y << ", " << b.width << " x " << b.height << ")";
  return s.str();
}

std::optional<Screen> Screen::grab(const std::string& artifact) {
  const std::string info = run_command("xwininfo -root 2>/dev/null");
  auto field = [&](const char* name) {
    auto pos = info.find(name);
    // A missing field gives 0, which the size check below turns into nullopt.
    return pos == std::string::npos ? 0 : std::atoi(info.c_str() + pos + std::string(name).size());
  };
  Screen s;
  s.width_ = field("Width:");
  s.height_ = field("Height:");
  if (s.width_ <= 0 || s.height_ <= 0) return std::nullopt;
  char path[] = "/tmp/parlour-ui-grab-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  // Only the unique name is needed; import writes to the path itself.
  close(fd);
  run_command(std::string("import -window root -depth 8 rgb:") + path + " 2>/dev/null");
  std::ifstream in(path, std::ios::binary);
  s.rgb_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!artifact.empty()) {
    const std::string dir = std::string(PARLOUR_SOURCE_DIR) + "/artifacts";
    run_command("mkdir -p '" + dir + "' && convert -size " + std::to_string(s.width_) + "x" +
                std::to_string(s.height_) + " -depth 8 rgb:" + path + " '" + dir + "/" + artifact + ".png' 2>/dev/null");
  }
  std::remove(path);
  // Three bytes a pixel, so 1728 x 1176 needs 6096384. A failed or short capture ends here, after
  // the temporary file is gone.
  if (s.rgb_.size() != static_cast<std::size_t>(s.width_) * static_cast<std::size_t>(s.height_) * 3)
    return std::nullopt;
  return s;
}

// Rows lie end to end: at width 100, pixel (5, 2) starts at byte 615. Nothing is clipped here, so
// x and y must lie on the screen.
Rgb Screen::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
  return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

int Screen::count(const Box& area, const std::function<bool(Rgb)>& pred) const {
  int n = 0;
  for (int y = std::max(0, area.y); y < std::min(height_, area.bottom()); ++y)
    for (int x = std::max(0, area.x); x < std::min(width_, area.right()); ++x)
      if (pred(at(x, y))) ++n;
  return n;
}

std::optional<Box> Screen::bounds(const Box& area, const std::function<bool(Rgb)>& pred, int* matched) const {
  int x0 = width_, y0 = height_, x1 = -1, y1 = -1, n = 0;
  for (int y = std::max(0, area.y); y < std::min(height_, area.bottom()); ++y)
    for (int x = std::max(0, area.x); x < std::min(width_, area.right()); ++x)
      if (pred(at(x, y))) {
        ++n;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  // Set before the empty case returns, so the caller reads 0 then.
  if (matched) *matched = n;
  if (n == 0) return std::nullopt;
  // Both extremes are inclusive, hence the 1: columns 10 to 14 are 5 wide.
  return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::function<bool(Rgb)> near(Rgb colour, int tolerance) {
  return [colour, tolerance](Rgb c) {
    return std::abs(c.r - colour.r) <= tolerance && std::abs(c.g - colour.g) <= tolerance &&
           std::abs(c.b - colour.b) <= tolerance;
  };
}

// Red below 90 here and above 100 in purplish() keeps a pixel from counting as both.
bool cyanish(Rgb c) { return c.r < 90 && c.g > 150 && c.b > 190; }
bool purplish(Rgb c) { return c.r > 100 && c.b > 180 && c.g < c.r && c.g < 160; }

Box window_box(const Geometry& g) { return {g.x, g.y, g.width, g.height}; }

}  // namespace parlour::e2e
