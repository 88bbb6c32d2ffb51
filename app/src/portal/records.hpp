// The two records that leave the host as JSON.
#pragma once

#include <string>

#include "portal/state.hpp"
#include "shell/shell.hpp"

namespace parlour::portal {

// The reply of portal_switch_site: the site now shown and the one a further
// switch would show, both display names from PORTAL_SITES.
struct SwitchResult {
  std::string active_site;
  std::string next_site;
};

// {"phase":…,"message":…} in that order. Text that is not UTF-8 is repaired
// (U+FFFD) so the value can always be written.
shell::Json serialize_portal_status(const PortalStatus& status);

// {"activeSite":…,"nextSite":…} in that order.
shell::Json switch_result_to_json(const SwitchResult& result);

// Compact JSON text of a value (no white space); never throws on bad UTF-8.
std::string json_text(const shell::Json& value);

}  // namespace parlour::portal
