#pragma once
// Context compression of a running Listen session: once enough turns have gathered past the turn
// queue's compressed_through mark, one step runs a "context_compression" cloud action over the oldest
// of them and, when the action completes with a result, moves the mark past them. The compressed text
// stays with the cloud actions' kept results (the session's compression pointer names it); the step
// keeps nothing but the mark. At most one step runs per session; the coordinator cancels it through
// its flag and awaits its end.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/analysis_source.hpp"
#include "records/cloud_action.hpp"
#include "runtime/guarded.hpp"
#include "runtime/watch.hpp"
#include "voice/session/question_detection_feed.hpp"

namespace tolvek::voice {

// A settled action that is still running on the platform.
using base::kCloudActionPending;

// The two admission groups of a session's voice actions: question detection and compression share
// the classification window; live answers have their own.
enum class VoiceActionGroup { classification, auto_answer };

// The Listen session a step works for.
struct CompressionSession {
  base::Uuid session_id;
  base::Uuid owner;
};

using CancelFlag = runtime::WatchReceiver<bool>;

// What a step needs of the coordinator's host. Each operation ends early when the flag rises.
struct CompressionHost {
  // Returns once the group admits one more action; fails with the admission's code.
  std::function<boost::asio::awaitable<Status>(VoiceActionGroup, CancelFlag&)> await_voice_action_admission;
  // Runs the action to its settled snapshot (with the host's own retries), or fails with a code.
  std::function<boost::asio::awaitable<Result<records::ActionSnapshot>>(records::ActionRequest, CancelFlag&)>
      run_voice_cloud_action;
  // Counts one use in the group's window (nothing when the session is no longer the running one).
  std::function<void(VoiceActionGroup)> record_voice_action_use;
  // Fails the Listen session with the code, when it is still the running one.
  std::function<boost::asio::awaitable<void>(std::string code)> fail_listen_from_coordinator;
};

// The request of one step: a compression of the batch's turns, the session's, under the given id.
records::ActionRequest compression_request(const base::Uuid& id, const base::Uuid& session,
                                           const CompressionBatch& batch);

// The result text of a settled action, or the code that stands for its missing result.
Result<std::string> settled_action_outcome(const records::ActionSnapshot& snapshot);

// One step. Reports nothing: a failure is dropped, or (a refused admission) fails the session.
boost::asio::awaitable<void> run_context_compression(CancelFlag cancel, CompressionSession session,
                                                     std::shared_ptr<SharedTurnQueue> queue, CompressionHost host);

// Where a session's mark starts: past the turns of the compression its pointer names (the
// "through_seq" of that result), 0 without one. A pointer, result or text that cannot be read is an
// error, so that a damaged store is not taken for an empty one.
Result<std::uint64_t> saved_compression_mark(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                             const base::Uuid& owner, const base::Uuid& session);

// The operation that runs a voice cloud action on the platform, installed by the program at
// start-up (the cloud-action client sits beside Listen, not below it); none until then.
using VoiceActionRunner = std::function<boost::asio::awaitable<Result<records::ActionSnapshot>>(
    base::Uuid owner, records::ActionRequest, CancelFlag&)>;
void install_voice_action_runner(VoiceActionRunner runner);
VoiceActionRunner installed_voice_action_runner();

}  // namespace tolvek::voice
