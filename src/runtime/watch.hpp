#pragma once
// Single-value watch channel: one sender publishes the latest value with a change counter; any
// number of receivers read it and wait for changes. Dropping the sender closes the channel.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace tolvek::runtime {

namespace detail {
template <typename T>
struct WatchCore {
  explicit WatchCore(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;
  WaitList waiters;
};
}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
    seen_ = core_->version;
  }
  WatchReceiver(const WatchReceiver& other) : core_(other.core_), seen_(other.seen_) {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
  }
  WatchReceiver(WatchReceiver&& other) noexcept : core_(std::move(other.core_)), seen_(other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  WatchReceiver& operator=(WatchReceiver&&) = delete;
  ~WatchReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
  }

  // The current value; marks it seen.
  T borrow_and_update() {
    std::lock_guard lock(core_->mutex);
    seen_ = core_->version;
    return core_->value;
  }
  T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(core_->mutex);
    return core_->version != seen_;
  }
  // Waits until a value newer than the last one seen is published: true then (the new value is
  // marked seen by the next borrow_and_update), false when the sender is gone with nothing newer.
  boost::asio::awaitable<bool> changed() {
    auto [error, result] = co_await next_change();
    if (error) throw boost::system::system_error(error);
    co_return result;
  }

  // As changed(), for a wait raced in a select that another branch mostly wins (a periodic tick
  // against a stop flag): cancelled by the select, it ends with nothing instead of throwing, so a
  // lost wait costs no exception each time.
  boost::asio::awaitable<std::optional<bool>> changed_unless_cancelled() {
    auto [error, result] = co_await next_change();
    if (error) co_return std::nullopt;
    co_return result;
  }

  // Waits until the value satisfies `level` (at once when it does already): true then, false when
  // the sender is gone with a value that does not. It marks nothing seen, so a wait that loses a race
  // takes nothing from the next one; wait for a level with it wherever a change could be missed.
  template <typename Level>
  boost::asio::awaitable<bool> wait_for(Level level) {
    auto& core = *core_;
    for (;;) {
      co_await detail::async_wait(
          core.mutex, core.waiters, 1, [&] { return core.closed || level(std::as_const(core.value)); }, [] {},
          boost::asio::use_awaitable);
      std::lock_guard lock(core.mutex);
      if (level(std::as_const(core.value))) co_return true;
      if (core.closed) co_return false;
    }
  }

 private:
  // The wait both kinds of changed() share: the wait's error (a cancelled select, say) instead of
  // throwing it, else whether a newer value came.
  boost::asio::awaitable<std::pair<boost::system::error_code, bool>> next_change() {
    auto& core = *core_;
    for (;;) {
      auto [error] = co_await detail::async_wait(
          core.mutex, core.waiters, 1, [&] { return core.version != seen_ || core.closed; }, [] {},
          boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return std::pair{error, false};
      std::lock_guard lock(core.mutex);
      if (core.version != seen_) {
        seen_ = core.version;
        co_return std::pair{boost::system::error_code{}, true};
      }
      if (core.closed) co_return std::pair{boost::system::error_code{}, false};
    }
  }

  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_ = 0;
};

// Waits until a stop flag is up: true then, false when its sender went with the flag down. Being a
// level, not a change, a raise that happened before the wait (or that another wait took as its
// change) is seen all the same.
inline boost::asio::awaitable<bool> raised(WatchReceiver<bool>& flag) {
  return flag.wait_for([](const bool& up) { return up; });
}

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) = delete;
  WatchSender(const WatchSender&) = delete;
  ~WatchSender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    core_->waiters.wake_all();
  }

  // Publishes a value, raising the change counter; true when at least one receiver exists.
  bool send(T value) {
    std::lock_guard lock(core_->mutex);
    core_->value = std::move(value);
    ++core_->version;
    core_->waiters.wake_all();
    return core_->receivers > 0;
  }
  T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(core_); }

 private:
  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
  return {WatchSender<T>(core), WatchReceiver<T>(core)};
}

}  // namespace tolvek::runtime
