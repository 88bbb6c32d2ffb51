// Where a settled transfer resumes its coroutine: always through the
// executor it was given, never on the transfer thread, also when the
// executor refuses for a while.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/task.hpp"
#include "net_fixture.hpp"

namespace parlour::updater {
namespace {

using namespace nettest;
using namespace std::chrono_literals;
using test::HttpsServer;
using test::Response;

// A queue the test thread serves, whose posts fail the first `refusals` times.
class RefusingLoop {
 public:
  explicit RefusingLoop(int refusals) : refusals_left_(refusals) {}

  // The returned callable holds a bare pointer to this loop, so the loop must outlive every
  // transfer given it. A refused post throws before the step is queued: the step is not kept here,
  // and whoever posts must offer it again.
  Executor executor() {
    return [this](std::function<void()> step) {
      std::lock_guard lock(mu_);
      // Noted before the refusal check, so refused posts count too: with 5 refusals the sixth post
      // is the first one queued, and posts() then gives 6.
      poster_ = std::this_thread::get_id();
      ++posts_;
      if (refusals_left_ > 0) {
        --refusals_left_;
        throw std::runtime_error("the queue refuses");
      }
      steps_.push_back(std::move(step));
      posted_.notify_one();
    };
  }

  // Runs posted steps until `done` holds; false when nothing came in time.
  bool run_until(const std::function<bool()>& done) {
    for (;;) {
      std::function<void()> step;
      {
        std::unique_lock lock(mu_);
        // The 20 s limit applies to each wait for a step, not to the whole run.
        if (!posted_.wait_for(lock, 20s, [&] { return !steps_.empty(); })) return false;
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      // Run with the mutex released, since a step that posts again would otherwise deadlock on it.
      step();
      // Checked only after a step has run, so a condition that already holds on entry still needs
      // one posted step.
      if (done()) return true;
    }
  }

  std::thread::id poster() {
    std::lock_guard lock(mu_);
    return poster_;
  }
  int posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> steps_;
  int refusals_left_;
  int posts_ = 0;
  std::thread::id poster_;
};

// Filled in by await_get without a lock: the test reads it on the thread that ran the coroutine's
// last step.
struct Continuation {
  bool done = false;
  std::thread::id thread;
  HttpResponse response;
};

// The request is taken by value so that it lives in the coroutine's frame across the suspension;
// `into` is only a reference and must outlive the coroutine.
Detached await_get(HttpGet get, Continuation& into) {
  HttpResponse response = co_await get;
  into.thread = std::this_thread::get_id();
  into.response = std::move(response);
  into.done = true;
}

TEST(Resume, AlwaysThroughTheExecutorNeverOnTheTransferThread) {
  HttpsServer server;
  server.route("/d", Response::json(description()));
  for (const int refusals : {0, 1, 5}) {
    SCOPED_TRACE(refusals);
    HttpClientSettings settings;
    make_hook(Seam{.ports = {server.port()}})->operator()(settings);
    auto client = HttpClient::build(settings);
    ASSERT_TRUE(client);
    RefusingLoop loop(refusals);
    Continuation continuation;
    await_get(client->get(parse_url(server.url(kUpdateHost, "/d")), {}, loop.executor()), continuation);
    ASSERT_TRUE(loop.run_until([&] { return continuation.done; }));
    EXPECT_EQ(continuation.thread, std::this_thread::get_id());
    EXPECT_NE(continuation.thread, loop.poster());  // the transfer thread offered it
    // One post for each refusal plus the accepted one, so 1, 2 and 6 over the three rounds; a
    // higher count would mean the step was offered again after it was taken.
    EXPECT_EQ(loop.posts(), refusals + 1);
    EXPECT_EQ(continuation.response.outcome, HttpResponse::Outcome::Complete);
    EXPECT_EQ(std::string(continuation.response.body.begin(), continuation.response.body.end()), description());
  }
}

TEST(Resume, WithoutAnExecutorTheRequestIsNotSent) {
  HttpsServer server;
  server.route("/d", Response::json(description()));
  HttpClientSettings settings;
  make_hook(Seam{.ports = {server.port()}})->operator()(settings);
  auto client = HttpClient::build(settings);
  ASSERT_TRUE(client);
  Continuation continuation;
  // An empty std::function stands for the missing executor; no loop runs here, so only a coroutine
  // that finishes within this call can set `done`.
  await_get(client->get(parse_url(server.url(kUpdateHost, "/d")), {}, Executor()), continuation);
  ASSERT_TRUE(continuation.done);  // settled before it was sent, so never suspended
  EXPECT_EQ(continuation.thread, std::this_thread::get_id());
  EXPECT_EQ(continuation.response.outcome, HttpResponse::Outcome::BuildFailed);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace parlour::updater
