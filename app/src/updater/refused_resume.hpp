// A coroutine's resumption that its executor refused, kept by the transfer
// engine and offered again until the executor takes it, so that a waiting
// coroutine is never resumed on the transfer thread. Intrusive: keeping one
// never allocates, which matters when the refusal was a failed allocation.
#pragma once

namespace parlour::updater {

class RefusedResume {
 public:
  // Offers the resumption to its executor; true when taken (and from then
  // on this object may be gone).
  virtual bool offer() noexcept = 0;

 protected:
  RefusedResume() = default;
  RefusedResume(const RefusedResume&) = default;
  RefusedResume& operator=(const RefusedResume&) = default;
  ~RefusedResume() = default;

 private:
  friend class TransferEngine;
  RefusedResume* next_refused_ = nullptr;  // the engine's list
};

}  // namespace parlour::updater
