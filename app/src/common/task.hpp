// Asynchronous steps as C++20 coroutines: a `Task<T>` runs when it is awaited
// (or started detached) and hands its value, or its exception, to whoever
// awaits it. An operation that waits outside the calling thread resumes its
// coroutine through an `Executor`, so the wait holds no thread.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parlour {

// Runs a function later on some thread of its own choosing (a worker pool,
// a waiting caller's loop). Thread-safe.
using Executor = std::function<void(std::function<void()>)>;

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept {
          auto next = done.promise().continuation;
          return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return Final{};
    }
    void return_value(T result) { value.emplace(std::move(result)); }
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaiting starts the task; the awaiting coroutine continues when it ends.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() {
    auto& promise = handle_.promise();
    if (promise.error) std::rethrow_exception(promise.error);
    return std::move(*promise.value);
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// A coroutine that starts at once and frees itself at its end; nothing waits
// for it. Its body must catch what it can throw: an escaping exception is
// dropped with the frame.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
  };
};

namespace task_detail {

// Continuations posted by the operations of one blocking run, run by the
// waiting thread. Shared, so that a poster still inside `post` after the
// last step has run never touches a queue that is gone.
struct LocalQueue {
  std::mutex mu;
  std::condition_variable posted;
  std::deque<std::function<void()>> steps;
  bool done = false;
};

template <class T>
Detached run_to_end(Task<T> task, std::optional<T>& value, std::exception_ptr& error,
                    std::shared_ptr<LocalQueue> queue) {
  try {
    value.emplace(co_await task);
  } catch (...) {
    error = std::current_exception();
  }
  // The task may end on another thread than the waiter's (an operation that
  // resumed it there): the end itself wakes the waiter.
  std::lock_guard lock(queue->mu);
  queue->done = true;
  queue->posted.notify_one();
}

}  // namespace task_detail

// Runs the task made by `make` to its end on the calling thread, which
// sleeps while the task waits; the task's operations resume it here.
template <class T, class Make>
T run_blocking(Make make) {
  auto queue = std::make_shared<task_detail::LocalQueue>();
  Executor here = [queue](std::function<void()> step) {
    std::lock_guard lock(queue->mu);
    queue->steps.push_back(std::move(step));
    queue->posted.notify_one();
  };
  std::optional<T> value;
  std::exception_ptr error;
  task_detail::run_to_end<T>(make(here), value, error, queue);
  for (;;) {
    std::function<void()> step;
    {
      std::unique_lock lock(queue->mu);
      queue->posted.wait(lock, [&] { return queue->done || !queue->steps.empty(); });
      if (queue->steps.empty()) break;
      step = std::move(queue->steps.front());
      queue->steps.pop_front();
    }
    step();
  }
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace parlour
