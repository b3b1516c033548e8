#pragma once
// Asynchronous commands whose work is one task on the App's blocking pool. The command's own task
// (on the worker pool) decodes the arguments and starts the job; the job's outcome answers the call.
// No worker thread is held while the job waits for a file, a lock, a probe or the main loop: the
// answer is given on the blocking thread when the job ends, which is what awaiting the job gives,
// so a full blocking pool delays only the commands queued on it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/command.hpp"
#include "runtime/task.hpp"

namespace tolvek::desktop {

// A result that is JSON text already (records with their own writers).
struct JsonText {
  std::string text;
};

// A result that the page receives as raw bytes, not JSON.
struct BinaryBody {
  std::string bytes;
};

inline constexpr std::string_view kNoApplicationHandle = "the command was called without an application handle";

// A Status answers null, JsonText itself, JsonPieces in pieces (see json_pieces.hpp), BinaryBody
// its bytes, any other value its JSON form; an error its text.
inline void answer_outcome(const CommandReply& reply, const Status& outcome) {
  if (outcome) reply.succeed(nullptr);
  else reply.fail(outcome.error());
}

template <typename T>
void answer_outcome(const CommandReply& reply, const Result<T>& outcome) {
  if (!outcome) return reply.fail(outcome.error());
  if constexpr (std::is_same_v<T, JsonText>) {
    reply.succeed_json_text(outcome->text);
  } else if constexpr (std::is_same_v<T, JsonPieces>) {
    reply.succeed_json_pieces(*outcome);
  } else if constexpr (std::is_same_v<T, BinaryBody>) {
    reply.succeed_bytes(outcome->bytes);
  } else {
    reply.succeed(boost::json::value_from(*outcome));
  }
}

// The same for an outcome given away: text and bytes are handed on without a copy (a state's text
// may be tens of megabytes).
template <typename T>
void answer_outcome(const CommandReply& reply, Result<T>&& outcome) {
  if constexpr (std::is_same_v<T, JsonText>) {
    if (outcome) return reply.succeed_json_text(std::move(outcome->text));
  } else if constexpr (std::is_same_v<T, JsonPieces>) {
    if (outcome) return reply.succeed_json_pieces(std::move(*outcome));
  } else if constexpr (std::is_same_v<T, BinaryBody>) {
    if (outcome) return reply.succeed_bytes(std::move(outcome->bytes));
  }
  answer_outcome(reply, static_cast<const Result<T>&>(outcome));
}

// Runs `job` (a copyable callable answering a Status or a Result) on the blocking pool of the call's
// App and answers the call with its outcome. A job that throws is answered with the runtime's text
// for a failed task ("task failed: " and the exception's text).
template <typename Job>
void answer_from_blocking_task(CommandCall& call, Job job) {
  if (!call.app) return call.reply.fail(kNoApplicationHandle);
  call.app->blocking().spawn([reply = call.reply, job = std::move(job)]() mutable {
    try {
      answer_outcome(reply, job());
    } catch (...) {
      reply.fail(runtime::describe_task_failure(std::current_exception()));
    }
  });
}

// Runs `job` (a callable answering a Result) on the App's blocking pool and resumes the awaiting
// coroutine with its result; an exception becomes the text of a failed task. Cancelling the awaiting
// task leaves a job that has started running to its end (see runtime::spawn_blocking_on). Once the
// App quits, no job is handed over: the task ends as cancelled, also one that started after the
// quit began and reached this point before its cancellation did.
template <typename F>
auto on_blocking(App& app, F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (app.workers().cancelling()) throw boost::system::system_error(boost::asio::error::operation_aborted);
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto handed_over = runtime::spawn_blocking_on(app.blocking().executor(), std::move(job));
  auto outcome = co_await std::move(handed_over);
  R answer = CO_TRY(std::move(outcome));
  co_return std::move(answer);
}

}  // namespace tolvek::desktop
