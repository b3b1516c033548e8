/*
 * Declares the two voice recovery commands, decodes their arguments and starts their work. Each
 * handler looks up the managed stores it needs, replies at once if one is missing, and otherwise
 * spawns a coroutine that answers through the copied reply. The pending work is done by
 * answer_pending_voice_answers. The acknowledgement runs here: it takes the session lock, compares
 * the signed-in account with the one in the arguments, and only then removes the marker on the
 * blocking pool.
 */
#include <boost/json/value.hpp>

#include "autopilot/analysis_context.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/voice_recovery/pending_voice_answers.hpp"
#include "cloud_actions/voice_recovery/voice_recovery.hpp"
#include "desktop/args.hpp"
#include "desktop/command_contract.hpp"
#include "platform/platform.hpp"
#include "records/recovered_voice_answer.hpp"
#include "runtime/task.hpp"

namespace tolvek::cloud_actions {
namespace {

using desktop::CommandCall;
using desktop::CommandReply;

struct PendingArgs {
  base::Uuid owner;
};
constexpr auto json_record(std::type_identity<PendingArgs>) {
  namespace j = tolvek::json;
  return j::record<PendingArgs>("CloudVoicePendingArgs", j::required("owner", &PendingArgs::owner));
}

// The answer's action, as the page recovered it: `id` is the answer batch's captureId.
struct AcknowledgeArgs {
  // The account the page believes is signed in; run_acknowledge compares it with the actual one
  // before touching the disk.
  base::Uuid owner;
  base::Uuid id;
};
constexpr auto json_record(std::type_identity<AcknowledgeArgs>) {
  namespace j = tolvek::json;
  return j::record<AcknowledgeArgs>("CloudVoiceAcknowledgeArgs", j::required("owner", &AcknowledgeArgs::owner),
                                    j::required("id", &AcknowledgeArgs::id));
}

constexpr std::string_view kPlatformStoreType = "PlatformStore";
constexpr std::string_view kSessionsStoreType = "SessionsStore";

// The stores, arguments and reply are taken by value, so the coroutine keeps them after the
// handler has returned. `app` is a reference and has to outlive the task.
boost::asio::awaitable<void> run_acknowledge(desktop::App& app, std::shared_ptr<platform::PlatformStore> platform_store,
                                             std::shared_ptr<store::SessionsStore> sessions, AcknowledgeArgs args,
                                             CommandReply reply) {
  // Held shared for the whole command: a sign-out waits until the marker is gone or kept.
  auto shared = co_await platform_store->session_lock.read();
  auto reading = platform::local_history_owner(app);
  Result<std::optional<base::Uuid>> history_owner = co_await std::move(reading);
  // Three outcomes are told apart in order: a failed lookup passes its own error on, an empty
  // optional means no signed-in account, and a different id means the page speaks for another
  // account.
  if (!history_owner) co_return reply.fail(history_owner.error());
  if (!*history_owner) co_return reply.fail(base::kAuthRequired);
  if (**history_owner != args.owner) co_return reply.fail(kAccountChanged);
  auto dir = app.app_data_dir();
  if (!dir) co_return reply.fail(kActionStorageUnavailable);
  // Short file work under the sessions store's mutex, on the blocking pool like the store's commands.
  auto remove = [sessions, data_dir = *dir, args]() {
    return remove_acknowledged_voice_result(*sessions, data_dir, args.owner, args.id);
  };
  auto handed_over = runtime::spawn_blocking_on(app.blocking().executor(), std::move(remove));
  auto removed = co_await std::move(handed_over);
  // The outer result says whether the job delivered anything at all. The inner one is the
  // removal's own status, so kCloudResultNotSaved reaches the page unchanged.
  if (!removed) co_return reply.fail(kActionStorageUnavailable);
  if (!*removed) co_return reply.fail(removed->error());
  reply.succeed(nullptr);
}

void cloud_voice_pending_command(CommandCall& call, PendingArgs args) {
  auto platform_store = desktop::managed_arg<platform::PlatformStore>(call, call.name, "platform", kPlatformStoreType);
  if (!platform_store) return call.reply.fail(platform_store.error());
  call.app->workers().spawn_task(answer_pending_voice_answers(*call.app, *platform_store, args.owner, call.reply));
}

// Both stores are resolved before the task is spawned, so a missing one is answered without taking
// the session lock.
void cloud_voice_acknowledge_command(CommandCall& call, AcknowledgeArgs args) {
  auto platform_store = desktop::managed_arg<platform::PlatformStore>(call, call.name, "platform", kPlatformStoreType);
  if (!platform_store) return call.reply.fail(platform_store.error());
  auto sessions = desktop::managed_arg<store::SessionsStore>(call, call.name, "sessions", kSessionsStoreType);
  if (!sessions) return call.reply.fail(sessions.error());
  call.app->workers().spawn_task(run_acknowledge(*call.app, *platform_store, *sessions, args, call.reply));
}

}  // namespace

std::vector<desktop::CommandEntry> cloud_voice_commands() {
  const desktop::CommandAccess pending{.errors = {kActionStorageUnavailable, base::kAuthRequired, kAccountChanged}};
  // One code more than the pending command has: only an acknowledgement can find that no stored
  // session records the answer.
  const desktop::CommandAccess acknowledge{
      .errors = {kActionStorageUnavailable, base::kAuthRequired, kAccountChanged, kCloudResultNotSaved}};
  return {
      desktop::declare<PendingArgs, std::vector<records::RecoveredVoiceAnswer>>(
          "cloud_voice_pending", desktop::RunKind::async, cloud_voice_pending_command, pending),
      desktop::declare<AcknowledgeArgs, desktop::NoAnswer>("cloud_voice_acknowledge", desktop::RunKind::async,
                                                           cloud_voice_acknowledge_command, acknowledge),
  };
}

}  // namespace tolvek::cloud_actions
