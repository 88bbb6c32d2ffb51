// portal_get_status, portal_refresh, portal_set_bounds, portal_switch_site.
// A failure part-way undoes nothing: what was done before it stays.
#include <cmath>

#include "portal/caller.hpp"
#include "portal/commands.hpp"
#include "portal/events.hpp"
#include "portal/sites.hpp"
#include "url/url.hpp"

namespace parlour::portal {

Result<PortalStatus> portal_get_status(shell::WebView& caller, AppState& state) {
  if (auto allowed = ensure_local_ui_caller(caller.label()); !allowed) return allowed.error();
  // The guard lives until the return value is built, so the status is copied under the lock.
  auto held = state.status.lock();
  if (!held) return Error{std::string(kStatusUnavailable)};
  return PortalStatus(**held);
}

Result<void> portal_refresh(shell::WebView& caller, shell::Window& /*window*/, shell::App& app, AppState& state) {
  if (auto allowed = ensure_local_ui_caller(caller.label()); !allowed) return allowed;
  // The new status is stored and announced before the web view is looked up, so if there is no
  // portal the status still reads Loading after the error.
  auto status = set_portal_status(state, PortalPhase::Loading, std::string(kRefreshingMessage));
  if (!status) return status.error();
  if (auto sent = app.emit(kPortalStatusEvent, serialize_portal_status(*status)); !sent) return sent;
  shell::WebView* portal = app.webview(kPortalLabel);
  if (!portal) return Error{std::string(kPortalUnavailable)};
  return portal->reload();
}

Result<void> portal_set_bounds(shell::WebView& caller, shell::App& app, double x, double y, double width,
                               double height) {
  if (auto allowed = ensure_local_ui_caller(caller.label()); !allowed) return allowed;
  // Infinity would pass the `> 0` tests below, and x and y have no range test of their own; they
  // may be negative.
  const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
  // `> 0` also refuses -0.0.
  if (!finite || !(width > 0) || !(height > 0)) return Error{std::string(kInvalidBounds)};
  shell::WebView* portal = app.webview(kPortalLabel);
  if (!portal) return Error{std::string(kPortalUnavailable)};
  // Passed on unchanged; the shell fits them to what the platform can show.
  return portal->set_bounds(shell::Rect{x, y, width, height});
}

Result<SwitchResult> portal_switch_site(shell::WebView& caller, shell::Window& /*window*/, shell::App& app,
                                        AppState& state) {
  if (auto allowed = ensure_local_ui_caller(caller.label()); !allowed) return allowed.error();
  unsigned old_index = 0;
  unsigned new_index = 0;
  {
    // The inner block gives up the selection lock before the status change, the event and the
    // navigation. Reading and flipping the index under one hold keeps two switches from starting
    // from the same value.
    auto held = state.active_site.lock();
    if (!held) return Error{std::string(kSelectionUnavailable)};
    // The low bit keeps both indexes at 0 or 1: a stored 0 gives old 0 and new 1, a stored 1 gives
    // old 1 and new 0.
    old_index = **held & 1u;
    new_index = 1u - old_index;
    **held = new_index;
  }
  const PortalSite& next = PORTAL_SITES[new_index];
  const PortalSite& previous = PORTAL_SITES[old_index];

  // The selection has already moved, so an error from here on leaves the new site selected, and
  // calling again flips back to the old one instead of retrying.
  auto status = set_portal_status(state, PortalPhase::Loading, loading_message(new_index));
  if (!status) return status.error();
  if (auto sent = app.emit(kPortalStatusEvent, serialize_portal_status(*status)); !sent) return sent.error();
  shell::WebView* portal = app.webview(kPortalLabel);
  if (!portal) return Error{std::string(kPortalUnavailable)};
  auto start = url::parse(next.url);
  if (!start) return start.error();
  // Navigates to the address as the URL parser writes it, not to the table's own text. Success
  // here leaves the phase at Loading.
  if (auto navigated = portal->navigate(start->href()); !navigated) return navigated.error();
  // The site switched to comes first, then the one left.
  return SwitchResult{std::string(next.display_name), std::string(previous.display_name)};
}

}  // namespace parlour::portal
