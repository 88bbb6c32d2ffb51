// Paces the restarts of something that may die again at once (a web process
// killed by its own page): at most `limit` restarts begin within any
// `window`; a later one waits for its turn instead of being dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace parlour::shell {

class RestartPacer {
 public:
  using Clock = std::chrono::steady_clock;

  RestartPacer(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // How long after `now` the next restart may begin; it counts as begun then.
  Clock::duration take(Clock::time_point now) {
    Clock::time_point at = now;
    if (begun_.size() >= limit_) {
      const Clock::time_point turn = begun_.front() + window_;
      if (turn > at) at = turn;
      begun_.pop_front();
    }
    begun_.push_back(at);
    return at - now;
  }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> begun_;  // the last `limit_` restarts, oldest first
};

}  // namespace parlour::shell
