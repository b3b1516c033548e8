#pragma once
// The waiting machinery shared by the async primitives: a FIFO of parked waiters guarded by the
// primitive's own mutex. A waiter is completed by posting its handler to the handler's executor, so
// completing one under the lock never runs user code inline. A waiter whose operation is cancelled
// (terminal cancellation through its cancellation slot) leaves the queue and completes with
// operation_aborted; the primitive is told so that it can hand on what the waiter blocked.

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tolvek::runtime::detail {

using error_code = boost::system::error_code;

struct Waiter {
  std::move_only_function<void(error_code)> complete;
  std::size_t want = 1;  // what the waiter asks for (permits, a version, ...), read by the primitive
  bool queued = false;
};
using WaiterPtr = std::shared_ptr<Waiter>;

struct WaitList {
  std::list<WaiterPtr> items;

  bool empty() const { return items.empty(); }
  WaiterPtr front() const { return items.front(); }

  // Removes the first waiter and completes it with success. Call under the owner's lock.
  void wake_front() {
    WaiterPtr w = items.front();
    items.pop_front();
    w->queued = false;
    w->complete(error_code{});
  }
  void wake_all() {
    while (!items.empty()) wake_front();
  }
  void fail_all(error_code ec) {
    while (!items.empty()) {
      WaiterPtr w = items.front();
      items.pop_front();
      w->queued = false;
      w->complete(ec);
    }
  }
};

// Wraps a completion handler so that it is posted to its own executor; the cancellation slot is
// cleared there first (slots are not thread-safe and live on that executor).
template <typename Handler>
std::move_only_function<void(error_code)> posting_completion(Handler handler) {
  return [h = std::move(handler)](error_code ec) mutable {
    auto ex = boost::asio::get_associated_executor(h);
    boost::asio::post(ex, [h = std::move(h), ec]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    });
  };
}

// Starts one wait: under `mutex`, `ready()` is asked first; when it answers true the operation
// completes at once with success. Otherwise a waiter asking for `want` joins `list`. On cancellation
// the waiter leaves the list and `on_cancel()` runs under the lock (to hand on a blocked grant).
template <typename Token, typename Ready, typename OnCancel>
auto async_wait(std::mutex& mutex, WaitList& list, std::size_t want, Ready ready, OnCancel on_cancel,
                Token&& token) {
  return boost::asio::async_initiate<Token, void(error_code)>(
      [&mutex, &list, want](auto handler, Ready ready, OnCancel on_cancel) mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(mutex);
        if (ready()) {
          lock.unlock();
          posting_completion(std::move(handler))(error_code{});
          return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->want = want;
        waiter->queued = true;
        waiter->complete = posting_completion(std::move(handler));
        list.items.push_back(waiter);
        if (slot.is_connected()) {
          slot.assign([&mutex, &list, weak = std::weak_ptr<Waiter>(waiter),
                       on_cancel = std::move(on_cancel)](boost::asio::cancellation_type type) mutable {
            if ((type & boost::asio::cancellation_type::terminal) == boost::asio::cancellation_type::none)
              return;
            auto w = weak.lock();
            if (!w) return;
            std::lock_guard guard(mutex);
            if (!w->queued) return;
            list.items.remove(w);
            w->queued = false;
            w->complete(boost::asio::error::operation_aborted);
            on_cancel();
          });
        }
      },
      token, std::move(ready), std::move(on_cancel));
}

}  // namespace tolvek::runtime::detail
