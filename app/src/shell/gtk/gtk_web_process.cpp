// A web view whose web process ended (a crash, the out-of-memory killer)
// shows its last frame and answers nothing; it loads its page again, paced so
// that a page that kills its process every time cannot spin the program.
#include <chrono>
#include <string>

#include "common/line_writer.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace parlour::shell::gtk {

namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by the host";
  }
  return "ended";
}

}  // namespace

void GtkShellWebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  v->close_dialogs();
  const std::string ended = "The web process of webview `" + v->config_.label + "` " + reason_text(reason);
  if (v->reload_source_ != 0) {
    stderr_lines().write(ended + "; its page loads again when due.");
    return;
  }
  using namespace std::chrono;
  const auto wait = ceil<milliseconds>(v->reload_pacer_.take(steady_clock::now()));
  if (wait.count() == 0) {
    stderr_lines().write(ended + "; loading its page again.");
    v->load_page_again();
    return;
  }
  stderr_lines().write(ended + "; loading its page again in " + std::to_string(ceil<seconds>(wait).count()) + " s.");
  v->reload_source_ = g_timeout_add(
      static_cast<guint>(wait.count()),
      [](gpointer self) -> gboolean {
        auto* view = static_cast<GtkShellWebView*>(self);
        view->reload_source_ = 0;
        view->load_page_again();
        return G_SOURCE_REMOVE;
      },
      v);
}

void GtkShellWebView::load_page_again() {
  // `main` starts over from its first page (the intro, as a reload shows);
  // a filtered view goes back to the last address its filter approved.
  if (last_approved_url_.empty())
    load_first_address();
  else
    webkit_web_view_load_uri(view_, last_approved_url_.c_str());
}

}  // namespace parlour::shell::gtk
