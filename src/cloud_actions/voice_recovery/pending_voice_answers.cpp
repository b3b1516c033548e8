#include "cloud_actions/voice_recovery/pending_voice_answers.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "autopilot/analysis_context.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "cloud_actions/requests.hpp"
#include "cloud_actions/voice_left_answers.hpp"
#include "cloud_actions/voice_recovery/recovery_transcript.hpp"
#include "diagnostics/log.hpp"
#include "json/codec.hpp"
#include "records/recovered_voice_answer.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/transcript_errors.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::cloud_actions {
namespace {

using records::ActionSnapshot;
using records::ActionStatus;

// What became of one voice marker.
struct Skip {};
using MarkerOutcome = std::variant<Skip, records::RecoveredVoiceAnswer>;

void settle_plain_marker(base::FileSystem& fs, const std::filesystem::path& data_dir, const base::Uuid& owner,
                         const PendingActionItem& item) {
  auto saved = read_local_action_content(fs, data_dir, owner, item.marker.id);
  if (!saved) {
    TOLVEK_LOG_DIAGNOSTIC("Could not verify a settled action; marker retained");
    return;
  }
  if (!*saved) return;
  if (!remove_pending_action_marker(fs, item.path)) TOLVEK_LOG_DIAGNOSTIC("Could not remove a settled action marker");
}

template <typename F>
auto on_blocking(desktop::App& app, F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto handed_over = runtime::spawn_blocking_on(app.blocking().executor(), std::move(job));
  auto outcome = co_await std::move(handed_over);
  if (!outcome) co_return R(fail(voice::local_transcript_error_message(voice::kTranscriptBackgroundFailed)));
  co_return std::move(*outcome);
}

// One voice marker. A failure that concerns this marker alone (its saved result, its answer, its
// transcript) is reported and the marker kept, so that it never holds the other answers back; only a
// platform read that fails ends the whole run, as it would fail for every marker alike.
boost::asio::awaitable<Result<MarkerOutcome>> recover_voice_marker(desktop::App& app,
                                                                   const platform::PlatformRequestContext& context,
                                                                   const std::filesystem::path& data_dir,
                                                                   const base::Uuid& owner,
                                                                   const PendingActionItem& item) {
  base::FileSystem& fs = base::posix_file_system();
  const records::PendingNativeAction& marker = item.marker;
  const records::VoiceRecovery& recovery = *marker.recovery;
  auto saved = read_local_action_content(fs, data_dir, owner, marker.id);
  if (!saved) {
    TOLVEK_LOG_DIAGNOSTIC("Could not read a saved voice answer ({}); marker retained", saved.error());
    co_return MarkerOutcome(Skip{});
  }
  ActionSnapshot snapshot;
  if (*saved) {
    snapshot = std::move(**saved);
  } else {
    auto fetching = fetch_cloud_action_snapshot(context, marker.id, std::nullopt);
    auto fetched = co_await std::move(fetching);
    if (!fetched) {
      // Unknown to the platform even after the recover request: kept, as every voice marker is
      // until the page acknowledges it.
      if (fetched.error() == kActionNotFound) co_return MarkerOutcome(Skip{});
      co_return fail(fetched.error());
    }
    snapshot = std::move(*fetched);
  }
  if (!snapshot.result && snapshot.error_code == autopilot::kResultExpired) {
    // The identifier is all that is left to ask the platform's support about the lost answer.
    diagnostics::write_standard_error_line("Saved voice result expired; recovery identifier retained: " +
                                           base::to_string(marker.id));
    co_return MarkerOutcome(Skip{});
  }
  // Still running (its Listen stopped, or the program quit, while it streamed): followed until the
  // platform settles it, when the page is told to collect again.
  if (snapshot.status == ActionStatus::running) follow_left_voice_answer(app, owner, marker.id, marker.session_id);
  // Running, failed, cancelled or interrupted: no answer to hand back, and the marker stays.
  if (snapshot.status != ActionStatus::completed) co_return MarkerOutcome(Skip{});
  auto batch = autopilot::read_action_source(std::move(snapshot), {recovery.note_title, recovery.question});
  if (!batch) {
    TOLVEK_LOG_DIAGNOSTIC("Could not read a recovered voice answer ({}); marker retained", batch.error());
    co_return MarkerOutcome(Skip{});
  }
  const std::filesystem::path transcript = voice::transcript_file_path(data_dir, owner, *marker.session_id);
  auto check = [transcript, owner, session = *marker.session_id]() {
    return read_recovery_transcript_start(transcript, owner, session);
  };
  auto checking = on_blocking(app, check);
  Result<std::string> started_at = co_await std::move(checking);
  if (!started_at) {
    TOLVEK_LOG_DIAGNOSTIC("Could not read the transcript of a recovered voice answer ({}); marker retained",
                          started_at.error());
    co_return MarkerOutcome(Skip{});
  }
  records::RecoveredVoiceAnswer answer;
  answer.demo_scenario_id = recovery.demo_scenario_id;
  answer.owner = owner;
  answer.project_id = recovery.project_id;
  answer.session_id = *marker.session_id;
  answer.recognized_text = recovery.question;
  answer.recording_started_at = std::move(*started_at);
  answer.batch = std::move(*batch);
  co_return MarkerOutcome(std::move(answer));
}

}  // namespace

boost::asio::awaitable<void> answer_pending_voice_answers(desktop::App& app,
                                                          std::shared_ptr<platform::PlatformStore> platform_store,
                                                          base::Uuid owner, desktop::CommandReply reply) {
  // Held shared for the whole run: a sign-out or an account change waits until it has ended.
  auto shared = co_await platform_store->session_lock.read();
  auto built = co_await platform::platform_api_url(app, *platform_store);
  if (!built) co_return reply.fail(built.error());
  platform::PlatformRequestContext context = std::move(*built);
  if (auto same = platform::ensure_same_account(context, owner); !same) co_return reply.fail(same.error());
  auto dir = app.app_data_dir();
  if (!dir) co_return reply.fail(kActionStorageUnavailable);
  base::FileSystem& fs = base::posix_file_system();
  auto listed = list_pending_actions(fs, owner_actions_dir(*dir, owner), owner);
  if (!listed) co_return reply.fail(listed.error());

  std::vector<records::RecoveredVoiceAnswer> answers;
  for (const PendingActionItem& item : *listed) {
    if (!item.marker.recovery) {
      settle_plain_marker(fs, *dir, owner, item);
      continue;
    }
    auto recovering = recover_voice_marker(app, context, *dir, owner, item);
    Result<MarkerOutcome> outcome = co_await std::move(recovering);
    if (!outcome) co_return reply.fail(outcome.error());
    if (auto* answer = std::get_if<records::RecoveredVoiceAnswer>(&*outcome)) answers.push_back(std::move(*answer));
  }
  reply.succeed(json::to_value(answers));
}

}  // namespace tolvek::cloud_actions
