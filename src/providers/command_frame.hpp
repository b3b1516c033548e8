#pragma once
// What the provider commands share: their task on the worker pool, blocking jobs awaited from it,
// argument readers and the settings-view answer.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "providers/byok_store.hpp"
#include "runtime/task.hpp"

namespace tolvek::providers::detail {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

inline constexpr std::string_view kStoreTypeName = "ByokStore";

using desktop::on_blocking;

inline Awaitable<void> answer_when_done(desktop::CommandReply reply, Awaitable<Result<desktop::JsonText>> body) {
  Result<desktop::JsonText> outcome = co_await std::move(body);
  desktop::answer_outcome(reply, outcome);
}

// The command's work as a task of its own on the worker pool; its outcome answers the call. A task
// that ends abnormally drops the reply, which then answers with an error.
inline void answer_from_task(desktop::CommandCall& call, Awaitable<Result<desktop::JsonText>> body) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  call.app->workers().spawn_task(answer_when_done(call.reply, std::move(body)));
}

inline Result<std::shared_ptr<ByokStore>> store_arg(const desktop::CommandCall& call) {
  return desktop::managed_arg<ByokStore>(call, call.name, "store", kStoreTypeName);
}

inline Result<desktop::JsonText> view_answer(Result<ByokSettingsView> view) {
  auto settings = TRY(std::move(view));
  auto text = TRY(records::byok_settings_to_json(std::move(settings)));
  return desktop::JsonText{std::move(text)};
}

inline Awaitable<Result<desktop::JsonText>> ready(Result<desktop::JsonText> outcome) { co_return outcome; }

// The debug-build fetch and synchronisation of the account's own-key preferences.
Awaitable<Result<ByokSettingsView>> fetch_debug_ai_preferences(desktop::App& app, std::shared_ptr<ByokStore> store);

std::vector<desktop::CommandEntry> selection_commands();
std::vector<desktop::CommandEntry> key_commands();
std::vector<desktop::CommandEntry> model_list_commands();
std::vector<desktop::CommandEntry> ai_routing_commands();

}  // namespace tolvek::providers::detail
