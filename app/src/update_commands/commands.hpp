// The two update commands: their bodies, and the tasks that run one call
// each on the async run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/task.hpp"
#include "shell/shell.hpp"

namespace parlour::update {

inline constexpr std::string_view kCheckForUpdate = "check_for_update";
inline constexpr std::string_view kInstallUpdate = "install_update";

inline constexpr std::string_view kNoLongerAvailable = "The update is no longer available.";
inline constexpr std::string_view kUpdateChanged = "The available update changed. Restart the app to check again.";

// The version text of a newer release, nothing when there is none, or the
// updater's message. No worker waits for the update request: the body
// resumes through `resume` when it has settled.
Task<Result<std::optional<std::string>>> check_for_update(std::string_view webview_label, shell::App& app,
                                                          Executor resume);

// Checks again, and installs only the release whose version text equals
// `version` byte for byte. A successful installer start ends the process
// inside this call; otherwise the result is the failure's message.
// `version` must outlive the task.
Task<Result<std::string>> install_update(std::string_view webview_label, shell::App& app, const std::string& version,
                                         Executor resume);

// One call each, started on a worker: reads the arguments, runs the body,
// resuming on the workers after each wait, and answers the call exactly
// once (a body that throws answers an error text).
void check_for_update_task(shell::CommandCall call);
void install_update_task(shell::CommandCall call);

// Hands the two tasks to the command dispatcher. Call once, before the event loop.
void register_update_commands();

}  // namespace parlour::update
