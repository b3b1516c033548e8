#pragma once
// Multi-producer, single-consumer channels, bounded (senders wait for room) or unbounded, with both
// task ends (awaitable, cancellable) and thread ends (blocking). The channel closes for the receiver
// when every sender is gone and the queue is drained, and for senders when the receiver is gone.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace tolvek::runtime {

enum class TrySend { sent, full, closed };

namespace detail {
template <typename T>
struct ChannelCore {
  explicit ChannelCore(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable changed;  // for the blocking ends
  std::deque<T> queue;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList receive_waiters;
  WaitList send_waiters;

  bool has_room() const { return capacity == 0 || queue.size() < capacity; }
  void wake_receiver() {
    if (!receive_waiters.empty()) receive_waiters.wake_front();
    changed.notify_all();
  }
  void wake_sender() {
    if (!send_waiters.empty()) send_waiters.wake_front();
    changed.notify_all();
  }
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) {
      core_->receive_waiters.wake_all();
      core_->changed.notify_all();
    }
  }

  // Waits for room; false when the receiver is gone (the value is dropped).
  boost::asio::awaitable<bool> send(T value) {
    auto& core = *core_;
    for (;;) {
      std::optional<bool> result;
      co_await detail::async_wait(
          core.mutex, core.send_waiters, 1,
          [&] {
            if (!core.receiver_alive) {
              result = false;
              return true;
            }
            if (core.has_room()) {
              core.queue.push_back(std::move(value));
              core.wake_receiver();
              result = true;
              return true;
            }
            return false;
          },
          // A cancelled sender passes its wake-up on, so room is never left unused.
          [&core] {
            if (core.has_room() && !core.send_waiters.empty()) core.send_waiters.wake_front();
          },
          boost::asio::use_awaitable);
      if (result) co_return *result;
    }
  }

  // Queues `value` if there is room now, never waiting. Only a sent value is moved from: on full or
  // closed the caller still holds it (to wait with send, say).
  TrySend try_send(T&& value) {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return TrySend::closed;
    if (!core_->has_room()) return TrySend::full;
    core_->queue.push_back(std::move(value));
    core_->wake_receiver();
    return TrySend::sent;
  }

  // As try_send, without waking the receiver: for a sender that queues several values in a row and
  // wakes it once for all of them with wake_receiver(). A receiver that looks (try_receive, or a wait
  // begun meanwhile) sees the value at once; only a receiver already waiting sleeps on until woken.
  TrySend try_send_unwoken(T&& value) {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return TrySend::closed;
    if (!core_->has_room()) return TrySend::full;
    core_->queue.push_back(std::move(value));
    return TrySend::sent;
  }

  // Wakes the receiver, if it waits (as a task or as a thread), to look at the queue and its own
  // condition again: after try_send_unwoken, or for a condition kept beside the channel that the
  // sender has just made true.
  void wake_receiver() {
    std::lock_guard lock(core_->mutex);
    core_->receive_waiters.wake_all();
    core_->changed.notify_all();
  }

  // For plain threads: waits for room; false when the receiver is gone.
  bool blocking_send(T value) {
    std::unique_lock lock(core_->mutex);
    core_->changed.wait(lock, [&] { return !core_->receiver_alive || core_->has_room(); });
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(std::move(value));
    core_->wake_receiver();
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value in sending order; nothing once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto& core = *core_;
    for (;;) {
      std::optional<T> value;
      bool ended = false;
      co_await detail::async_wait(
          core.mutex, core.receive_waiters, 1,
          [&] {
            if (!core.queue.empty()) {
              value.emplace(std::move(core.queue.front()));
              core.queue.pop_front();
              core.wake_sender();
              return true;
            }
            ended = core.senders == 0;
            return ended;
          },
          [] {}, boost::asio::use_awaitable);
      if (value || ended) co_return value;
    }
  }

  // Waits, taking nothing, until a value is queued, every sender is gone or `also()` holds (at once
  // when one does already); it may also end early, so look again after it. `also` is asked under the
  // channel's lock: a condition that a sender made true before its wake_receiver() is never missed.
  // Abandoning the wait loses nothing.
  template <typename Also>
  boost::asio::awaitable<void> wait_readable(Also also) {
    auto& core = *core_;
    co_await detail::async_wait(
        core.mutex, core.receive_waiters, 1, [&] { return !core.queue.empty() || core.senders == 0 || also(); },
        [] {}, boost::asio::use_awaitable);
  }

  // Every sender is gone and nothing is left to receive.
  bool ended() const {
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0 && core_->queue.empty();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(core_->queue.front()));
    core_->queue.pop_front();
    core_->wake_sender();
    return value;
  }

  std::optional<T> blocking_receive() {
    std::unique_lock lock(core_->mutex);
    core_->changed.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(core_->queue.front()));
    core_->queue.pop_front();
    core_->wake_sender();
    return value;
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return;
    core_->receiver_alive = false;
    core_->send_waiters.wake_all();
    core_->changed.notify_all();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// `capacity` values fit before senders wait; it must be at least 1.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>(0);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tolvek::runtime
