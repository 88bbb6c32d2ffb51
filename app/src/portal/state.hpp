// The host's shared state, kept by the shell for the life of the process.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "portal/fail_marked_lock.hpp"

namespace parlour::portal {

inline constexpr std::string_view kStatusUnavailable = "Portal status is unavailable.";
inline constexpr std::string_view kSelectionUnavailable = "Portal selection is unavailable.";

enum class PortalPhase { Loading, Loaded };

// "loading" or "loaded".
std::string_view phase_text(PortalPhase phase);

struct PortalStatus {
  std::string phase;
  std::string message;

  friend bool operator==(const PortalStatus&, const PortalStatus&) = default;
};

// "Loading " + the site's display name + "...".
std::string loading_message(std::size_t site_index);

// Two fields, each behind its own lock; no code path holds both. Built in
// place (the locks cannot move): site 0 selected, its loading message shown.
struct AppState {
  AppState();

  FailMarkedLock<unsigned> active_site;  // readers use the lowest bit only
  FailMarkedLock<PortalStatus> status;   // written by set_portal_status only
};

// The only writer of `state.status`. Answers a copy of what is now stored,
// or kStatusUnavailable (nothing changed) when the lock is marked failed.
Result<PortalStatus> set_portal_status(AppState& state, PortalPhase phase, std::string message);

}  // namespace parlour::portal
