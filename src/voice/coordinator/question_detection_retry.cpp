/*
 * Sorts the outcome of a voice run into a usable snapshot or a classed failure, and times the
 * pause before a retry. The code kept in the failure is what later picks the pause, so it has to
 * reach the wait unchanged. The wait is a coroutine that races the clock against the stop signal.
 */
#include "voice/coordinator/question_detection_retry.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "voice/coordinator/answer_stream.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

bool retryable_code(std::string_view code) {
  return code == "RATE_LIMITED" || code == "ACTION_SLOT_BUSY" || code == "SERVICE_UNAVAILABLE";
}

}  // namespace

// A run that succeeded can still end as a failure here, because its snapshot must also pass
// start_answer_stream. An outcome that is neither ready nor unavailable is taken to be
// AnswerNotCompleted.
SortedRun sort_voice_run(Result<records::ActionSnapshot> run) {
  if (!run) {
    const std::string& code = run.error();
    if (retryable_code(code)) return RunFailure{FailureClass::retryable, code};
    if (code == "PLATFORM_UNAVAILABLE") return RunFailure{FailureClass::unavailable, code};
    return RunFailure{FailureClass::hard, code};
  }
  AnswerSnapshotOutcome outcome = start_answer_stream(std::move(*run));
  if (auto* ready = std::get_if<AnswerReady>(&outcome)) return std::move(ready->snapshot);
  if (auto* gone = std::get_if<AnswerUnavailable>(&outcome)) return RunFailure{FailureClass::retryable, gone->code};
  return RunFailure{FailureClass::unavailable, std::get<AnswerNotCompleted>(outcome).code};
}

std::chrono::nanoseconds coordinator_retry_delay(std::string_view code) {
  if (code == "SERVICE_UNAVAILABLE" || code == "ACTION_SLOT_BUSY") return 1s;
  if (code == "RATE_LIMITED") return 5s;
  // Other codes, such as one carried over from AnswerUnavailable, are retried without a pause.
  return 0s;
}

boost::asio::awaitable<RetryVerdict> coordinator_retry_wait(std::string code, runtime::WatchReceiver<bool> stop,
                                                            ListenClock& clock) {
  const auto delay = coordinator_retry_delay(code);
  if (stop.borrow()) co_return RetryVerdict::stop;
  if (delay > 0s) {
    const std::uint64_t until = clock.now_ns() + static_cast<std::uint64_t>(delay.count());
    for (;;) {
      const std::uint64_t now = clock.now_ns();
      // Leaving here also keeps the unsigned until - now below from wrapping round.
      if (now >= until) break;
      auto sleeping = clock.sleep(std::chrono::nanoseconds(until - now), SleepKind::pause);
      auto raising = runtime::raised(stop);
      auto race = std::move(sleeping) || std::move(raising);
      auto winner = co_await std::move(race);
      if (winner.index() == 0) break;
      if (!std::get<1>(winner)) break;  // the channel closed with the flag down: its last value decides
      co_return RetryVerdict::stop;
    }
  }
  // Read once more, so a stop raised just as the sleep ended wins over the retry.
  co_return stop.borrow() ? RetryVerdict::stop : RetryVerdict::retry;
}

}  // namespace tolvek::voice
