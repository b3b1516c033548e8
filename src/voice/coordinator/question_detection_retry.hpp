#pragma once
// What a failed or unfinished run of a Listen voice action means for the coordinator: retry it once
// (after 1 s, 5 s or at once, by its code), give up on this window or question and keep listening,
// or end Listen. Detection and answering sort their runs the same way.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "records/cloud_action.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice {

enum class FailureClass { retryable, unavailable, hard };

struct RunFailure {
  FailureClass kind = FailureClass::hard;
  std::string code;
  bool operator==(const RunFailure&) const = default;
};

// A run's settled snapshot with its result (ready to decode), or the failure it stands for.
using SortedRun = std::variant<records::ActionSnapshot, RunFailure>;
SortedRun sort_voice_run(Result<records::ActionSnapshot> run);

// The wait before the single retry of a retryable failure with this code.
std::chrono::nanoseconds coordinator_retry_delay(std::string_view code);

enum class RetryVerdict { retry, stop };
// Waits the code's delay; stop at once when the stop signal turns true meanwhile, else retry (also
// when its channel closes with the value false).
boost::asio::awaitable<RetryVerdict> coordinator_retry_wait(std::string code, runtime::WatchReceiver<bool> stop,
                                                            ListenClock& clock);

}  // namespace tolvek::voice
