// Listen's cloud actions on the local backend: a question detection, a live answer or a context
// compression answered by the configured provider from the request's audio context and transcript
// window, the reply streamed as "delta" events while it comes and the checked result kept.
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <functional>

#include "autopilot/capture_answering.hpp"
#include "local_platform/cloud_answer_stream.hpp"
#include "local_platform/cloud_answers.hpp"
#include "local_platform/error_codes.hpp"
#include "local_platform/voice_prompts.hpp"
#include "local_platform/voice_replies.hpp"
#include "local_platform/voice_window.hpp"
#include "runtime/task.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
using test::FakePlatform;
using test::ScriptedAnswer;

// The model's reply made into the action's result, or "INVALID_AI_RESULT".
using KeepReply = std::function<Result<std::string>(std::string_view reply)>;

// What differs between Listen's kinds, so that the sending and settling can be shared: the prompts
// serve before the request, keep runs on the finished reply. The label is a view of a string
// literal and needs no owner.
struct VoicePlan {
  VoicePrompts prompts;
  KeepReply keep;
  std::string_view what;  // for the console
};

// Needs action.audio to be set, which voice_answer checks beforehand. TRY passes a prompt
// builder's error straight back to the caller, where it becomes the action's error code.
Result<VoicePlan> plan_for(const records::ActionRequest& action, const VoiceWindow& window) {
  const records::AudioInput& audio = *action.audio;
  switch (action.kind) {
    case records::ActionKind::question_detection: {
      VoicePrompts prompts = TRY(question_detection_prompts(audio, window));
      // Copied into the closure by value, since the reply is checked in the detached task, after
      // the request that audio refers to may be gone.
      const bool final = audio.final;
      return VoicePlan{std::move(prompts), [final](std::string_view reply) { return kept_detection(reply, final); },
                       "question detection"};
    }
    case records::ActionKind::live_answer: {
      // The question is settled first because the prompts are built around it; a failure here
      // means no prompt is made at all.
      const records::ModelVoiceQuestion question = TRY(answered_question(audio, window));
      VoicePrompts prompts = TRY(live_answer_prompts(audio, window, question));
      return VoicePlan{std::move(prompts), [](std::string_view reply) { return kept_answer(reply); }, "live answer"};
    }
    case records::ActionKind::context_compression: {
      VoicePrompts prompts = TRY(context_compression_prompts(audio, window));
      // Held by value for the same reason as the flag of a detection: it is used after this
      // function's arguments have gone out of reach.
      const std::uint64_t through = audio.through_seq;
      return VoicePlan{std::move(prompts),
                       [through](std::string_view reply) { return kept_compression(reply, through); },
                       "context compression"};
    }
    case records::ActionKind::text:
    case records::ActionKind::screen:
    case records::ActionKind::document:
    case records::ActionKind::summary: break;
  }
  return fail(std::string(kActionKindUnsupported));
}

// Takes its strings and shared pointers by value so that they live in the coroutine's frame. The
// streamed text is the one the progress sink fills, read here once the attempt has ended.
boost::asio::awaitable<void> run_voice_attempt(FakePlatform* platform, Console* console,
                                               std::shared_ptr<test::BodyStream> stream,
                                               std::shared_ptr<std::string> streamed, autopilot::AttemptRequest attempt,
                                               KeepReply keep, std::string what, std::string id) {
  // The source and the key are copied out before the attempt is moved away below; both are still
  // needed to report the outcome.
  const records::AnalysisSource source{attempt.target.model, attempt.target.provider};
  const std::string key = attempt.target.api_key;
  auto sending = autopilot::stream_capture_attempt(std::move(attempt));
  Result<std::string> reply = co_await std::move(sending);

  // The check runs only on a reply that arrived. A failed request is thus kProviderError, and a
  // reply that fails its check carries the check's own error.
  Result<std::string> kept = reply ? keep(*reply) : Result<std::string>(fail(std::string(kProviderError)));
  const bool completed = reply && kept;
  bj::object settled = action_snapshot(id, completed ? "completed" : "failed");
  if (!reply) {
    settled["error_code"] = kProviderError;
    // A provider may quote the key it refused: it never reaches the console or the log.
    console->line(fmt::format("Cloud action {}: {}: {}", id, kProviderError, without_key(reply.error(), key)));
  } else if (!kept) {
    // This error is shown to the client as the code, so a keep function has to fail with a code
    // and not with free text.
    settled["error_code"] = kept.error();
    console->line(fmt::format("Cloud action {}: {}: the model's reply is no {} result", id, kept.error(), what));
  } else {
    // What was shown while it streamed gives way to what is kept, so that both read the same.
    if (*kept != *streamed) stream->push(stream_event("delta", bj::object{{"text", *kept}, {"reset", true}}));
    settled["result"] = *kept;
    settled["source"] = bj::object{{"provider", records::ai_provider_as_str(source.provider)}, {"model", source.model}};
    console->line(fmt::format("Cloud action {}: {} answered by {} ({})", id, what,
                              records::ai_provider_as_str(source.provider), source.model));
  }
  // Settles before announcing, as for a screen action, and ends the stream even when no final
  // event is due.
  if (platform->settle_running_action(id, settled)) stream->push(stream_event(completed ? "completed" : "error", settled));
  stream->end();
}

}  // namespace

