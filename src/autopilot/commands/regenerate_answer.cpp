/*
 * Asks the model again for answers to questions sent with the call and streams the text as it
 * arrives. The command gathers both stores, the trimmed history and the progress sink into one
 * argument record, then spawns regenerate_task, which awaits regenerate and replies once.
 * regenerate goes from cheap checks to costly work: account, questions, preparation, language,
 * documents, prompts, then the model run with its validation retry. An error at one step skips the
 * steps after it and becomes the reply.
 */
#include "autopilot/commands/regenerate_answer.hpp"

#include "autopilot/capture_schema.hpp"
#include "autopilot/capture_validation.hpp"
#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/elapsed_millis.hpp"
#include "autopilot/model_rules.hpp"
#include "autopilot/pipeline/attempt_runner.hpp"
#include "autopilot/pipeline/capture_analysis.hpp"
#include "autopilot/pipeline/preparation.hpp"
#include "autopilot/prompts/capture_prompts.hpp"
#include "autopilot/results/stored_results.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "platform/platform.hpp"
#include "providers/catalogue.hpp"
#include "runtime/task.hpp"

namespace tolvek::autopilot {
namespace {

// Owns what the coroutine needs after the command handler has returned; the shared pointers keep
// both stores alive for the whole run.
struct RegenerationArgs {
  std::shared_ptr<AutopilotStore> store;
  std::shared_ptr<platform::PlatformStore> platform;
  std::string project_id;
  std::vector<std::string> questions;
  std::vector<records::SessionHistoryTurn> history;
  AnswerTextSink progress;
};

boost::asio::awaitable<Result<std::string>> regenerate(desktop::App& app, RegenerationArgs args) {
  // The signed-in account is read again first (and its cached copy kept); only its success counts.
  auto refreshing = platform::refresh_account_profile(app, args.platform);
  Result<boost::json::value> account = co_await std::move(refreshing);
  CO_TRY(std::move(account));
  // Yields the questions in the block form that the prompt builder takes, so they stand in for a
  // capture's recognised text.
  auto blocks = CO_TRY(validate_regeneration_questions(args.questions));
  // A copy, since the documents job below needs the project id too.
  std::string project_id = args.project_id;
  auto preparing = prepare_capture_analysis(app, *args.store, std::move(project_id));
  Result<Preparation> preparation_or_error = co_await std::move(preparing);
  auto preparation = CO_TRY(std::move(preparation_or_error));
  // Both references point into `preparation`, which must stay in this frame, unmoved, until the
  // reply is built.
  const ProviderRequestTarget& target = preparation.target.target;
  const PreparedAnalysis& prepared = preparation.prepared;
  const LanguageSupport supported = [](const ProviderRequestTarget& t, std::string_view tag) {
    return providers::provider_language_tag_supported(t.model, tag);
  };
  // Stops before the documents are loaded or a request is sent when the chosen model does not
  // support the output language.
  CO_TRY(check_provider_output_language(target, prepared.output_language, supported));

  // The questions, one per line, are what the documents block is built for.
  std::string query;
  for (std::size_t i = 0; i < args.questions.size(); ++i) {
    if (i > 0) query += '\n';
    query += args.questions[i];
  }
  desktop::App* handle = &app;
  // Named, never a temporary inside a co_await: g++ 12 destroys those twice.
  std::function<Result<std::string>()> documents_job = [handle, project = args.project_id, query,
                                                        head = prepared.system_prompt_head] {
    return build_documents_block(*handle, project, query, head);
  };
  Result<std::string> documents_or_error = co_await blocking_text_job(app, std::move(documents_job));
  auto documents = CO_TRY(std::move(documents_or_error));
  std::string system_prompt = build_capture_output_rules(documents, prepared.output_language,
                                                         target.structured_output, build_capture_response_schema());
  // The length instruction is built from the finished output rules and replaces them, so this call
  // must follow the one above.
  system_prompt = response_length_instruction(system_prompt, prepared.response_length, prepared.context_mode);
  std::string user_message =
      build_capture_instructions(blocks, false, args.history, false, prepared.output_language);

  // A fresh id for this answer: it comes from no stored capture whose id could be reused.
  auto id = CO_TRY(base::new_uuid_v4_string());
  // The clock starts after the preparation and the prompt building, so the reported time covers
  // the model run, a retry included, but not the account check or the document loading.
  const Clock::time_point start = Clock::now();
  AttemptContext attempt{args.progress, id, args.store->client, prepared.output_language, target, system_prompt,
                         preparation.target.reasoning_effort.value_or("minimal"), {}, true};
  std::string stage = "regenerate";
  std::string retry_stage = "regenerate_validation_retry";
  // Left empty: a regeneration works from the questions' text and has no screenshot to send.
  std::optional<base::Bytes> no_image;
  auto running = run_attempt_with_validation_retry(attempt, std::move(user_message), std::move(stage),
                                                   std::move(retry_stage), std::move(no_image));
  Result<AttemptOutcome> outcome_or_error = co_await std::move(running);
  auto outcome = CO_TRY(std::move(outcome_or_error));
  // The batch must pass this check before it is turned into a result, even though the attempt
  // runner has its own validation retry.
  CO_TRY(validate_capture_batch(outcome.batch));
  const records::CaptureMillis generation_ms = millis_since(start);
  // Names the model and provider that the preparation picked, so the result carries its source.
  co_return records::capture_result_response(outcome.batch, id, generation_ms,
                                             records::AnalysisSource{target.model, target.provider});
}

boost::asio::awaitable<void> regenerate_task(desktop::App* app, desktop::CommandReply reply, RegenerationArgs args) {
  auto body = regenerate(*app, std::move(args));
  Result<std::string> outcome = co_await std::move(body);
  if (!outcome) co_return reply.fail(outcome.error());
  // The outcome is already JSON text and is sent as such, not quoted as a string.
  reply.succeed_json_text(*outcome);
}

}  // namespace

void regenerate_answer_command(desktop::CommandCall& call, RegenerateAnswerArgs args) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto store = desktop::managed_arg<AutopilotStore>(call, call.name, "store", "AutopilotStore");
  if (!store) return call.reply.fail(store.error());
  auto platform_store = desktop::managed_arg<platform::PlatformStore>(call, call.name, "platform", "PlatformStore");
  if (!platform_store) return call.reply.fail(platform_store.error());
  // The sink receives a view, so the text is copied into each delta before it is sent. The reset
  // flag is passed on unchanged with it.
  AnswerTextSink progress = [channel = std::move(args.on_progress)](std::string_view text, bool reset) {
    channel.send(records::CaptureStreamDelta{std::string(text), reset});
  };
  RegenerationArgs run{*store, *platform_store, std::move(args.project_id), std::move(args.questions),
                       select_recent_session_history(std::move(args.session_history), kCaptureHistoryLimits),
                       std::move(progress)};
  auto task = regenerate_task(call.app, call.reply, std::move(run));
  call.app->workers().spawn_task(std::move(task));
}

}  // namespace tolvek::autopilot
