#pragma once
// Sleeps and time limits for tasks. Both are cancellable like every other wait.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>

namespace tolvek::runtime {

// Suspends the calling task for `duration` (on its own executor).
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace tolvek::runtime
