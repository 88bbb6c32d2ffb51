// Entry point of the GTK 3 + WebKitGTK backend.
#pragma once

#include "common/result.hpp"
#include "context/app_context.hpp"
#include "shell/shell.hpp"

namespace parlour::shell::gtk {

// Builds the application and runs the event loop on the calling thread.
// Returns only with an error (no display, a plug-in refusing its settings);
// otherwise the process ends when the window closes (exit code 0), or with
// code 101 when the setup step fails.
Result<void> run(Builder builder, context::AppContext context);

}  // namespace parlour::shell::gtk
