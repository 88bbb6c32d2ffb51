// The updater plug-in: reads its settings once when the application is
// built and keeps them as managed state for the update commands.
#pragma once

#include "shell/shell.hpp"

namespace parlour::update {

inline constexpr const char* kUpdaterPluginName = "updater";

shell::Plugin updater_plugin();

}  // namespace parlour::update
