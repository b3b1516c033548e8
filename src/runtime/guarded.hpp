#pragma once
// Values that can be reached only through their lock, so that "touch this only under that lock" is
// the type's rule instead of a comment's.
//
// - Guarded<T>: a task's short step on shared state. `co_await g.with_locked(step)` waits for the
//   async mutex, runs `step(T&)` and releases; the step is a plain callable (not a coroutine), so
//   the state is never held across an await, and what it returns may not be a reference, a pointer
//   or a view (string_view, span, reference_wrapper) into the state. try_with_locked does the same
//   only when the lock is free now.
// - Serialized<T>: a value one task at a time owns for a whole exchange, awaits included (a request
//   sent and its answer applied as one). `co_await s.lock()` gives a held handle with T&; the handle
//   cannot be copied or reassigned, only passed on by moving it, and it releases when destroyed.
// - Locked<T>: the blocking counterpart over a PoisonableMutex, for threads and plain functions: a
//   step that throws poisons the lock, and later with_locked calls refuse with kPoisonedLock.
// - Exclusive<T>: the blocking counterpart of Serialized, for a value one thread at a time owns for
//   a whole operation; what a holder that ends abnormally leaves behind is the value's own business.

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "runtime/poisonable_mutex.hpp"
#include "runtime/semaphore.hpp"

namespace tolvek::runtime {
namespace guarded_detail {

template <class R>
struct is_awaitable : std::false_type {};
template <class V, class E>
struct is_awaitable<boost::asio::awaitable<V, E>> : std::true_type {};

// A result that refers to memory it does not own: returned from a step, it would still point into
// the value after the lock is gone.
template <class R>
struct is_view : std::false_type {};
template <class C, class Traits>
struct is_view<std::basic_string_view<C, Traits>> : std::true_type {};
template <class E, std::size_t N>
struct is_view<std::span<E, N>> : std::true_type {};
template <class E>
struct is_view<std::reference_wrapper<E>> : std::true_type {};

// What a step on a T may be: a plain callable whose result neither is an awaitable (a coroutine
// would keep the lock across its awaits) nor hands the value out past the lock.
template <class F, class T>
concept Step = std::invocable<F&, T&> && !is_awaitable<std::remove_cvref_t<std::invoke_result_t<F&, T&>>>::value &&
               !std::is_reference_v<std::invoke_result_t<F&, T&>> &&
               !std::is_pointer_v<std::invoke_result_t<F&, T&>> &&
               !is_view<std::remove_cv_t<std::invoke_result_t<F&, T&>>>::value;

template <class F, class T>
using StepResult = std::invoke_result_t<F&, T&>;

// The result of a step that may be refused: a Status for a step of no value.
template <class R>
using Refusable = std::conditional_t<std::is_void_v<R>, Status, Result<R>>;

}  // namespace guarded_detail

template <class T>
class Guarded {
 public:
  template <class... Args>
    requires std::constructible_from<T, Args...>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock (in arrival order; cancelling the wait takes nothing), runs `step` on the
  // value and releases. The step is moved into the wait, so it may capture by reference only what
  // outlives the co_await.
  template <class F>
    requires guarded_detail::Step<F, T>
  boost::asio::awaitable<guarded_detail::StepResult<F, T>> with_locked(F step) {
    auto guard = co_await mutex_.lock();
    co_return std::invoke(step, value_);
  }

  // Runs `step` only when the lock is free now; nothing (false for a step of no value) otherwise.
  template <class F>
    requires guarded_detail::Step<F, T>
  auto try_with_locked(F&& step) {
    using R = guarded_detail::StepResult<F, T>;
    auto guard = mutex_.try_lock();
    if constexpr (std::is_void_v<R>) {
      if (!guard) return false;
      std::invoke(step, value_);
      return true;
    } else {
      if (!guard) return std::optional<R>();
      return std::optional<R>(std::invoke(step, value_));
    }
  }

  bool locked() const { return mutex_.locked(); }
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  Mutex mutex_;
  T value_;
};

template <class T>
class Serialized {
 public:
  // The value while its lock is held. Moving it passes the hold on (the source then holds nothing);
  // it cannot be copied or assigned.
  class Held {
   public:
    Held(Held&& other) noexcept : guard_(std::move(other.guard_)), value_(std::exchange(other.value_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Serialized;
    Held(SemaphoreGuard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    SemaphoreGuard guard_;
    T* value_;
  };

  template <class... Args>
    requires std::constructible_from<T, Args...>
  explicit Serialized(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Serialized(const Serialized&) = delete;
  Serialized& operator=(const Serialized&) = delete;

  // Waits for the lock in arrival order; cancelling the wait takes nothing.
  boost::asio::awaitable<Held> lock() {
    auto guard = co_await mutex_.lock();
    co_return Held(std::move(guard), &value_);
  }
  // The hold only when the lock is free now.
  std::optional<Held> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Held(std::move(*guard), &value_);
  }

  bool locked() const { return mutex_.locked(); }
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  Mutex mutex_;
  T value_;
};

template <class T>
class Locked {
 public:
  template <class... Args>
    requires std::constructible_from<T, Args...>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `step` on the value under the lock; refuses with kPoisonedLock once a holder has failed.
  // A step that throws poisons the lock and the exception goes on.
  template <class F>
    requires guarded_detail::Step<F, T>
  guarded_detail::Refusable<guarded_detail::StepResult<F, T>> with_locked(F&& step) {
    auto guard = TRY(mutex_.lock());
    if constexpr (std::is_void_v<guarded_detail::StepResult<F, T>>) {
      std::invoke(step, value_);
      return {};
    } else {
      return std::invoke(step, value_);
    }
  }

  // The same for callers that use the value as it is, poisoned or not.
  template <class F>
    requires guarded_detail::Step<F, T>
  guarded_detail::StepResult<F, T> with_locked_ignoring_poison(F&& step) {
    auto guard = mutex_.lock_ignoring_poison();
    return std::invoke(step, value_);
  }

  bool poisoned() const { return mutex_.poisoned(); }

 private:
  PoisonableMutex mutex_;
  T value_;
};

template <class T>
class Exclusive {
 public:
  // The value while its lock is held, like Serialized's; a moved-from hold holds nothing.
  class Held {
   public:
    Held(Held&& other) noexcept : lock_(std::move(other.lock_)), value_(std::exchange(other.value_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

   private:
    friend class Exclusive;
    Held(std::unique_lock<std::mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
    requires std::constructible_from<T, Args...>
  explicit Exclusive(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

  // Waits for the lock.
  Held lock() { return Held(std::unique_lock(mutex_), &value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace tolvek::runtime
