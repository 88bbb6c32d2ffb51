// The shell's scripts, embedded at build time.
#pragma once

#include <string_view>

namespace parlour::shell::scripts {

// Page world: defines hostBridge (invoke, listen).
extern const std::string_view host_bridge_js;
// Page world, after hostBridge: the updater's page API.
extern const std::string_view updater_api_js;
// The bridge's isolated world: adds the document's address and posts calls.
extern const std::string_view relay_js;

}  // namespace parlour::shell::scripts
