#pragma once
// Fair (first in, first out) counting semaphore for tasks, with try-acquire and cancellable waits,
// and the async mutex and read-write lock built on it. A waiter that is cancelled leaves the queue
// without taking anything; a guard gives its permits back when it is destroyed.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <mutex>
#include <optional>

#include "runtime/wait_list.hpp"

namespace tolvek::runtime {

class Semaphore;

class SemaphoreGuard {
 public:
  SemaphoreGuard() = default;
  SemaphoreGuard(Semaphore* owner, std::size_t permits) : owner_(owner), permits_(permits) {}
  SemaphoreGuard(SemaphoreGuard&& other) noexcept : owner_(other.owner_), permits_(other.permits_) {
    other.owner_ = nullptr;
  }
  SemaphoreGuard& operator=(SemaphoreGuard&& other) noexcept;
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;
  ~SemaphoreGuard() { release(); }

  // Gives the permits back now (the guard then holds nothing).
  void release();
  std::size_t permits() const { return owner_ ? permits_ : 0; }
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  Semaphore* owner_ = nullptr;
  std::size_t permits_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until `n` permits can be taken; waiters are served in arrival order. Cancellation of the
  // awaiting task ends the wait (operation_aborted is thrown into the task) with nothing taken.
  boost::asio::awaitable<SemaphoreGuard> acquire(std::size_t n = 1);
  // Takes `n` permits only when that needs no waiting (and nobody waits before us).
  std::optional<SemaphoreGuard> try_acquire(std::size_t n = 1);
  // Adds permits that no guard gives back (for a semaphore used as a counter).
  void add_permits(std::size_t n);

  std::size_t available() const;
  // Tasks waiting now (for tests and diagnostics).
  std::size_t waiting() const;

 private:
  friend class SemaphoreGuard;
  void give_back(std::size_t n);
  // Hands permits to the waiters at the front while they fit. Call under the lock.
  void grant_locked();

  mutable std::mutex mutex_;
  std::size_t available_;
  detail::WaitList waiters_;
};

// Mutual exclusion for tasks: one holder, waiters served in arrival order.
class Mutex {
 public:
  Mutex() : sem_(1) {}
  boost::asio::awaitable<SemaphoreGuard> lock() { return sem_.acquire(1); }
  std::optional<SemaphoreGuard> try_lock() { return sem_.try_acquire(1); }
  bool locked() const { return sem_.available() == 0; }
  std::size_t waiting() const { return sem_.waiting(); }

 private:
  Semaphore sem_;
};

// Read-write lock for tasks: any number of readers or one writer, served in arrival order, so a
// waiting writer holds back readers that come after it (it waits for the readers before it).
class RwLock {
 public:
  static constexpr std::size_t max_readers = std::size_t{1} << 30;
  RwLock() : sem_(max_readers) {}
  boost::asio::awaitable<SemaphoreGuard> read() { return sem_.acquire(1); }
  boost::asio::awaitable<SemaphoreGuard> write() { return sem_.acquire(max_readers); }
  std::optional<SemaphoreGuard> try_read() { return sem_.try_acquire(1); }
  std::optional<SemaphoreGuard> try_write() { return sem_.try_acquire(max_readers); }
  std::size_t waiting() const { return sem_.waiting(); }

 private:
  Semaphore sem_;
};

}  // namespace tolvek::runtime
