/*
 * Builds the JSON text that a cloud action receives, either from the active capture or from
 * questions sent with the call. Both commands trim the history, start a coroutine on the workers
 * and return; the coroutine loads the project's context and documents on the blocking pool, and
 * answer_text sends the one reply. The capture route also consumes the stored capture, under the
 * store lock and only once the context has loaded. Both routes end in cloud_capture_input, so
 * their texts have the same shape.
 */
#include "autopilot/commands/platform_inputs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "autopilot/context_pieces/excerpts.hpp"
#include "autopilot/context_pieces/material_cache.hpp"
#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/results/stored_results.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "documents/job_context.hpp"
#include "json/writer.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_payloads.hpp"
#include "records/ocr_block_json.hpp"
#include "runtime/task.hpp"

namespace tolvek::autopilot {

// Owns the context and shares the indexed documents, so the text can be built after the blocking
// job has ended.
struct LoadedContext {
  records::ProjectContext context;
  std::vector<SharedMaterial> documents;
};

namespace {

// The effective context of the project with its documents loaded through the text cache. Blocking.
Result<LoadedContext> load_context_and_documents_job(const desktop::App& app, const std::string& project_id) {
  context::EffectiveProjectContext effective = TRY(context::effective_project_context(app, project_id));
  // The documents come through the process-wide cache, so this call and the preparation command
  // work on the same cached materials.
  ContextMaterials loaded = TRY(load_context_materials(effective.context, effective.documents_dir, process_material_cache()));
  return LoadedContext{std::move(effective.context), std::move(loaded.documents)};
}

boost::asio::awaitable<Result<LoadedContext>> load_on_blocking(desktop::App& app, std::string project_id) {
  // The job holds a pointer to the app and its own copy of the project id, since it runs on
  // another thread.
  desktop::App* handle = &app;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [handle, project_id = std::move(project_id)]() -> Result<LoadedContext> {
    return load_context_and_documents_job(*handle, project_id);
  };
  auto loading = desktop::on_blocking(app, std::move(job));
  co_return co_await std::move(loading);
}

// Puts a line break between texts but none at the end: two texts "a" and "b" give "a\nb", and an
// empty list gives an empty string.
std::string join_lines(const std::vector<std::string_view>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += '\n';
    out += texts[i];
  }
  return out;
}

struct CloudArgs {
  std::shared_ptr<AutopilotStore> store;
  std::string capture_id;
  std::string project_id;
  std::vector<records::SessionHistoryTurn> history;
};

boost::asio::awaitable<Result<std::string>> cloud_input(desktop::App& app, CloudArgs args) {
  // Loading comes before the capture is touched, so a project that fails to load leaves the
  // capture in place for another try.
  auto loading = load_on_blocking(app, args.project_id);
  Result<LoadedContext> loaded_or_error = co_await std::move(loading);
  auto loaded = CO_TRY(std::move(loaded_or_error));
  // Checked, read and removed in one step, so that two answers never take the same capture.
  auto take_input = [&loaded, &args](AutopilotState& state) -> Result<std::string> {
    auto& active = state.active_capture;
    // The age is cut to whole seconds before the comparison: 90.9 s counts as 90, so a lifetime of
    // 91 s has not yet run out.
    if (!active || std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - active->captured_at) >=
                       kActiveCaptureLifetime)
      return fail(std::string(kCaptureNotAvailable));
    // A different id fails without removing the capture, which stays available to the request that
    // names it.
    if (active->id != args.capture_id) return fail(std::string(kCaptureIdMismatch));
    // These views point into the blocks of the active capture, so they must be used up before the
    // reset below.
    std::vector<std::string_view> texts;
    for (const auto& block : active->blocks) texts.emplace_back(block.text);
    std::string text = cloud_capture_input(loaded, records::ocr_blocks_to_json_text(active->blocks),
                                           join_lines(texts), args.history);
    // Removed only after the text is complete; the early returns above leave the store as it was.
    active.reset();
    return text;
  };
  Result<std::string> input = args.store->state.with_locked_ignoring_poison(take_input);
  co_return input;
}

