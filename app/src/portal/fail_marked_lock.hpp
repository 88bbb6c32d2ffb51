// A lock that remembers when a holder failed while holding it: from then on
// every attempt to take it is refused, so nobody reads a half-written value.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace parlour::portal {

template <class T>
class FailMarkedLock {
 public:
  // Gives access to the value while held. If the holder's scope is left by
  // an exception, the lock is marked as failed before it is released.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->failed_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class FailMarkedLock;
    Guard(FailMarkedLock& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    FailMarkedLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit FailMarkedLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  FailMarkedLock(const FailMarkedLock&) = delete;
  FailMarkedLock& operator=(const FailMarkedLock&) = delete;

  // The held value, or nothing when a holder failed while holding the lock.
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return std::nullopt;
    return Guard(*this, std::move(lock));
  }

  bool failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  bool failed_ = false;  // never cleared
  T value_;
};

}  // namespace parlour::portal
