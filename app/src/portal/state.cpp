/*
 * Builds the initial state and replaces the status as a whole under its lock.
 */
#include "portal/state.hpp"

#include "portal/sites.hpp"

namespace parlour::portal {

std::string_view phase_text(PortalPhase phase) { return phase == PortalPhase::Loaded ? "loaded" : "loading"; }

std::string loading_message(std::size_t site_index) {
  std::string message = "Loading ";
  // The mask keeps any index within the first two sites: 2 selects 0 and 3 selects 1.
  message += PORTAL_SITES[site_index & 1].display_name;
  message += "...";
  return message;
}

AppState::AppState() : active_site(0u), status(PortalStatus{std::string(phase_text(PortalPhase::Loading)), loading_message(0)}) {}

Result<PortalStatus> set_portal_status(AppState& state, PortalPhase phase, std::string message) {
  // Built before locking, so an exception here cannot mark the lock as failed.
  PortalStatus next{std::string(phase_text(phase)), std::move(message)};
  {
    auto held = state.status.lock();
    if (!held) return Error{std::string(kStatusUnavailable)};
    **held = next;
  }
  return next;
}

}  // namespace parlour::portal
