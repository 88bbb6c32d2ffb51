// The global API scripts that every document of both web views receives,
// in order: the shell's API script (hostBridge), then the updater's.
#pragma once

#include <string>
#include <vector>

namespace parlour::context {

std::vector<std::string> global_script_sources();

}  // namespace parlour::context
