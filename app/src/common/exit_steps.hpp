// Steps that must run when the process ends the usual way (its window
// closed), which ends it at once with _exit, so no destructor or exit
// handler would run them. Thread-safe; header-only, so any layer may add one.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace parlour {

namespace exit_detail {

struct Steps {
  std::mutex mu;
  std::vector<std::function<void()>> steps;
};

inline Steps& steps() {
  static auto* all = new Steps;  // never destroyed: it may be used to the very end
  return *all;
}

}  // namespace exit_detail

inline void on_process_exit(std::function<void()> step) {
  auto& all = exit_detail::steps();
  std::lock_guard lock(all.mu);
  all.steps.push_back(std::move(step));
}

// Runs every step added, in order, once; a step that throws is skipped.
inline void run_process_exit_steps() noexcept {
  auto& all = exit_detail::steps();
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(all.mu);
    steps.swap(all.steps);
  }
  for (auto& step : steps) {
    try {
      step();
    } catch (...) {
    }
  }
}

}  // namespace parlour
