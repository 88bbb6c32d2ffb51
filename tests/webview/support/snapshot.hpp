// What a web view shows, taken through WebKit's own snapshot, and what a
// draw of it repaints, for the suites and benches that check pixels.
#pragma once

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "main_loop.hpp"

namespace parlour::testing {

// The visible part of `view` as an image surface (flushed, the caller's to
// destroy), or nullptr when WebKit gives none within the timeout.
inline cairo_surface_t* snapshot_surface(WebKitWebView* view, int timeout_ms = 15000) {
  struct State {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto* state = new State;  // outlives a timed-out wait: the callback still comes
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      state);
  if (!loop::wait_until([&] { return state->done; }, timeout_ms)) return nullptr;
  cairo_surface_t* surface = state->surface;
  delete state;
  if (surface) cairo_surface_flush(surface);
  return surface;
}

// The rectangles a draw repaints (its clip), in the widget's coordinates;
// empty where cairo cannot list them.
inline std::vector<cairo_rectangle_t> clip_rectangles(cairo_t* cr) {
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  std::vector<cairo_rectangle_t> out;
  if (list->status == CAIRO_STATUS_SUCCESS) out.assign(list->rectangles, list->rectangles + list->num_rectangles);
  cairo_rectangle_list_destroy(list);
  return out;
}

}  // namespace parlour::testing
