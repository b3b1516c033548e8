#pragma once
// The platform start task: one background request for the account ("me") while the program starts,
// kept so that the first account fetch takes its answer instead of sending its own.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "base/result.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

// Holds the session lock shared, builds the context and sends GET "me"; the decoded answer or the
// error code is the result. It stores nothing.
boost::asio::awaitable<Result<boost::json::value>> run_platform_start_task(desktop::App& app);

// Spawns the start task and keeps its handle (an older handle is let go; its task runs on).
void start_platform_initialization(desktop::App& app);

// Takes the handle out (leaving none), for the first account fetch.
std::optional<StartTask> take_platform_start_task(PlatformStore& store);
// Takes the handle out and lets it go: an answer about the previous account is never used.
void discard_platform_start_task(PlatformStore& store);

}  // namespace tolvek::platform
