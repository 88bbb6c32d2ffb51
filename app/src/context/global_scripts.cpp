/*
 * Copies two script constants of the shell into owned strings, afresh on each call.
 */
#include "context/global_scripts.hpp"

#include "shell/scripts.hpp"

namespace parlour::context {

std::vector<std::string> global_script_sources() {
  return {std::string(shell::scripts::host_bridge_js), std::string(shell::scripts::updater_api_js)};
}

}  // namespace parlour::context