// The lock covers just the owner lookup and is released before the platform is asked. A detection
// still running has a null result, which is no string and so gives none.
std::optional<std::string> CloudAnswers::kept_detection_result(const std::string& detection_id,
                                                             const std::string& owner) const {
  {
    std::lock_guard lock(detections_mutex_);
    auto found = detection_owners_.find(detection_id);
    if (owner.empty() || found == detection_owners_.end() || found->second != owner) return std::nullopt;
  }
  auto snapshot = platform_.action_snapshot(detection_id);
  const bj::value* result = snapshot ? snapshot->if_contains("result") : nullptr;
  if (!result || !result->is_string()) return std::nullopt;
  return std::string(result->as_string());
}

// Fills in the window before planning, and plans before looking for a provider, so a malformed
// request is reported as such even with none configured.
ScriptedAnswer CloudAnswers::voice_answer(const records::ActionRequest& action, const std::string& id,
                                          const std::string& owner) {
  // Every Listen action works on a range of the session's turns.
  if (!action.audio) return failed(id, kInvalidBody);
  auto window = read_voice_window(action.local_content);
  if (!window) return failed(id, window.error());
  const records::AudioInput& audio = *action.audio;
  // Recorded before the attempt starts, so the owner is known by the time a result exists. Without
  // an account nothing is recorded, and the lookup refuses an empty owner too.
  if (action.kind == records::ActionKind::question_detection && !owner.empty()) {
    std::lock_guard lock(detections_mutex_);
    detection_owners_[id] = owner;
  }
  // An answer whose window does not hold its detection's result takes the one kept here.
  if (action.kind == records::ActionKind::live_answer && audio.question) {
    const std::string detection = base::to_string(audio.question->action_id);
    // The ids are compared parsed, not as text. A window without a detection, or with an id that
    // cannot be parsed, counts as not matching; if nothing is kept here either, the window stays
    // as it was and plan_for decides.
    auto named = window->detection ? base::parse_uuid(window->detection->action_id) : Result<base::Uuid>(fail(""));
    if (!named || *named != audio.question->action_id) {
      if (auto kept = kept_detection_result(detection, owner)) window->detection = ResultReference{detection, *kept};
    }
  }
  auto plan = plan_for(action, *window);
  if (!plan) return failed(id, plan.error());
  if (!provider_ || !client_) return not_configured(id);

  if (action.kind == records::ActionKind::question_detection &&
      turns_in_range(*window, audio.after_seq, audio.through_seq).empty()) {
    // Nothing new was said in the range (or Tolvek sent no transcript): no question to find in it.
    console_.line(fmt::format("Cloud action {}: the question detection carries no transcript turn of its range: "
                              "nothing to answer",
                              id));
    // Settled as completed without asking the provider, with the result as JSON text:
    // {"decision":"none","questions":[]}. The caller gets a plain JSON answer here, not an event
    // stream.
    bj::object settled = action_snapshot(id, "completed");
    settled["result"] = bj::serialize(bj::object{{"decision", "none"}, {"questions", bj::array{}}});
    platform_.settle_running_action(id, settled);
    auto now = platform_.action_snapshot(id);
    return test::text_answer(200, "application/json", bj::serialize(now ? *now : settled));
  }

  providers::ProviderRequestTarget target = provider_target();

  auto stream = std::make_shared<test::BodyStream>();
  stream->push(stream_event("action", bj::object{{"id", id}}));
  // Mirrors what the client has been shown: deltas "Hel" and "lo" give "Hello", and a reset with
  // "Hi" leaves "Hi". The task compares it with the kept result to see whether a correcting delta
  // is needed.
  auto streamed = std::make_shared<std::string>();
  autopilot::AnswerTextSink progress = [stream, streamed](std::string_view text, bool reset) {
    if (reset) streamed->clear();
    streamed->append(text);
    stream->push(stream_event("delta", bj::object{{"text", text}, {"reset", reset}}));
  };
  // Worked out ahead of the attempt because its initializer moves the target away.
  const std::uint32_t max_tokens = autopilot::attempt_max_output_tokens(target, "minimal");
  autopilot::AttemptRequest attempt{.client = *client_,
                                    .target = std::move(target),
                                    .system_prompt = std::move(plan->prompts.system),
                                    .user_prompt = std::move(plan->prompts.user),
                                    .reasoning_effort = "minimal",
                                    .operation_id = id,
                                    .stage = std::string(records::action_kind_to_string(action.kind)),
                                    .progress = std::move(progress),
                                    .screenshot = std::nullopt,
                                    .max_output_tokens = max_tokens,
                                    // The backend keeps no performance log.
                                    .recorder = [](bj::object) {}};
  // Moving the pointer to the streamed text gives up this function's share; the progress sink
  // keeps its own, so both sides still see the same string.
  auto task = run_voice_attempt(&platform_, &console_, stream, std::move(streamed), std::move(attempt),
                                std::move(plan->keep), std::string(plan->what), id);
  runtime::spawn_on(runtime_.worker_executor(), std::move(task)).detach();

  return event_stream_answer(std::move(stream));
}

}  // namespace tolvek::local_platform
