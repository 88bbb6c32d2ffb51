// Passes the front end's intro gate the way a user does: a real click,
// through the X server, on the continue button once it takes clicks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.hpp"

namespace parlour::bench {

inline bool page_true(WebKitWebView* view, const std::string& expression) {
  auto r = testing::eval_json(view, "return Boolean(" + expression + ");", 5000);
  return r.ok() && *r == "true";
}

inline bool wait_page(WebKitWebView* view, const std::string& expression, int timeout_ms = 20000) {
  return testing::wait_until([&] { return page_true(view, expression); }, timeout_ms);
}

// A real click on the centre of the element `selector` of `view`'s page.
inline bool click(GtkWidget* widget, WebKitWebView* view, const std::string& selector) {
  auto rect = testing::eval_json(view, "const r = document.querySelector('" + selector +
                                           "').getBoundingClientRect(); return [r.left + r.width / 2, "
                                           "r.top + r.height / 2];");
  double cx = 0, cy = 0;
  if (!rect.ok() || std::sscanf(rect->c_str(), "[%lf,%lf]", &cx, &cy) != 2) return false;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  const std::string command = "xdotool mousemove " + std::to_string(ox + wx + static_cast<int>(cx)) + " " +
                              std::to_string(oy + wy + static_cast<int>(cy)) + " click 1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Clicks continue once it is ready; true when the intro has left the document.
inline bool pass_gate(GtkWidget* widget, WebKitWebView* view) {
  if (!wait_page(view, "document.querySelector('#introContinue.ready')")) return false;
  testing::pump(300);
  if (!click(widget, view, "#introContinue")) return false;
  return wait_page(view, "window.introDone === true", 5000) &&
         wait_page(view, "!document.getElementById('intro')", 5000);
}

}  // namespace parlour::bench
