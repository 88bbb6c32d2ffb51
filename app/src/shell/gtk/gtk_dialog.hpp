// The window of a page's alert or confirm: a message dialog that fits the
// screen and keeps its buttons in reach whatever the page's text.
#pragma once

#include <gtk/gtk.h>

namespace parlour::shell::gtk {

// A modal message dialog over `parent` with OK (an alert) or OK and Cancel
// (a question). The text wraps anywhere, is shortened past the bounds of
// fit_dialog_text, and scrolls past half the height of the parent's monitor.
GtkWidget* new_script_dialog(GtkWindow* parent, bool question, const char* message);

}  // namespace parlour::shell::gtk
