/*
 * Builds a stock GTK message dialog, then rearranges its inside. The shortened text goes in first;
 * the label holding it is then found, made to wrap, and moved into a scrolled window whose height
 * limit comes from the parent's monitor. The dialog is returned not yet shown and with no response
 * handler connected.
 */
#include "shell/gtk/gtk_dialog.hpp"

#include <string>

#include "shell/dialog_text.hpp"

namespace parlour::shell::gtk {
namespace {

// A message dialog's label breaks lines between words only, so one long word
// (an address, a version) would make the dialog wider than the screen. It
// breaks anywhere here, at most this wide.
constexpr int kMaxWidthChars = 60;

// Takes the first label among the area's direct children, or null if there is none. Only the list
// is freed; the widgets still belong to the area.
GtkWidget* primary_label(GtkWidget* area) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* label = nullptr;
  for (GList* c = children; c && !label; c = c->next)
    if (GTK_IS_LABEL(c->data)) label = GTK_WIDGET(c->data);
  g_list_free(children);
  return label;
}

// A parent not yet realized has no GdkWindow, so the primary monitor is tried, then the first one,
// then a fixed 600. The work area leaves out desktop panels: 1040 usable pixels let the text grow
// to 520.
int monitor_height(GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(parent));
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(parent));
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return 600;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area.height;
}

}  // namespace

GtkWidget* new_script_dialog(GtkWindow* parent, bool question, const char* message) {
  const std::string text = fit_dialog_text(message ? message : "");
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  GtkWidget* label = primary_label(area);
  if (!label) return box;
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // A negative value means no limit is set; a narrower limit already there is kept.
  if (gtk_label_get_max_width_chars(GTK_LABEL(label)) < 0 ||
      gtk_label_get_max_width_chars(GTK_LABEL(label)) > kMaxWidthChars)
    gtk_label_set_max_width_chars(GTK_LABEL(label), kMaxWidthChars);

  // The label scrolls in its place once it is taller than half the monitor;
  // a short text keeps its natural size, with no frame around it.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), monitor_height(parent) / 2);
  gtk_widget_set_halign(scroller, gtk_widget_get_halign(label));
  gtk_widget_set_valign(scroller, gtk_widget_get_valign(label));
  // Removing the label drops the area's reference, which may be the last; this one keeps it alive
  // until the scroller holds it.
  g_object_ref(label);
  gtk_container_remove(GTK_CONTAINER(area), label);
  gtk_container_add(GTK_CONTAINER(scroller), label);
  g_object_unref(label);
  // A label cannot scroll by itself, so GTK wrapped it in a viewport, which has its own shadow.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroller)); GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_box_pack_start(GTK_BOX(area), scroller, FALSE, TRUE, 0);
  // Packing appends at the end; this puts the text back above the area's other children.
  gtk_box_reorder_child(GTK_BOX(area), scroller, 0);
  gtk_widget_show(scroller);
  return box;
}

}  // namespace parlour::shell::gtk
