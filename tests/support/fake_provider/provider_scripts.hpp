#pragma once
// Answers of the three AI API styles as the providers send them: event streams (chat-completions
// chunks, Responses events, Interactions events) and whole bodies, plus the faults a provider can
// show (error bodies, stalls, cut-offs, oversize bodies, malformed events, a stream that stops
// before its final event).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_server/fake_server.hpp"

namespace tolvek::test {

enum class WireStyle { chat_completions, responses, gemini_interactions };

struct AnswerUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  std::uint64_t total_tokens = 0;
};

// What an answer says; how it is framed depends on the style.
struct ProviderAnswer {
  std::string model = "fake-model";
  std::vector<std::string> pieces;  // the answer text, as the stream's deltas
  AnswerUsage usage;
  std::string service_tier;    // empty: not sent
  std::string finish_reason = "stop";  // chat completions
  std::string status = "completed";    // Responses and Interactions
  std::string text() const;
};

// One SSE event per element ("event: ...\n" where the style names events, "data: ...\n\n").
std::vector<std::string> stream_events(WireStyle style, const ProviderAnswer& answer);
// The same stream without its completion event and end marker.
std::vector<std::string> stream_events_without_end(WireStyle style, const ProviderAnswer& answer);
// The non-streamed body of the style.
std::string whole_body(WireStyle style, const ProviderAnswer& answer);

// "data: <json>\n\n".
std::string sse_data(const std::string& json_text);

ScriptedAnswer stream_answer(WireStyle style, const ProviderAnswer& answer,
                             std::chrono::milliseconds gap = std::chrono::milliseconds(0));
ScriptedAnswer whole_answer(WireStyle style, const ProviderAnswer& answer);

// {"error":{"message":...,"type":...,"code":...}} with the given status.
ScriptedAnswer error_answer(std::uint16_t status, const std::string& message);
// The headers never come.
ScriptedAnswer stalled_before_headers();
// The pieces, then silence with the body left open.
ScriptedAnswer stalled_after(std::vector<std::string> pieces);
// The pieces, then the connection closes mid-body.
ScriptedAnswer cut_off_after(std::vector<std::string> pieces);
// An event stream of exactly `size` bytes: valid events padded with an SSE comment, ending with a
// chat-completions answer and "[DONE]".
ScriptedAnswer sized_stream(std::size_t size, const ProviderAnswer& answer);

}  // namespace tolvek::test
