#pragma once
// The page's Listen commands, declared with their argument records and answers. Each answers with the
// Listen status in its JSON form, or an error string.
//
// voice_commands() gives the commands that run on the store and the status alone. The start and the
// stop take the operation that does the work (the Listen start, the stop of a running session), so
// that their entries are built where that operation is known.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/dispatch.hpp"
#include "json/codec.hpp"
#include "records/analysis_source.hpp"
#include "records/platform_scalars.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice {

// One recent question of the workspace's session and its answer: the page's own record of it.
using SessionHistoryTurn = records::SessionHistoryTurn;

struct VoiceStartArgs {
  std::string project_id;
  std::vector<SessionHistoryTurn> session_history;
  // The account the workspace belongs to; none when the platform is not configured.
  std::optional<base::Uuid> owner;
  // Only for the Listen demo.
  std::optional<std::string> demo_scenario_id;
};
constexpr auto json_record(std::type_identity<VoiceStartArgs>) {
  namespace j = tolvek::json;
  using T = VoiceStartArgs;
  return j::record<T>("VoiceStartArgs", j::required("projectId", &T::project_id),
                      j::required("sessionHistory", &T::session_history), j::optional("owner", &T::owner),
                      j::optional("demoScenarioId", &T::demo_scenario_id));
}

// The Listen start: the status after it, or its error string.
using StartListen = std::function<boost::asio::awaitable<Result<VoiceStatus>>(
    desktop::App& app, std::shared_ptr<VoiceStore> store, VoiceStartArgs args)>;
// The stop of the running session: the status after it, or the text of a failed emit.
using StopListen =
    std::function<boost::asio::awaitable<Result<VoiceStatus>>(desktop::App& app, std::shared_ptr<VoiceStore> store)>;

// The call's "store" argument: the App's VoiceStore it names.
Result<std::shared_ptr<VoiceStore>> voice_store_arg(const desktop::CommandCall& call);

// voice_status and voice_finish_current_answer.
std::vector<desktop::CommandEntry> voice_commands();

// voice_start: the start raced against the store's stop generation, the stop first on every wake-up;
// a stop that comes first abandons the start where it waits and answers the configured idle status.
desktop::CommandEntry voice_start_command(StartListen start);
// voice_stop.
desktop::CommandEntry voice_stop_command(StopListen stop);

// voice_status: a copy of the stored status with the configuration flags of the moment.
boost::asio::awaitable<VoiceStatus> current_voice_status(desktop::App& app, std::shared_ptr<VoiceStore> store);

// The body of voice_start, for the given start.
boost::asio::awaitable<Result<VoiceStatus>> race_start_against_stop(desktop::App& app, std::shared_ptr<VoiceStore> store,
                                                                   VoiceStartArgs args, StartListen start);

}  // namespace tolvek::voice

// The Listen start and stop with their commands, and the stops the rest of the program calls: they
// need the records above, so they come after them.
#include "voice/session/listen_start.hpp"  // IWYU pragma: export
#include "voice/session/listen_stop.hpp"   // IWYU pragma: export
