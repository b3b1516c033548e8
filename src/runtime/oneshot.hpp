#pragma once
// One value from one sender to one receiver. The receiver learns when the sender is dropped
// without sending; the sender learns (send answers false) when the receiver is gone.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/wait_list.hpp"

namespace tolvek::runtime {

namespace detail {
template <typename T>
struct OneShotCore {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaitList waiters;
};
}  // namespace detail

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotCore<T>> core) : core_(std::move(core)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Sends the value (once: the sender is spent afterwards); false when the receiver is gone.
  bool send(T value) {
    auto core = std::move(core_);
    if (!core) return false;
    std::lock_guard lock(core->mutex);
    core->sender_gone = true;
    if (core->receiver_gone) return false;
    core->value.emplace(std::move(value));
    core->waiters.wake_all();
    core->changed.notify_all();
    return true;
  }
  bool receiver_gone() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_gone;
  }

 private:
  void drop() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->sender_gone = true;
    core_->waiters.wake_all();
    core_->changed.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::OneShotCore<T>> core_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotCore<T>> core) : core_(std::move(core)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  ~OneShotReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_gone = true;
  }

  // The value, or the error text when the sender was dropped without sending.
  boost::asio::awaitable<Result<T>> receive() {
    auto& core = *core_;
    co_await detail::async_wait(
        core.mutex, core.waiters, 1, [&] { return core.value.has_value() || core.sender_gone; }, [] {},
        boost::asio::use_awaitable);
    co_return take();
  }
  Result<T> blocking_receive() {
    {
      std::unique_lock lock(core_->mutex);
      core_->changed.wait(lock, [&] { return core_->value.has_value() || core_->sender_gone; });
    }
    return take();
  }

 private:
  Result<T> take() {
    std::lock_guard lock(core_->mutex);
    if (!core_->value) return fail(std::string(kSenderDropped));
    T value = std::move(*core_->value);
    core_->value.reset();
    return value;
  }
  std::shared_ptr<detail::OneShotCore<T>> core_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto core = std::make_shared<detail::OneShotCore<T>>();
  return {OneShotSender<T>(core), OneShotReceiver<T>(core)};
}

}  // namespace tolvek::runtime
