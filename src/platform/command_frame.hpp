#pragma once
// What the account commands share: the store argument and answering a call from a task on the
// worker pool.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>
#include <utility>

#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "platform/store.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {

inline constexpr std::string_view kPlatformStoreType = "PlatformStore";

inline Result<std::shared_ptr<PlatformStore>> platform_store_arg(const desktop::CommandCall& call) {
  return desktop::managed_arg<PlatformStore>(call, call.name, "store", kPlatformStoreType);
}

template <typename T>
boost::asio::awaitable<void> answer_when_done(desktop::CommandReply reply, boost::asio::awaitable<T> body) {
  desktop::answer_outcome(reply, co_await std::move(body));
}

// Runs the body as a task of its own and answers the call with its outcome (a Status answers null).
template <typename T>
void answer_from_task(desktop::CommandCall& call, boost::asio::awaitable<T> body) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  call.app->workers().spawn_task(answer_when_done(call.reply, std::move(body)));
}

}  // namespace tolvek::platform
