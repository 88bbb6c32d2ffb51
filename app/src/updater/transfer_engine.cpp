/*
 * Runs transfers on one thread around a curl multi handle. start() queues a transfer and wakes the
 * loop; run() takes the queue, adds the transfers to multi_, lets curl work, passes ended rounds
 * to finish(), drops stalled transfers and offers refused resumptions before it sleeps. Only the
 * queue and the stop flag are shared under mu_. The engine thread alone touches active_ and
 * refused_ until the destructor has joined it.
 */
#include "updater/transfer_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace parlour::updater {
namespace {

// The longest the loop sleeps when no transfer has a nearer deadline.
constexpr long kIdleWaitMs = 1000;
// How often a refused resumption is offered again.
constexpr long kRefusedRetryMs = 20;

}  // namespace

TransferEngine& TransferEngine::shared() {
  static TransferEngine engine;
  return engine;
}

TransferEngine::TransferEngine() {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    std::fprintf(stderr, "failed to start the update transfers\n");
    std::abort();
  }
  thread_ = std::thread([this] { run(); });
}

TransferEngine::~TransferEngine() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  // Transfers still in flight are dropped unreported, like the tasks that wait for them.
  for (auto& transfer : active_) curl_multi_remove_handle(multi_, transfer->handle());
  // Owners go only after their handles have left multi_, and multi_ is cleaned up last.
  active_.clear();
  incoming_.clear();
  curl_multi_cleanup(multi_);
}

void TransferEngine::start(std::unique_ptr<EngineTransfer>& transfer) {
  {
    std::lock_guard lock(mu_);
    // If the queue cannot grow, push_back throws before it moves from `transfer`, so the caller
    // keeps it.
    incoming_.push_back(std::move(transfer));
  }
  // A wake-up sent while the loop is not polling makes its next poll return at once, so none is
  // lost.
  curl_multi_wakeup(multi_);
}

void TransferEngine::add(std::unique_ptr<EngineTransfer> transfer) noexcept {
  // Room first, so that a running transfer is never one the engine cannot hold.
  try {
    active_.reserve(active_.size() + 1);
  } catch (...) {
    transfer->abandoned(false);
    return;
  }
  if (curl_multi_add_handle(multi_, transfer->handle()) != CURLM_OK) {
    transfer->abandoned(false);
    return;
  }
  active_.push_back(std::move(transfer));
}

void TransferEngine::finish(CURL* handle, int result) noexcept {
  auto it = std::find_if(active_.begin(), active_.end(), [handle](const auto& t) { return t->handle() == handle; });
  if (it == active_.end()) return;
  curl_multi_remove_handle(multi_, handle);
  // A transfer with another round keeps its place in active_. round_done() may call start() or
  // keep_offering(); neither changes active_, so `it` stays valid.
  if ((*it)->round_done(result)) {
    if (curl_multi_add_handle(multi_, (*it)->handle()) == CURLM_OK) return;
    (*it)->abandoned(false);
  }
  active_.erase(it);
}

void TransferEngine::drop_stalled() noexcept {
  const auto now = EngineTransfer::Clock::now();
  for (auto it = active_.begin(); it != active_.end();) {
    if ((*it)->stalled_at() > now) {
      ++it;
      continue;
    }
    curl_multi_remove_handle(multi_, (*it)->handle());
    (*it)->abandoned(true);
    it = active_.erase(it);
  }
}

void TransferEngine::keep_offering(RefusedResume& resume) noexcept {
  resume.next_refused_ = refused_;
  refused_ = &resume;
}

void TransferEngine::offer_refused() noexcept {
  RefusedResume* still = nullptr;
  for (RefusedResume* it = std::exchange(refused_, nullptr); it != nullptr;) {
    // Read before offer(), since a taken object may already be gone.
    RefusedResume* next = it->next_refused_;
    if (!it->offer()) {
      it->next_refused_ = still;
      still = it;
    }
    it = next;
  }
  refused_ = still;
}

long TransferEngine::wait_ms() const noexcept {
  long wait = refused_ != nullptr ? kRefusedRetryMs : kIdleWaitMs;
  const auto now = EngineTransfer::Clock::now();
  for (const auto& t : active_) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning at 0. With a refusal pending, 1500
    // ms left gives 20, and an overdue transfer gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t->stalled_at() - now).count();
    wait = std::clamp<long>(left, 0, wait);
  }
  return wait;
}

void TransferEngine::run() noexcept {
  for (;;) {
    std::vector<std::unique_ptr<EngineTransfer>> arrived;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // Callbacks run after mu_ is released, so one that calls start() does not deadlock.
      arrived.swap(incoming_);
    }
    for (auto& transfer : arrived) add(std::move(transfer));
    arrived.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      // Both values are passed on before finish() removes the handle, which invalidates the
      // message.
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    drop_stalled();
    offer_refused();
    // Returns early when a transfer is handed over (curl_multi_wakeup).
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms()), nullptr);
  }
}

}  // namespace parlour::updater
