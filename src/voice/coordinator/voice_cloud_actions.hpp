#pragma once
// The voice cloud-action host's pieces that belong to Listen: the session's two 60-second admission
// windows (question detection and answers, their limits read from the current lease at each wait),
// one attempt of a voice action over the cloud-action files (the owner's action directory, a kept
// result reused without asking the platform, the pending marker written before the platform run),
// and the retries a running Listen session rides out around the attempts: lost network (back-off
// 1, 2, 4, 8, 10 s), a briefly unavailable platform (two retries on the same back-off), an action
// still pending (every second) and a lost lease (a heartbeat, then again).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error_codes.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "voice/pipeline/transcription_codes.hpp"
#include "records/cloud_action.hpp"
#include "records/cloud_action_files.hpp"
#include "voice/coordinator/answer_stream.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/coordinator/listen_coordinator.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/coordinator/voice_action_local_content.hpp"

namespace tolvek::voice {

inline constexpr std::uint64_t kAdmissionSpanNs = 60'000'000'000;
using base::kInvalidRateLimit;
inline constexpr std::size_t kPlatformRetries = 2;

// Removes the expired entries (expiry not later than `now`) and answers how long to wait for room
// under `limit`: zero when there is room. "INVALID_RATE_LIMIT" for a limit of 0.
Result<std::uint64_t> admission_wait(std::vector<std::uint64_t>& window, std::uint64_t limit, std::uint64_t now);

// Waits until the session's window has room; "ACTION_CANCELLED" when the stop signal is true or
// changes meanwhile, "INVALID_RATE_LIMIT" when the lease allows none.
boost::asio::awaitable<Status> await_rate_limit_slot(ListenSharedState& session, VoiceWindow window,
                                                     StopSignal& stop);
// Enters one action into the window for the next 60 s. The window's lock is only ever held for a
// prune or an append, never across a wait, so this takes it without suspending.
void record_rate_limit_admission(ListenSharedState& session, VoiceWindow window);

// One attempt's platform run: starts the action (or, when `resume`, follows the one started
// before), hands each stream delta to the handler and ends with its settled snapshot or a code,
// setting `rejected` when the platform refused the start (no action exists there). A raised `stop`
// cancels the action on the platform; a raised `close` only ends the run here ("ACTION_CANCELLED"),
// the action going on there. Filled by the program with the cloud-action client.
using VoicePlatformRun = std::function<boost::asio::awaitable<Result<records::ActionSnapshot>>(
    const records::ActionRequest& request, bool resume, StopSignal& stop, StopSignal& close,
    const StreamDeltaHandler& on_delta, bool& rejected)>;

struct VoiceActionFiles {
  base::FileSystem* fs = nullptr;
  std::filesystem::path data_dir;
  base::Uuid owner;
  // Where the transcript window of a new action is read (the application's blocking pool).
  runtime::Executor blocking;
};

// One attempt over the files: the kept result when there is one (written back for this request, its
// marker removed unless it still runs or is an answer kept for recovery), else the pending marker
// and the platform run, after which the marker goes unless the answer is kept for recovery. A new
// action is sent with its transcript window; one that cannot be built, and a start the platform
// refused, take the marker with them, so that the next attempt starts afresh.
boost::asio::awaitable<Result<records::ActionSnapshot>> run_voice_action_attempt(
    const VoiceActionFiles& files, const records::ActionRequest& request,
    const std::optional<records::VoiceRecovery>& recovery, StopSignal& stop, const StreamDeltaHandler& on_delta,
    const VoicePlatformRun& platform_run);

// What the retries need of the session.
struct VoiceRetryHooks {
  // Sets the lease deadline to zero and the lease-required signal (the session's lease is lost).
  std::function<void()> mark_lease_lost;
  // Renews the lease with a "heartbeat" session request.
  std::function<boost::asio::awaitable<Status>()> heartbeat;
};

using VoiceAttempt = std::function<boost::asio::awaitable<Result<records::ActionSnapshot>>()>;

// Runs attempts until one settles or fails with a code that is not ridden out.
boost::asio::awaitable<Result<records::ActionSnapshot>> run_voice_cloud_action(VoiceAttempt attempt, StopSignal stop,
                                                                             VoiceRetryHooks hooks,
                                                                             std::shared_ptr<ListenClock> clock);

// The recovery information of an answer: what a restart needs to show it.
records::VoiceRecovery voice_recovery(const CoordinatorHost& host, const AnswerContext& answer);

// What binds a coordinator host to its running Listen session.
struct VoiceSessionBinding {
  std::shared_ptr<ListenSharedState> session;
  VoiceActionFiles files;
  VoicePlatformRun platform_run;
  // The session's "heartbeat" request with its answer applied (the lease renewed).
  std::function<boost::asio::awaitable<Status>()> heartbeat;
};

// Fills the host's admission and run operations from the binding: the session's windows, and each
// run as attempts over the cloud-action files with the session's retries.
void bind_voice_cloud_actions(CoordinatorHost& host, VoiceSessionBinding binding);

}  // namespace tolvek::voice
