#include "context/global_scripts.hpp"

namespace parlour::context {

// Filled in by the window shell's layer, which owns the script texts.
std::vector<std::string> global_script_sources() { return {}; }

}  // namespace parlour::context
