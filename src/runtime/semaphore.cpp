/*
 * Counts permits under one mutex and hands them out in arrival order. A request takes permits at
 * once only if nobody is queued and enough are free; otherwise it parks until returned permits
 * reach it. Returned and added permits both end in the same grant loop, which deducts them before
 * waking the waiter, so a woken task already owns its share.
 */
#include "runtime/semaphore.hpp"

#include <utility>

namespace tolvek::runtime {

SemaphoreGuard& SemaphoreGuard::operator=(SemaphoreGuard&& other) noexcept {
  if (this != &other) {
    // The permits held so far go back first; overwriting the owner without this would leak them.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    permits_ = other.permits_;
  }
  return *this;
}

void SemaphoreGuard::release() {
  if (Semaphore* owner = std::exchange(owner_, nullptr)) owner->give_back(permits_);
}

boost::asio::awaitable<SemaphoreGuard> Semaphore::acquire(std::size_t n) {
  if (auto guard = try_acquire(n)) co_return std::move(*guard);
  // Asked again under the lock: permits given back since try_acquire would otherwise be lost.
  co_await detail::async_wait(
      mutex_, waiters_, n,
      [this, n] {
        if (!waiters_.empty() || available_ < n) return false;
        available_ -= n;
        return true;
      },
      [this] { grant_locked(); }, boost::asio::use_awaitable);
  // The permits were taken for us when the waiter was granted.
  co_return SemaphoreGuard(this, n);
}

std::optional<SemaphoreGuard> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() || available_ < n) return std::nullopt;
  available_ -= n;
  return SemaphoreGuard(this, n);
}

void Semaphore::add_permits(std::size_t n) { give_back(n); }

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.items.size();
}

void Semaphore::give_back(std::size_t n) {
  std::lock_guard lock(mutex_);
  available_ += n;
  grant_locked();
}

void Semaphore::grant_locked() {
  // A front request that does not fit holds back smaller ones behind it: with 2 available and
  // wants of 3 and 1, neither is woken.
  while (!waiters_.empty() && waiters_.front()->want <= available_) {
    available_ -= waiters_.front()->want;
    waiters_.wake_front();
  }
}

}  // namespace tolvek::runtime
