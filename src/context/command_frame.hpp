#pragma once
// What every context command shares: its task on the worker pool, the process-wide context command
// lock under which context commands run one at a time, and its body on the blocking pool. The lock
// is awaited without holding a thread, held while the body runs, and released before the answer is
// written as JSON, so a slow write never delays the next context command.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"

namespace tolvek::context::detail {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

// Waits for the context command lock; dropping the guard releases it. A holder that failed does not
// keep it. A task cancelled while it waits leaves the queue without taking the lock.
Awaitable<runtime::SemaphoreGuard> lock_context_commands();
// Whether a context command holds the lock now, and how many wait for it (tests).
bool context_commands_locked();
std::size_t context_commands_waiting();

using desktop::on_blocking;

// A context command is cancelled when the program quits while it waits for the lock (the App
// cancels the tasks of its worker pool as it goes): it then answers the runtime's text for a
// cancelled task and never runs its body. A body that has started runs to its end and answers.
template <typename Job, typename Write>
Awaitable<void> context_command_task(desktop::App* app, desktop::CommandReply reply, Job job, Write write) {
  using R = std::invoke_result_t<Job&>;
  std::optional<R> outcome;
  std::string failure;
  try {
    auto guard = co_await lock_context_commands();
    outcome.emplace(co_await on_blocking(*app, std::move(job)));
  } catch (...) {
    failure = runtime::describe_task_failure(std::current_exception());
  }
  if (!outcome) co_return reply.fail(failure);
  if (!*outcome) co_return reply.fail(outcome->error());
  desktop::answer_outcome(reply, Result<desktop::JsonText>(desktop::JsonText{write(std::move(**outcome))}));
}

// The frame of one context command whose arguments are decoded: `job` (answering a Result) runs on
// the blocking pool under the context command lock, and `write` turns its value into JSON text after
// the lock is released. The command is a task of the App's worker pool, so that it is cancelled when
// the App goes.
template <typename Job, typename Write>
void run_context_command(desktop::CommandCall& call, Job job, Write write) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  call.app->workers().spawn_task(context_command_task(call.app, call.reply, std::move(job), std::move(write)));
}

}  // namespace tolvek::context::detail
