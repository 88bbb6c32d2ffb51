/*
 * Turns encoded PNG bytes into packed 8-bit RGBA. load_icon ranks the images of a group by how
 * well their size suits the request, then takes them one at a time through decode_png, a scaling
 * step if the decoded size differs, and to_rgba. The first image to get through is returned; a
 * failure only moves the search to the next candidate. GObject references sit in unique_ptr with
 * Unref, so an early return releases them.
 */
#include "context/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace parlour::context {

namespace icons {
extern const std::string_view icon_16, icon_24, icon_32, icon_48, icon_64, icon_128, icon_256;
}

namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

// gdk-pixbuf accepts a PNG cut short and yields the rows it got, so a
// stream must be whole: signature first, IEND chunk last.
bool whole_png(std::string_view png) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literals' full length; as a plain C string the second would end at its
  // first zero byte and match any input.
  return png.starts_with("\x89PNG\r\n\x1a\n"sv) && png.ends_with("\0\0\0\0IEND\xae\x42\x60\x82"sv);
}

PixbufPtr decode_png(std::string_view png) {
  if (!whole_png(png)) return nullptr;
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  // A failed write has already closed the loader; closing it twice would log.
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr)) {
    return nullptr;
  }
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr)) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return nullptr;
  // The loader owns the pixbuf it hands out, so a reference of our own is taken before the loader
  // goes away on return.
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

std::optional<RgbaIcon> to_rgba(GdkPixbuf* pixbuf) {
  // This yields a new pixbuf even when alpha is already present, so the input stays with the
  // caller.
  PixbufPtr rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_colorspace(rgba.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return std::nullopt;
  }
  RgbaIcon icon;
  icon.width = gdk_pixbuf_get_width(rgba.get());
  icon.height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
  icon.rgba.resize(row * static_cast<std::size_t>(icon.height));
  // Pixbuf rows may carry padding up to the rowstride, so each is copied by itself and the result
  // has none.
  for (int y = 0; y < icon.height; ++y) {
    std::memcpy(icon.rgba.data() + row * static_cast<std::size_t>(y), pixels + static_cast<std::ptrdiff_t>(stride) * y, row);
  }
  return icon;
}

}  // namespace

std::span<const IconImage> embedded_icon_group() {
  static const IconImage group[] = {
      {16, icons::icon_16}, {24, icons::icon_24},   {32, icons::icon_32},   {48, icons::icon_48},
      {64, icons::icon_64}, {128, icons::icon_128}, {256, icons::icon_256},
  };
  return group;
}

std::pair<int, int> system_icon_metrics() { return {0, 0}; }

std::pair<int, int> icon_size_from_metrics(int cx, int cy) { return {cx <= 0 ? 32 : cx, cy <= 0 ? 32 : cy}; }

std::optional<RgbaIcon> load_icon(std::span<const IconImage> group, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const int want = std::max(width, height);
  // Candidates in order of preference: exact, then larger ascending, then smaller descending.
  std::vector<const IconImage*> order;
  for (const auto& image : group) order.push_back(&image);
  // For want = 40 the order is 48, 64, 128, 256, 32, 24, 16: 48 ranks (1, 48), 32 ranks (2, -32),
  // and the negated size puts the larger of the small images first.
  std::sort(order.begin(), order.end(), [&](const IconImage* a, const IconImage* b) {
    auto rank = [&](const IconImage* i) {
      if (i->size == want) return std::pair{0, 0};
      if (i->size > want) return std::pair{1, i->size};
      return std::pair{2, -i->size};
    };
    return rank(a) < rank(b);
  });
  for (const IconImage* image : order) {
    PixbufPtr pixbuf = decode_png(image->png);
    if (!pixbuf) continue;
    if (gdk_pixbuf_get_width(pixbuf.get()) != width || gdk_pixbuf_get_height(pixbuf.get()) != height) {
      // The scaled copy is made before reset releases the old pixbuf, so the source is still alive
      // while it is read.
      pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_HYPER));
      if (!pixbuf) continue;
    }
    if (auto icon = to_rgba(pixbuf.get())) return icon;
  }
  return std::nullopt;
}

}  // namespace parlour::context
