/*
 * Registers the page's four Listen demo commands and joins them to the functions that do the work.
 * A handler first resolves what it needs from the call, the application and the managed stores,
 * and answers with an error at once if something is missing. The catalog, prepare and play
 * handlers then hand a coroutine to the application's workers, and that coroutine sends the reply
 * when it finishes. Cancelling has nothing to wait for, so it is answered inside the handler.
 */
#include "voice/demo/voice_demo_commands.hpp"

#include <boost/json/serialize.hpp>

#include <memory>
#include <utility>

#include "base/error_codes.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "records/account_records.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/demo/voice_demo_audio.hpp"
#include "voice/demo/voice_demo_play.hpp"
#include "voice/demo/voice_demo_prepare.hpp"
#include "voice/demo/voice_demo_store.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice {
namespace {

Result<std::shared_ptr<DemoStore>> demo_store_arg(const desktop::CommandCall& call) {
  return desktop::managed_arg<DemoStore>(call, call.name, "demoStore", "DemoStore");
}

// Reply and body are taken by value, so both live in this coroutine's frame after the handler that
// started it has returned. An error from the body reaches the page through the same call as a
// result.
template <typename T>
boost::asio::awaitable<void> answer_when_done(desktop::CommandReply reply, boost::asio::awaitable<T> body) {
  desktop::answer_outcome(reply, co_await std::move(body));
}

// Runs the body as a task of its own; the call is answered with its outcome.
template <typename T>
void answer_demo_from_task(desktop::CommandCall& call, boost::asio::awaitable<T> body) {
  // The reply is copied out of the call, because the task may finish after the handler's reference
  // to the call has ended.
  call.app->workers().spawn_task(answer_when_done(call.reply, std::move(body)));
}

// The application is held by reference across the suspension, so it must outlive the task; the
// owner is a copy.
boost::asio::awaitable<Result<desktop::JsonText>> catalog_answer(desktop::App& app, base::Uuid owner) {
  auto read = co_await read_demo_catalog(app, owner);
  boost::json::value reply = CO_TRY(std::move(read));
  co_return desktop::JsonText{boost::json::serialize(reply)};
}

// An error from the preparation leaves at CO_TRY and becomes the command's error; a success is
// serialized through the record's own JSON writer.
boost::asio::awaitable<Result<desktop::JsonText>> prepare_answer(desktop::App& app, std::shared_ptr<DemoStore> store,
                                                                 base::Uuid owner, std::string project_id) {
  auto prepared = co_await prepare_listen_demo(app, std::move(store), owner, std::move(project_id));
  records::PreparedDemo demo = CO_TRY(std::move(prepared));
  co_return desktop::JsonText{records::prepared_demo_to_json(demo)};
}

// The notice is dropped here: a recording fed now and one that had been given earlier both answer
// as plain success.
boost::asio::awaitable<Status> play_answer(desktop::App& app, std::shared_ptr<VoiceStore> voice,
                                           std::shared_ptr<DemoStore> demo, std::string session_id) {
  auto played = co_await play_listen_demo(app, std::move(voice), std::move(demo), std::move(session_id));
  if (!played) co_return fail(played.error());
  co_return Status{};
}

}  // namespace

std::vector<desktop::CommandEntry> voice_demo_commands() {
  using desktop::CommandCall;
  return {
      // The platform's answer is handed on as it came; the page reads "can_start".
      desktop::declare<DemoCatalogArgs, boost::json::value>(
          "voice_demo_catalog", desktop::RunKind::async,
          [](CommandCall& call, DemoCatalogArgs args) {
            // Checked before the dereference below, which happens while the coroutine is being
            // created.
            if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
            answer_demo_from_task(call, catalog_answer(*call.app, args.owner));
          },
          {.errors = {base::kAccountChanged, base::kAuthRequired, base::kNetworkUnavailable,
                      base::kPlatformNotConfigured}}),
      desktop::declare<DemoPrepareArgs, records::PreparedDemo>(
          "voice_demo_prepare", desktop::RunKind::async,
          [](CommandCall& call, DemoPrepareArgs args) {
            if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
            // Resolved before the task is spawned, so a missing store is reported without starting
            // any work.
            auto store = demo_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_demo_from_task(call, prepare_answer(*call.app, std::move(*store), args.owner, std::move(args.project_id)));
          },
          {.errors = {base::kActionCancelled, kInvalidDemoAudio, kDemoNotReady, base::kAccountChanged,
                      base::kInvalidPlatformResponse, base::kNetworkUnavailable}}),
      desktop::declare<DemoPlayArgs, desktop::NoAnswer>(
          "voice_demo_play", desktop::RunKind::async,
          [](CommandCall& call, DemoPlayArgs args) {
            if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
            // The voice store is looked up first, so its error is the one reported when both
            // stores are missing.
            auto voice = voice_store_arg(call);
            if (!voice) return call.reply.fail(voice.error());
            auto demo = demo_store_arg(call);
            if (!demo) return call.reply.fail(demo.error());
            answer_demo_from_task(call, play_answer(*call.app, std::move(*voice), std::move(*demo), std::move(args.session_id)));
          },
          {.errors = {kDemoNotActive, kDemoNotReady, kInvalidDemoAudio}}),
      desktop::declare<desktop::NoArgs, desktop::NoAnswer>(
          "voice_demo_cancel", desktop::RunKind::sync,
          [](CommandCall& call, desktop::NoArgs) {
            // The application pointer is not dereferenced here, hence no check of it. An empty
            // store still answers success.
            auto store = demo_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            desktop::answer_outcome(call.reply, take_prepared_demo(**store));
          },
          {.errors = {kDemoNotReady}}),
  };
}

}  // namespace tolvek::voice
