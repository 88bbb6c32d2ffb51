// Paces the restarts of something that may die again at once (a web process
// killed by its own page): at most `limit` restarts begin within any
// `window`; a later one waits for its turn instead of being dropped, and a
// wait that is called off gives its turn back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>

namespace parlour::shell {

class RestartPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` is at least 1.
  RestartPacer(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // How long after `now` the next restart may begin; it counts as begun then.
  Clock::duration take(Clock::time_point now) {
    // Restarts a window or more ago no longer count.
    while (!begun_.empty() && begun_.front() + window_ <= now) begun_.pop_front();
    Clock::time_point at = now;
    if (begun_.size() >= limit_) at = std::max(at, begun_[begun_.size() - limit_] + window_);
    begun_.push_back(at);
    return at - now;
  }

  // The restarts still waiting for their turn at `now` will not begin: their
  // turns count no more, and a later restart may take them.
  void cancel_waiting(Clock::time_point now) {
    while (!begun_.empty() && begun_.back() > now) begun_.pop_back();
  }

 private:
  std::size_t limit_;
  Clock::duration window_;
  // Every restart begun within the last window, and those still waiting,
  // in the order they begin.
  std::deque<Clock::time_point> begun_;
};

}  // namespace parlour::shell
