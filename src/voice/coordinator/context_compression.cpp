#include "voice/coordinator/context_compression.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <optional>

#include "base/error_codes.hpp"
#include "base/installed_slot.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "voice/session/voice_failures.hpp"

namespace tolvek::voice {
namespace {

base::InstalledSlot<VoiceActionRunner> installed_runner;

}  // namespace

records::ActionRequest compression_request(const base::Uuid& id, const base::Uuid& session,
                                           const CompressionBatch& batch) {
  records::ActionRequest request;
  request.id = id;
  request.kind = records::ActionKind::context_compression;
  request.session_id = session;
  // The turns after `after_seq` up to and including `through_seq`, the queue's mark once it completes.
  records::AudioInput audio;
  audio.after_seq = batch.after_seq;
  audio.through_seq = batch.through_seq;
  request.audio = std::move(audio);
  return request;
}

Result<std::string> settled_action_outcome(const records::ActionSnapshot& snapshot) {
  const bool completed = snapshot.status == records::ActionStatus::completed;
  if (completed && snapshot.result) return *snapshot.result;
  if (snapshot.error_code) return fail(*snapshot.error_code);
  if (!completed) return fail(std::string(kCloudActionPending));
  // A completed action whose result is gone: the code the kept Listen answers give for the same case.
  return fail(std::string("RESULT_EXPIRED"));
}

boost::asio::awaitable<void> run_context_compression(CancelFlag cancel, CompressionSession session,
                                                     std::shared_ptr<SharedTurnQueue> queue, CompressionHost host) {
  auto selecting = queue->with_locked(
      [](const CoordinatorRecords& r) { return select_compression_batch(r.queue, r.queue.compressed_through); });
  const std::optional<CompressionBatch> batch = co_await std::move(selecting);
  if (!batch) co_return;

  // Named, not temporaries inside the co_await: g++ 12 destroys such temporaries twice.
  auto admission = host.await_voice_action_admission(VoiceActionGroup::classification, cancel);
  Status admitted = co_await std::move(admission);
  if (!admitted) {
    if (cancel.borrow()) co_return;
    auto failing = host.fail_listen_from_coordinator(std::move(admitted.error()));
    co_await std::move(failing);
    co_return;
  }

  auto id = base::new_uuid_v4();
  if (!id) co_return;  // no randomness: nothing was sent, so nothing is counted
  records::ActionRequest request = compression_request(*id, session.session_id, *batch);
  auto running = host.run_voice_cloud_action(std::move(request), cancel);
  auto ran = co_await std::move(running);
  // Counted whatever the run gave: the platform may have started the action either way.
  host.record_voice_action_use(VoiceActionGroup::classification);
  if (cancel.borrow()) co_return;
  if (!ran) co_return;
  if (!settled_action_outcome(*ran)) co_return;

  // The mark only moves forward, even were a later batch to have completed first.
  const std::uint64_t through = batch->through_seq;
  auto marking = queue->with_locked([through](CoordinatorRecords& r) {
    r.queue.compressed_through = std::max(r.queue.compressed_through, through);
  });
  co_await std::move(marking);
}

Result<std::uint64_t> saved_compression_mark(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                             const base::Uuid& owner, const base::Uuid& session) {
  auto pointer = TRY(cloud_actions::read_compression_pointer(fs, data_dir, owner, session));
  if (!pointer) return std::uint64_t{0};
  auto snapshot = TRY(cloud_actions::read_local_action_content(fs, data_dir, owner, *pointer));
  if (!snapshot || !snapshot->result) return storage_unavailable();
  boost::system::error_code ec;
  const boost::json::value result = boost::json::parse(*snapshot->result, ec);
  const boost::json::object* object = ec ? nullptr : result.if_object();
  const boost::json::value* through = object ? object->if_contains("through_seq") : nullptr;
  if (!through) return storage_unavailable();
  if (const auto* u = through->if_uint64()) return *u;
  if (const auto* i = through->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return storage_unavailable();
}

void install_voice_action_runner(VoiceActionRunner runner) { installed_runner.install(std::move(runner)); }

VoiceActionRunner installed_voice_action_runner() { return installed_runner.get(); }

}  // namespace tolvek::voice
