/*
 * Runs one attempt against the provider and, if the answer fails validation, one more that quotes
 * the reason. Both attempts go through the same route, token limit and image, and differ in their
 * user message and stage label. Validation means parsing the text into a batch and then checking
 * its language. Errors from sending end the run at once, without a retry.
 */
#include "autopilot/pipeline/attempt_runner.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "autopilot/capture_validation.hpp"
#include "autopilot/model_rules.hpp"
#include "autopilot/performance/performance_log.hpp"
#include "autopilot/prompts/answer_checks.hpp"

namespace tolvek::autopilot {

namespace {

// Starts with a full stop because it is appended directly after the quoted failure text and closes
// that sentence.
constexpr std::string_view kRetryInstruction =
    ". Analyze the supplied capture input again and correct the failure. The JSON Schema in the system "
    "instructions is a contract, not the answer: never return schema keywords such as type, properties, "
    "required, or additionalProperties. Return exactly one capture data object with every required top-level "
    "field: status, summary, noteTitle, tasks, ignoredRegions. For status ok, include at least one task and "
    "non-empty id, title, question, and answer in every task. If required source information is genuinely "
    "missing, use status needs_recapture with no tasks and explain what is missing in summary. Do not wrap the "
    "object in another field.";

// The language is checked only on a batch that parsed. Either failure comes back as error text,
// which the caller can place in the retry message.
Result<records::ModelCaptureBatch> check_answer(const AttemptContext& context, std::string_view text) {
  records::ModelCaptureBatch batch = TRY(parse_model_capture_batch(context.target, text));
  if (auto finding = check_answer_language(context.output_language, batch)) return fail(std::move(*finding));
  return batch;
}

AttemptRequest attempt_request(const AttemptContext& context, std::string user_message, std::string stage,
                               const std::optional<base::Bytes>& image, std::uint32_t max_tokens) {
  // An empty recorder is replaced in a local copy, so the shared context stays unchanged for later
  // attempts.
  AiRequestRecorder recorder = context.recorder;
  if (!recorder) recorder = [](boost::json::object record) { record_ai_request_performance(std::move(record)); };
  return AttemptRequest{.client = context.client, .target = context.target, .system_prompt = context.system_prompt,
                        .user_prompt = std::move(user_message), .reasoning_effort = context.reasoning_effort,
                        .operation_id = context.capture_id, .stage = std::move(stage),
                        .progress = context.progress, .screenshot = image, .max_output_tokens = max_tokens,
                        .recorder = std::move(recorder)};
}

}  // namespace

// The limit follows the effort actually sent, not the one asked for. Gemini sends none, so "high"
// still gives 2000, while "minimal" on Groq's "openai/gpt-oss-20b" becomes "medium" and gives
// 8000.
std::uint32_t attempt_max_output_tokens(const ProviderRequestTarget& target, std::string_view effort) {
  const std::optional<std::string> effective = reasoning_effort_for_model(target, effort);
  if (effective == "high") return 16000;
  if (effective == "medium") return 8000;
  return 2000;
}

std::string validation_retry_message(std::string_view user_message, std::string_view failure) {
  std::string out(user_message);
  out += "\n\nYour previous answer failed validation: ";
  // Serializing as a JSON string adds the quotes and escapes inner quotes and line breaks, so a
  // failure of several lines stays one quoted value within the message.
  out += boost::json::serialize(boost::json::string(failure));
  out += kRetryInstruction;
  return out;
}

namespace {

// Regeneration and first-time analysis use different senders but the same request type and result,
// so the retry logic need not know which one ran.
boost::asio::awaitable<Result<std::string>> send_routed_attempt(const AttemptContext& context, AttemptRequest request) {
  if (context.regeneration) co_return co_await regenerate_capture_answer(std::move(request));
  co_return co_await stream_capture_attempt(std::move(request));
}

}  // namespace

// The context is held by reference across suspensions, so the caller must keep it alive until the
// coroutine finishes. The other arguments are owned by the coroutine.
boost::asio::awaitable<Result<AttemptOutcome>> run_attempt_with_validation_retry(
    const AttemptContext& context, std::string user_message, std::string stage, std::string retry_stage,
    std::optional<base::Bytes> image) {
  const std::uint32_t max_tokens = attempt_max_output_tokens(context.target, context.reasoning_effort);
  // The message is copied here, not moved, because the retry is built from it again.
  AttemptRequest first = attempt_request(context, user_message, std::move(stage), image, max_tokens);
  // Awaited into a named result: g++ 12 cannot compile a co_await inside the TRY expression.
  Result<std::string> text_or_error = co_await send_routed_attempt(context, std::move(first));
  // A failed send returns its own error here; there is no answer to correct.
  auto text = CO_TRY(std::move(text_or_error));
  auto checked = check_answer(context, text);
  if (checked) co_return AttemptOutcome{std::move(*checked), false};

  // The retry extends the original message with the first failure. The refused answer itself is
  // not added.
  AttemptRequest retry = attempt_request(context, validation_retry_message(user_message, checked.error()),
                                         std::move(retry_stage), image, max_tokens);
  Result<std::string> retry_text_or_error = co_await send_routed_attempt(context, std::move(retry));
  auto retry_text = CO_TRY(std::move(retry_text_or_error));
  auto rechecked = check_answer(context, retry_text);
  // The reported reason is that of the second answer, followed by the fixed suffix; the first
  // reason is dropped.
  if (!rechecked) co_return fail(rechecked.error() + std::string(kRetryAlsoFailed));
  co_return AttemptOutcome{std::move(*rechecked), true};
}

}  // namespace tolvek::autopilot
