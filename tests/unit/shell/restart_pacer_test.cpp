#include "shell/restart_pacer.hpp"

#include <gtest/gtest.h>

namespace parlour::shell {
namespace {

using namespace std::chrono_literals;
using Clock = RestartPacer::Clock;

TEST(RestartPacer, AtMostThreeRestartsBeginInAnyMinute) {
  RestartPacer pacer(3, 60s);
  const Clock::time_point t0{};
  struct Step {
    Clock::duration at;    // when the process died, after t0
    Clock::duration wait;  // how long its restart waits
  };
  const Step steps[] = {
      {0s, 0s},     {1s, 0s},     {2s, 0s},
      // Dies at once after each: every restart waits for the oldest to leave the minute.
      {3s, 57s},    {61s, 0s},    {62s, 0s},    {63s, 57s},
      // Long after: the budget is whole again.
      {1000s, 0s},  {1001s, 0s},  {1002s, 0s},
  };
  for (const Step& s : steps)
    EXPECT_EQ(pacer.take(t0 + s.at), s.wait) << "died at " << std::chrono::duration_cast<std::chrono::seconds>(s.at).count();
}

TEST(RestartPacer, ARestartThatWaitsCountsFromWhenItBegins) {
  RestartPacer pacer(1, 60s);
  const Clock::time_point t0{};
  EXPECT_EQ(pacer.take(t0), 0s);
  EXPECT_EQ(pacer.take(t0 + 10s), 50s);  // begins at 60 s
  EXPECT_EQ(pacer.take(t0 + 70s), 50s);  // so the next begins at 120 s, not 70 s
}

// A restart that waits for its turn and is then called off (the view loaded
// a page of its own) gives its turn back; those that began keep theirs.
TEST(RestartPacer, AWaitCalledOffGivesItsTurnBack) {
  RestartPacer pacer(3, 60s);
  const Clock::time_point t0{};
  struct Step {
    Clock::duration at;
    bool cancel;           // call off what waits, or take a turn
    Clock::duration wait;  // for a take: how long its restart waits
  };
  const Step steps[] = {
      {0s, false, 0s},   {1s, false, 0s},  {2s, false, 0s},
      {3s, false, 57s},  {10s, true, 0s},  // would begin at 60 s; called off
      // The three that began still fill the minute.
      {20s, false, 40s}, {21s, true, 0s},
      // Past their minute: all three turns are free again, as if the
      // called-off ones never were.
      {61s, false, 0s},  {62s, false, 0s}, {63s, false, 0s},
      {64s, false, 57s},
  };
  for (const Step& s : steps) {
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(s.at).count();
    if (s.cancel) {
      pacer.cancel_waiting(t0 + s.at);
      continue;
    }
    EXPECT_EQ(pacer.take(t0 + s.at), s.wait) << "died at " << at;
  }
}

TEST(RestartPacer, CallingOffKeepsTheTurnsOfRestartsThatBegan) {
  RestartPacer pacer(1, 60s);
  const Clock::time_point t0{};
  EXPECT_EQ(pacer.take(t0), 0s);
  pacer.cancel_waiting(t0);  // began at once: nothing waits
  EXPECT_EQ(pacer.take(t0 + 10s), 50s);
  pacer.cancel_waiting(t0 + 70s);  // due at 60 s, so it has begun
  EXPECT_EQ(pacer.take(t0 + 80s), 40s);
}

}  // namespace
}  // namespace parlour::shell
