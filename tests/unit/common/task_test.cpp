// run_blocking: the calling thread runs the task's posted steps and returns
// once the task has ended, wherever it ended.
#include "common/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace parlour {
namespace {

using namespace std::chrono_literals;

// Resumes the awaiting coroutine on a thread of its own, not through the
// executor: the task then ends on that thread.
struct ResumeOnAnotherThread {
  std::thread* thread;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    *thread = std::thread([awaiting] {
      std::this_thread::sleep_for(20ms);
      awaiting.resume();
    });
  }
  void await_resume() const noexcept {}
};

// Resumes the awaiting coroutine through the executor it was given.
struct ResumeThrough {
  const Executor* executor;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    (*executor)([awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};

Task<std::string> finish_elsewhere(std::thread* thread, bool fail) {
  co_await ResumeOnAnotherThread{thread};
  if (fail) throw std::runtime_error("failed elsewhere");
  co_return "ended elsewhere";
}

Task<int> posted_steps(Executor here, int steps) {
  int done = 0;
  for (int i = 0; i < steps; ++i) {
    co_await ResumeThrough{&here};
    ++done;
  }
  co_return done;
}

TEST(RunBlocking, ReturnsWhenTheTaskEndsOnAnotherThread) {
  for (const bool fail : {false, true}) {
    std::thread elsewhere;
    std::promise<Executor> given;
    auto run = std::async(std::launch::async, [&]() -> std::string {
      return run_blocking<std::string>([&](Executor here) {
        given.set_value(here);
        return finish_elsewhere(&elsewhere, fail);
      });
    });
    const Executor waiter = given.get_future().get();
    // Nothing else is ever posted: the end itself must wake the waiter.
    const bool returned = run.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "still waiting after the task ended" << (fail ? " with an error" : "");
    if (!returned) waiter([] {});  // a step of its own, so the run ends and the test can too
    if (fail) {
      EXPECT_THROW(run.get(), std::runtime_error);
    } else {
      EXPECT_EQ(run.get(), "ended elsewhere");
    }
    elsewhere.join();
  }
}

TEST(RunBlocking, RunsEveryPostedStepOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  int steps_seen = 0;
  const int done = run_blocking<int>([&](Executor here) {
    Executor counting = [&, here](std::function<void()> step) {
      // Posted from a worker, run on the caller.
      std::thread([here, &steps_seen, caller, step = std::move(step)]() mutable {
        here([&steps_seen, caller, step = std::move(step)] {
          if (std::this_thread::get_id() == caller) ++steps_seen;
          step();
        });
      }).detach();
    };
    return posted_steps(counting, 50);
  });
  EXPECT_EQ(done, 50);
  EXPECT_EQ(steps_seen, 50);
}

}  // namespace
}  // namespace parlour
