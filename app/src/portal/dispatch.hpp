// The host's one command handler.
#pragma once

#include <string_view>

#include "shell/shell.hpp"

namespace parlour::portal {

// Handles one call admitted by the access check. Answers the ten portal
// commands on the spot and hands the update commands to a task. Returns
// false, leaving the call unanswered for the shell, when the name is none of
// the program's commands (or an update command whose route is not set).
bool dispatch_command(shell::CommandCall&& call);

// The update commands run as tasks on the async run time: the dispatcher
// moves the whole call, unread, into the task, which takes its own values
// and answers the call itself.
using UpdateTask = void (*)(shell::CommandCall call);
struct UpdateRoutes {
  UpdateTask check_for_update = nullptr;
  UpdateTask install_update = nullptr;
};

// Set once at start-up, before the event loop runs.
void register_update_routes(UpdateRoutes routes);

// The command a name selects, without hashing or allocating.
enum class CommandId {
  PortalGetStatus,
  PortalRefresh,
  PortalSetBounds,
  PortalSwitchSite,
  PortalSetFullscreen,
  PortalToggleFullscreen,
  PortalPageLoaded,
  PortalMediaState,
  PortalFullscreenShortcut,
  PortalDiag,
  CheckForUpdate,
  InstallUpdate,
  Unknown,
};
CommandId find_command(std::string_view name);

// The answer of a call whose command threw instead of answering.
inline constexpr std::string_view kInternalFailure = "The command failed unexpectedly.";

}  // namespace parlour::portal
