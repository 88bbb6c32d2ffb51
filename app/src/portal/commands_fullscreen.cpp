// portal_set_fullscreen and portal_toggle_fullscreen: the window's full
// screen is the host's; a portal page's element full screen is its own. The
// same announcement when the window changes by another road.
#include "portal/caller.hpp"
#include "portal/commands.hpp"
#include "portal/events.hpp"
#include "portal/output.hpp"

namespace parlour::portal {

namespace {

// Asks the portal page to leave element full screen. Never fails the
// command: a problem is one line on standard error.
void request_page_fullscreen_exit(shell::App& app) {
  shell::WebView* portal = app.webview(kPortalLabel);
  if (!portal) {
    write_stderr_line(std::string(kExitPageFullscreenFailurePrefix) + std::string(kPortalUnavailable));
    return;
  }
  if (auto queued = portal->eval(std::string(EXIT_PAGE_FULLSCREEN_SCRIPT)); !queued)
    write_stderr_line(std::string(kExitPageFullscreenFailurePrefix) + queued.error().text);
}

}  // namespace

Result<bool> portal_set_fullscreen(shell::WebView& caller, shell::Window& window, shell::App& app, bool full) {
  if (auto allowed = ensure_local_ui_caller(caller.label()); !allowed) return allowed.error();
  if (auto set = window.set_fullscreen(full); !set) return set.error();
  if (!full) request_page_fullscreen_exit(app);
  if (auto sent = app.emit(kFullscreenChangedEvent, shell::Json(full)); !sent) return sent.error();
  // The requested state; the window is not read back.
  return full;
}

Result<bool> portal_toggle_fullscreen(shell::WebView& caller, shell::Window& window, shell::App& app) {
  if (auto allowed = ensure_local_ui_caller(caller.label()); !allowed) return allowed.error();
  auto current = window.is_fullscreen();
  if (!current) return current.error();
  const bool next = !*current;
  if (auto set = window.set_fullscreen(next); !set) return set.error();
  if (auto sent = app.emit(kFullscreenChangedEvent, shell::Json(next)); !sent) return sent.error();
  return next;
}

void portal_window_fullscreen_changed(shell::App& app, bool full) {
  if (!full) request_page_fullscreen_exit(app);
  if (auto sent = app.emit(kFullscreenChangedEvent, shell::Json(full)); !sent)
    write_stderr_line(std::string(kFullscreenAnnounceFailurePrefix) + sent.error().text);
}

}  // namespace parlour::portal
