/*
 * Answers the page's Listen commands. Each handler checks the application handle and the store,
 * then starts its body as a task on the workers, so the page's call is answered later, from that
 * task, with a status or an error string. The start is raced against the store's stop generation,
 * which the shutdown also bumps, so a stop can end a start that is still waiting. The start and
 * stop operations are passed in, and this code adds only the race and the answering.
 */
#include "voice/session/voice_commands.hpp"

#include <exception>
#include <variant>

#include "base/error_codes.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "records/listen_payloads.hpp"
#include "runtime/select.hpp"
#include "voice/session/finish_answer.hpp"

namespace tolvek::voice {

Result<std::shared_ptr<VoiceStore>> voice_store_arg(const desktop::CommandCall& call) {
  return desktop::managed_arg<VoiceStore>(call, call.name, "store", "VoiceStore");
}

namespace {

boost::asio::awaitable<void> answer_status(desktop::CommandReply reply, boost::asio::awaitable<Result<VoiceStatus>> body) {
  auto outcome = co_await std::move(body);
  if (!outcome) co_return reply.fail(outcome.error());
  boost::json::value payload;
  // Building the JSON can throw; caught here, the exception becomes an error answer instead of
  // leaving the call without one.
  try {
    payload = records::voice_status_response(*outcome);
  } catch (const std::exception& e) {
    co_return reply.fail(e.what());
  }
  reply.succeed(payload);
}

// Adapts a body that has no error outcome to the Result form that the shared answering code
// expects.
boost::asio::awaitable<Result<VoiceStatus>> as_result(boost::asio::awaitable<VoiceStatus> body) {
  co_return co_await std::move(body);
}

// Runs the body as a task of its own; the call is answered with its outcome.
template <typename Body>
void answer_status_from_task(desktop::CommandCall& call, Body body) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto store = voice_store_arg(call);
  if (!store) return call.reply.fail(store.error());
  // The body is called right here, before the task is spawned; only the awaitable it returns runs
  // later. That is why the handlers below may pass lambdas that capture their locals by reference.
  call.app->workers().spawn_task(answer_status(call.reply, body(*call.app, std::move(*store))));
}

}  // namespace

boost::asio::awaitable<VoiceStatus> current_voice_status(desktop::App& app, std::shared_ptr<VoiceStore> store) {
  // Only the copy is made under the state lock; the platform configuration is read after it, so
  // the lock is not held for that.
  auto reading = store->state.with_locked([](const VoiceState& s) { return clone_voice_status(s.status); });
  VoiceStatus copy = co_await std::move(reading);
  co_return apply_voice_configuration(std::move(copy), app);
}

boost::asio::awaitable<Result<VoiceStatus>> race_start_against_stop(desktop::App& app, std::shared_ptr<VoiceStore> store,
                                                                   VoiceStartArgs args, StartListen start) {
  // Subscribed before the start is created, so no stop from here on is missed. Earlier bumps do
  // not count: with the generation at 4 now, only a move to 5 or beyond abandons the start.
  auto stop = store->subscribe_stop_generation();
  auto starting = start(app, store, std::move(args));
  auto stopped = stop.changed();
  auto raced = runtime::select(std::move(stopped), std::move(starting));
  // Index 0 is the stop and index 1 the start, in the order they were given to select.
  auto winner = co_await std::move(raced);
  // The stop is looked at first: a stop published while the start was ending still wins.
  if (winner.index() == 0 || stop.has_changed()) co_return apply_voice_configuration(default_voice_status(), app);
  // Reached only with index 1, so the get cannot throw; the start's own error, if it has one,
  // passes through unchanged.
  co_return std::move(std::get<1>(winner));
}

std::vector<desktop::CommandEntry> voice_commands() {
  using desktop::NoArgs;
  return {
      desktop::declare<NoArgs, records::VoiceStatus>(
          "voice_status", desktop::RunKind::async,
          [](desktop::CommandCall& call, NoArgs) {
            answer_status_from_task(call, [](desktop::App& app, std::shared_ptr<VoiceStore> store) {
              return as_result(current_voice_status(app, std::move(store)));
            });
          }),
      desktop::declare<NoArgs, records::VoiceStatus>(
          "voice_finish_current_answer", desktop::RunKind::async,
          [](desktop::CommandCall& call, NoArgs) {
            answer_status_from_task(call, [](desktop::App& app, std::shared_ptr<VoiceStore> store) {
              return voice_finish_current_answer(app, std::move(store));
            });
          },
          {.errors = {base::kNetworkUnavailable}}),
  };
}

desktop::CommandEntry voice_start_command(StartListen start) {
  return desktop::declare<VoiceStartArgs, records::VoiceStatus>(
      "voice_start", desktop::RunKind::async,
      [start = std::move(start)](desktop::CommandCall& call, VoiceStartArgs args) {
        answer_status_from_task(call, [&start, &args](desktop::App& app, std::shared_ptr<VoiceStore> store) {
          // The arguments and the store are moved, and the start copied, into the coroutine's own
          // parameters during this call, so nothing in it refers to the handler's locals once the
          // handler has returned.
          return race_start_against_stop(app, std::move(store), std::move(args), start);
        });
      },
      {.errors = {base::kAccountChanged, base::kAuthRequired, "DEMO_SCENARIO_UNAVAILABLE"}});
}

desktop::CommandEntry voice_stop_command(StopListen stop) {
  return desktop::declare<desktop::NoArgs, records::VoiceStatus>(
      "voice_stop", desktop::RunKind::async, [stop = std::move(stop)](desktop::CommandCall& call, desktop::NoArgs) {
        answer_status_from_task(call, [&stop](desktop::App& app, std::shared_ptr<VoiceStore> store) {
          return stop(app, std::move(store));
        });
      });
}

}  // namespace tolvek::voice
