#pragma once
// A blocking mutex that remembers when a holder ended abnormally (its guard was destroyed while an
// exception unwound the holder, or the holder called poison()). From then on lock() refuses with
// kPoisonedLock; lock_ignoring_poison() serves callers that use the state as it is.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "runtime/errors.hpp"

namespace tolvek::runtime {

class PoisonableMutex;

class PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  PoisonGuard& operator=(PoisonGuard&&) = delete;
  ~PoisonGuard();

  // Marks the lock poisoned on release (for a holder that detects its own failure).
  void poison() { poison_ = true; }

 private:
  friend class PoisonableMutex;
  explicit PoisonGuard(PoisonableMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
  PoisonableMutex* owner_;
  int exceptions_;
  bool poison_ = false;
};

class PoisonableMutex {
 public:
  // Waits for the lock; refuses with kPoisonedLock (lock released again) when it is poisoned.
  Result<PoisonGuard> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return fail(std::string(kPoisonedLock));
    }
    return PoisonGuard(this);
  }
  PoisonGuard lock_ignoring_poison() {
    mutex_.lock();
    return PoisonGuard(this);
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  friend class PoisonGuard;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

inline PoisonGuard::~PoisonGuard() {
  if (!owner_) return;
  if (poison_ || std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
  owner_->mutex_.unlock();
}

}  // namespace tolvek::runtime
