// Process start-up: configures the shell, builds the application context on
// a thread with an 8 MiB stack, then hands the main thread to the shell.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>

#include "common/result.hpp"
#include "context/app_context.hpp"
#include "shell/shell.hpp"

namespace parlour::startup {

// Every start-up failure ends the process with this code.
inline constexpr int kStartupFailureExit = 101;

// The operations start-up relies on; tests replace them to reach each failure.
struct StartupSeams {
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> create_thread = pthread_create;
  std::function<Result<context::AppContext>(context::AssetTable)> build_context = context::build_app_context;
  std::function<context::AssetTable()> asset_table = context::generated_asset_table;
  // The shell's run operation: returns only with an error.
  std::function<Result<void>(shell::Builder, context::AppContext)> run;
  // Plug-ins registered before the state (the updater).
  std::vector<shell::Plugin> plugins;
};

// The program's main body. Never returns.
[[noreturn]] void run_app(const StartupSeams& seams);

// Runs `build_context` over the asset table on the calling thread; reports a
// failure on standard error. The body of the context-creation thread.
Result<context::AppContext> context_thread_entry(const StartupSeams& seams, context::AssetTable assets);

// "EAGAIN (os error 11): Resource temporarily unavailable"
std::string os_error_debug(int code);

}  // namespace parlour::startup
