#pragma once
// Tasks: coroutines spawned on the runtime, each on a strand of its own so that its cancellation
// signal is only touched there. A Task handle can be awaited (join), cancelled or dropped; a dropped
// handle leaves the task running (detached). A cancelled task ends at its next suspension point.
// The end of a task is a Result: its value, kTaskCancelled, or kTaskFailedPrefix + the exception's
// text when it ended abnormally.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wait_list.hpp"

namespace tolvek::runtime {

// The Result text for an exception that ended a task or blocking job.
std::string describe_task_failure(std::exception_ptr error);

namespace detail {
template <typename T>
struct TaskState {
  explicit TaskState(Executor ex) : strand(std::move(ex)) {}
  Executor strand;
  boost::asio::cancellation_signal signal;  // only touched on `strand`
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::optional<Result<T>> outcome;
  WaitList joiners;

  void finish(Result<T> result) {
    std::lock_guard lock(mutex);
    outcome.emplace(std::move(result));
    joiners.wake_all();
    finished_cv.notify_all();
  }
};
}  // namespace detail

template <typename T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  // Lets the task run on with nobody waiting for it.
  void detach() { state_.reset(); }
  // A callable that asks the task to stop, usable from any thread while the task handle moves on.
  std::function<void()> canceller() const {
    return [state = state_] { Task(state).cancel(); };
  }
  // Asks the task to stop; it ends at its next suspension point with kTaskCancelled.
  void cancel() {
    if (!state_) return;
    boost::asio::post(state_->strand, [state = state_] {
      state->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }
  bool finished() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }
  // Waits for the end and takes the result (join once). Cancelling the waiter does not cancel the task.
  boost::asio::awaitable<Result<T>> join() {
    auto& state = *state_;
    co_await detail::async_wait(
        state.mutex, state.joiners, 1, [&] { return state.outcome.has_value(); }, [] {},
        boost::asio::use_awaitable);
    std::lock_guard lock(state.mutex);
    co_return std::move(*state.outcome);
  }
  // Waits for the end from a plain thread (never from a worker of the same pool).
  Result<T> blocking_join() {
    std::unique_lock lock(state_->mutex);
    state_->finished_cv.wait(lock, [&] { return state_->outcome.has_value(); });
    return std::move(*state_->outcome);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns the coroutine `body` (an awaitable<T>) on a new strand of `pool_executor`.
template <typename T>
Task<T> spawn_on(Executor pool_executor, boost::asio::awaitable<T> body) {
  auto strand = boost::asio::make_strand(pool_executor);
  auto state = std::make_shared<detail::TaskState<T>>(strand);
  auto slot = state->signal.slot();
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(strand, std::move(body),
                          boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error) {
                            if (error)
                              state->finish(fail(describe_task_failure(error)));
                            else
                              state->finish(Result<void>{});
                          }));
  } else {
    boost::asio::co_spawn(strand, std::move(body),
                          boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error, T value) {
                            if (error)
                              state->finish(fail(describe_task_failure(error)));
                            else
                              state->finish(Result<T>(std::move(value)));
                          }));
  }
  return Task<T>(std::move(state));
}

template <typename T>
Task<T> spawn(Runtime& runtime, boost::asio::awaitable<T> body) {
  return spawn_on(runtime.worker_executor(), std::move(body));
}

// Runs `job` (a plain callable) on `blocking_executor` and resumes the awaiting task with its result,
// or with kTaskFailedPrefix + the text when it threw. A job that has been handed over runs to its end
// and resumes its task with the outcome, also when the task is cancelled meanwhile: the job has no
// point where it could stop, and a cancellation passed into it would be thrown out of its finished
// hand-back, ending the process. The task then stops at its next suspension point. A task that is
// cancelled before the hand-over never starts the job.
template <typename F>
auto spawn_blocking_on(Executor blocking_executor, F job)
    -> boost::asio::awaitable<Result<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  // The failure is turned into text on the blocking thread itself, so no exception object crosses
  // threads.
  auto wrapped = [job = std::move(job)]() mutable -> boost::asio::awaitable<Result<R>> {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        co_return Result<void>{};
      } else {
        co_return Result<R>(job());
      }
    } catch (...) {
      co_return fail(describe_task_failure(std::current_exception()));
    }
  };
  // Named, not temporaries inside the co_await: g++ 12 destroys such temporaries twice.
  auto token = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  co_return co_await boost::asio::co_spawn(blocking_executor, std::move(wrapped), token);
}

// The same on the runtime's own blocking pool.
template <typename F>
auto spawn_blocking(Runtime& runtime, F job) -> boost::asio::awaitable<Result<std::invoke_result_t<F&>>> {
  return spawn_blocking_on(runtime.blocking_executor(), std::move(job));
}

// Fire and forget on the blocking pool; an exception is swallowed (there is nobody to tell).
template <typename F>
void post_blocking(Runtime& runtime, F job) {
  boost::asio::post(runtime.blocking_executor(), [job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
    }
  });
}

// Runs a coroutine on the worker pool and waits for it from a plain thread.
template <typename T>
Result<T> block_on(Runtime& runtime, boost::asio::awaitable<T> body) {
  return spawn(runtime, std::move(body)).blocking_join();
}

}  // namespace tolvek::runtime
