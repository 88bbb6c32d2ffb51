// The one thread that drives every updater transfer, through libcurl's multi
// interface. Callers hand a transfer over and go on; no worker waits for the
// network, so a silent server holds only its own transfer, and transfers in
// flight at the same time are independent of each other.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "updater/refused_resume.hpp"

namespace parlour::updater {

// One transfer as the engine sees it: an easy handle run in rounds (one per
// redirect hop). Every method runs on the engine thread and must not throw.
class EngineTransfer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~EngineTransfer() = default;

  // The handle of the current round; added to the engine's multi handle.
  virtual CURL* handle() noexcept = 0;
  // libcurl ended the current round with `result` (a CURLcode). True when
  // the transfer set up another round on the same handle; false when it is
  // over and has reported its outcome.
  virtual bool round_done(int result) noexcept = 0;
  // When the transfer counts as stalled unless something arrives first.
  virtual Clock::time_point stalled_at() const noexcept = 0;
  // The engine took the handle out, stalled or not started; report the end.
  virtual void abandoned(bool stalled) noexcept = 0;
};

class TransferEngine {
 public:
  // Started on first use; it lives until the process ends.
  static TransferEngine& shared();

  // Thread-safe. Takes `transfer` over (leaving it empty) and starts it soon
  // on the engine thread. Throws only when the hand-over cannot be queued,
  // in which case `transfer` is still the caller's.
  void start(std::unique_ptr<EngineTransfer>& transfer);

  // Engine thread only (a transfer reporting its end). Offers `resume` again
  // every little while until its executor takes it; it must stay alive until then.
  void keep_offering(RefusedResume& resume) noexcept;

  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;
  ~TransferEngine();

 private:
  TransferEngine();
  void run() noexcept;
  void add(std::unique_ptr<EngineTransfer> transfer) noexcept;
  void finish(CURL* handle, int result) noexcept;
  void drop_stalled() noexcept;
  void offer_refused() noexcept;
  long wait_ms() const noexcept;

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<std::unique_ptr<EngineTransfer>> incoming_;  // guarded by mu_
  bool stopping_ = false;                                  // guarded by mu_
  std::vector<std::unique_ptr<EngineTransfer>> active_;    // engine thread only
  RefusedResume* refused_ = nullptr;                       // engine thread only
  std::thread thread_;
};

}  // namespace parlour::updater
