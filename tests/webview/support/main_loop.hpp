// Waiting on the GLib main loop, for the web-view suites that drive a bare
// WebKitGTK view without the shell (the harness adds dialog answering on top).
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace parlour::testing::loop {

// Iterates the default main context until `done` or the timeout.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

// Iterates the main context for about `ms` milliseconds.
inline void pump(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  wait_until([&] { return std::chrono::steady_clock::now() > deadline; }, ms + 1000);
}

}  // namespace parlour::testing::loop
