#pragma once
// One own-key request to an AI provider: the attempt's style, body and time-out, the POST, the
// answer read as an event stream (each piece of text forwarded at once) or as a whole body, the
// outcome with its user-facing message, and exactly one "ai_request" record for every request that
// runs to an end. Capture attempts and answer regeneration share it; they differ only in the image
// and in how a status without a standard phrase is written.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "autopilot/provider_target.hpp"
#include "autopilot/usage_record.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "http/client.hpp"

namespace tolvek::autopilot {

// Receives the answer's text as it streams: first an empty text with reset, then one per delta. It must
// not fail the request; a sink that cannot deliver drops the message.
using AnswerTextSink = std::function<void(std::string_view text, bool reset)>;

// A sink that hands each message on as the workspace reads it: {"text":...,"reset":...}.
AnswerTextSink progress_as_json(std::function<void(std::string json_text)> send);

enum class RequestPurpose : unsigned char {
  capture,       // "599 <unknown status code>" in messages
  regeneration,  // "<unknown status code>" in place of the number and phrase
};

struct ProviderRequest {
  http::Client client;
  ProviderRequestTarget target;
  boost::json::object body;
  ApiStyle style = ApiStyle::chat_completions;
  std::string endpoint;  // the style's URL for the target's provider
  std::string operation_id;
  std::string stage;
  AnswerTextSink progress;  // empty: no streaming, the body is read whole
  std::chrono::milliseconds timeout{0};
  AiRequestRecorder recorder;
  RequestPurpose purpose = RequestPurpose::capture;
};

struct AttemptRequest {
  http::Client client;
  ProviderRequestTarget target;
  std::string system_prompt;
  std::string user_prompt;
  std::string reasoning_effort;
  std::string operation_id;
  std::string stage;
  AnswerTextSink progress;
  std::optional<base::Bytes> screenshot;  // PNG
  std::uint32_t max_output_tokens = 0;
  AiRequestRecorder recorder;
};

// Sends the prepared body; Ok(the answer text, trimmed) or Err(the user-facing message).
boost::asio::awaitable<Result<std::string>> stream_capture_response(ProviderRequest request);

// One capture attempt: style, body and time-out from the target and the attempt, then the request.
boost::asio::awaitable<Result<std::string>> stream_capture_attempt(AttemptRequest attempt);

// One regeneration attempt: as a capture attempt but never with an image.
boost::asio::awaitable<Result<std::string>> regenerate_capture_answer(AttemptRequest attempt);

}  // namespace tolvek::autopilot
