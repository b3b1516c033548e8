#pragma once
// One labelled attempt of a capture analysis: the request, the checks of its answer, and one retry
// that tells the model why its first answer was refused.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "autopilot/capture_stream/capture_request.hpp"
#include "autopilot/provider_target.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "http/client.hpp"
#include "records/capture_batch.hpp"

namespace tolvek::autopilot {

// What every attempt of one run shares.
struct AttemptContext {
  AnswerTextSink progress;
  std::string capture_id;
  http::Client client;
  std::string output_language;
  ProviderRequestTarget target;
  std::string system_prompt;
  std::string reasoning_effort;
  AiRequestRecorder recorder;  // empty: the process-wide performance log
  bool regeneration = false;   // answers regenerated for questions: never an image
};

struct AttemptOutcome {
  records::ModelCaptureBatch batch;
  bool retried = false;
};

inline constexpr std::string_view kRetryAlsoFailed = ". The provider also failed the automatic validation retry";

// 16000 for an effective effort "high", 8000 for "medium", 2000 otherwise.
std::uint32_t attempt_max_output_tokens(const ProviderRequestTarget& target, std::string_view effort);

// The user message followed by the failure (as a JSON string) and the fixed correction request.
std::string validation_retry_message(std::string_view user_message, std::string_view failure);

boost::asio::awaitable<Result<AttemptOutcome>> run_attempt_with_validation_retry(
    const AttemptContext& context, std::string user_message, std::string stage, std::string retry_stage,
    std::optional<base::Bytes> image);

}  // namespace tolvek::autopilot