boost::asio::awaitable<Result<std::string>> regeneration_input(desktop::App& app, std::string project_id,
                                                               std::vector<std::string> questions,
                                                               std::vector<records::SessionHistoryTurn> history) {
  // The questions are checked first, so a bad list fails before any document is read. The result
  // takes the place of the recognised blocks in the JSON.
  auto blocks = CO_TRY(validate_regeneration_questions(questions));
  auto loading = load_on_blocking(app, std::move(project_id));
  Result<LoadedContext> loaded_or_error = co_await std::move(loading);
  auto loaded = CO_TRY(std::move(loaded_or_error));
  // The views borrow from `questions`, which lives in this coroutine's frame until the text is
  // built.
  std::vector<std::string_view> texts(questions.begin(), questions.end());
  co_return cloud_capture_input(loaded, blocks, join_lines(texts), history);
}

boost::asio::awaitable<void> answer_text(desktop::CommandReply reply, boost::asio::awaitable<Result<std::string>> body) {
  Result<std::string> outcome = co_await std::move(body);
  if (!outcome) co_return reply.fail(outcome.error());
  // Wraps the text in a JSON string value, so the caller receives the document as one string to
  // pass on, not as a parsed object.
  reply.succeed(boost::json::value(*outcome));
}

}  // namespace

std::string cloud_capture_input(const LoadedContext& loaded, std::string_view ocr_json, std::string_view query,
                                const std::vector<records::SessionHistoryTurn>& history) {
  const records::ProjectContext& context = loaded.context;
  std::string out;
  json::TextWriter writer(out);
  writer.begin_object();
  writer.key("ocr");
  // The text is parsed and written again as a nested value, not as a quoted string. Boost.JSON's
  // parse throws on malformed text, so callers must pass valid JSON.
  writer.value(boost::json::parse(ocr_json));
  writer.key("output_language");
  writer.string(context::resolve_context_language(context.language));
  writer.key("response_length");
  writer.string(records::response_length_as_str(context.response_length));
  writer.key("mode");
  writer.string(records::context_mode_as_str(context.mode));
  writer.key("custom_instructions");
  writer.string(context.custom_instructions);
  writer.key("job_context");
  // The job excerpts are chosen by the blocks' JSON text, while the materials below are chosen by
  // the plain `query`.
  writer.string(documents::vacancy_excerpts_section(context.job, context.mode, ocr_json));
  writer.key("project_materials");
  // The budget limits the JSON length of this list alone; the other members come on top of it.
  writer.value(records::excerpts_to_json_value(select_context_excerpts(loaded.documents, query, kCloudExcerptBudget)));
  writer.key("previous_suggestions");
  writer.value(records::session_history_to_value(history));
  writer.end_object();
  return out;
}

void cloud_input_command(desktop::CommandCall& call, CloudInputArgs args) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto store = desktop::managed_arg<AutopilotStore>(call, call.name, "store", "AutopilotStore");
  if (!store) return call.reply.fail(store.error());
  auto body = cloud_input(*call.app, CloudArgs{*store, std::move(args.capture_id), std::move(args.project_id),
                                               select_recent_session_history(std::move(args.session_history),
                                                                             kCaptureHistoryLimits)});
  auto task = answer_text(call.reply, std::move(body));
  call.app->workers().spawn_task(std::move(task));
}

void regeneration_input_command(desktop::CommandCall& call, RegenerationInputArgs args) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto body = regeneration_input(*call.app, std::move(args.project_id), std::move(args.questions),
                                 select_recent_session_history(std::move(args.session_history), kCaptureHistoryLimits));
  auto task = answer_text(call.reply, std::move(body));
  call.app->workers().spawn_task(std::move(task));
}

}  // namespace tolvek::autopilot
