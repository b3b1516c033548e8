#pragma once
// The clock and the sleep that the start's busy retry measures and waits with, so that tests can run
// a minute of retries on a clock of their own.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>

namespace tolvek::cloud_actions {

struct StreamTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
};

// The steady clock and the runtime's timer.
StreamTiming system_stream_timing();

}  // namespace tolvek::cloud_actions
