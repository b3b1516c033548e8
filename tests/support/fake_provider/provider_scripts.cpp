/*
 * Turns one ProviderAnswer into the wire text of three API styles and packs it into ScriptedAnswer
 * values for the fake server. Each style has a stream builder that yields one string per event,
 * and its with_end flag decides whether the closing events follow the text. The whole bodies reuse
 * the same usage and object builders, so streamed and whole forms carry the same ids and counts.
 * The fault answers are sse_answer or an empty answer with one flag set, which the server acts on
 * while sending. No state is kept between calls.
 */
#include "support/fake_provider/provider_scripts.hpp"

#include <boost/json.hpp>

namespace tolvek::test {
namespace {

namespace json = boost::json;

// The same instant as the `created` text in interaction_object, so change the two together. Being
// fixed, it keeps the bytes of an answer the same from run to run.
constexpr std::int64_t kCreated = 1765843200;

std::string text_of(const json::object& o) { return json::serialize(o); }

// The event line ends in a single newline because a blank line would close the event before its
// data. For "step.stop" the result is "event: step.stop\ndata: {...}\n\n".
std::string named_event(const std::string& name, const json::object& data) {
  return "event: " + name + "\n" + sse_data(text_of(data));
}

// The counts are copied as given. total_tokens is not worked out from the others, so a test that
// needs a consistent sum has to set it itself.
json::object chat_usage(const AnswerUsage& u) {
  json::object usage;
  usage["prompt_tokens"] = u.input_tokens;
  usage["completion_tokens"] = u.output_tokens;
  usage["total_tokens"] = u.total_tokens;
  usage["prompt_tokens_details"] = json::object{{"cached_tokens", u.cached_tokens}};
  usage["completion_tokens_details"] = json::object{{"reasoning_tokens", u.reasoning_tokens}};
  return usage;
}

// The same counts under the Responses names, with cached and reasoning tokens again nested in
// detail objects.
json::object responses_usage(const AnswerUsage& u) {
  json::object usage;
  usage["input_tokens"] = u.input_tokens;
  usage["input_tokens_details"] = json::object{{"cached_tokens", u.cached_tokens}};
  usage["output_tokens"] = u.output_tokens;
  usage["output_tokens_details"] = json::object{{"reasoning_tokens", u.reasoning_tokens}};
  usage["total_tokens"] = u.total_tokens;
  return usage;
}

// This style is flat: cached and reasoning tokens stand beside the totals, the latter as
// total_thought_tokens.
json::object interactions_usage(const AnswerUsage& u) {
  json::object usage;
  usage["total_input_tokens"] = u.input_tokens;
  usage["total_cached_tokens"] = u.cached_tokens;
  usage["total_output_tokens"] = u.output_tokens;
  usage["total_thought_tokens"] = u.reasoning_tokens;
  usage["total_tokens"] = u.total_tokens;
  return usage;
}

// The members that each chunk of a chat stream repeats. The caller still has to add "choices", and
// "usage" on the chunk that reports it.
json::object chat_chunk(const ProviderAnswer& a) {
  json::object chunk;
  chunk["id"] = "chatcmpl-fake";
  chunk["object"] = "chat.completion.chunk";
  chunk["created"] = kCreated;
  chunk["model"] = a.model;
  if (!a.service_tier.empty()) chunk["service_tier"] = a.service_tier;
  return chunk;
}

// finish_reason is a json::value so that callers can pass nullptr, sent as JSON null while text is
// still coming, or the reason string at the end.
json::object chat_choice(json::object delta, json::value finish_reason) {
  json::object choice;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  choice["finish_reason"] = std::move(finish_reason);
  return choice;
}

// Serves both the opening and the closing events. Unfinished, it has status "in_progress", an
// empty output array and a null usage; finished, it has a.status, one message holding the joined
// text, and the counts. responses_stream takes output[0] of the finished form, so that form must
// keep at least one item.
json::object response_object(const ProviderAnswer& a, bool finished) {
  json::object r;
  r["id"] = "resp_fake";
  r["object"] = "response";
  r["created_at"] = kCreated;
  r["status"] = finished ? a.status : std::string("in_progress");
  r["model"] = a.model;
  json::array output;
  if (finished) {
    json::object part{{"type", "output_text"}, {"text", a.text()}, {"annotations", json::array{}}};
    json::object message{{"id", "msg_fake"},
                         {"type", "message"},
                         {"status", "completed"},
                         {"role", "assistant"},
                         {"content", json::array{part}}};
    output.emplace_back(std::move(message));
  }
  r["output"] = std::move(output);
  // Both arms are wrapped in json::value because a conditional expression needs one common type.
  r["usage"] = finished ? json::value(responses_usage(a.usage)) : json::value(nullptr);
  if (!a.service_tier.empty()) r["service_tier"] = a.service_tier;
  return r;
}

// with_steps is separate from finished because a stream sends its text in step events and leaves
// it out of the interaction object, while the whole body has no other place for it. Unlike the
// Responses object, an unfinished interaction has no usage member at all, not a null one.
json::object interaction_object(const ProviderAnswer& a, bool finished, bool with_steps) {
  json::object i;
  i["id"] = "int_fake";
  i["object"] = "interaction";
  i["model"] = a.model;
  i["status"] = finished ? a.status : std::string("in_progress");
  if (with_steps) {
    json::object part{{"type", "text"}, {"text", a.text()}};
    json::object step{{"type", "model_output"}, {"content", json::array{part}}};
    i["steps"] = json::array{step};
  }
  if (finished) i["usage"] = interactions_usage(a.usage);
  if (!a.service_tier.empty()) i["service_tier"] = a.service_tier;
  i["created"] = "2025-12-16T00:00:00Z";
  i["updated"] = "2025-12-16T00:00:01Z";
  return i;
}

// Opens with a chunk that has the role and empty content, then sends one chunk per piece. The end
// is a chunk with an empty delta and the finish reason, a chunk with usage and no choices, and the
// [DONE] marker. Pieces "Hel" and "lo" give six events, or three without the end.
std::vector<std::string> chat_stream(const ProviderAnswer& a, bool with_end) {
  std::vector<std::string> events;
  json::object first = chat_chunk(a);
  first["choices"] = json::array{chat_choice(json::object{{"role", "assistant"}, {"content", ""}}, nullptr)};
  events.push_back(sse_data(text_of(first)));
  for (const auto& piece : a.pieces) {
    json::object chunk = chat_chunk(a);
    chunk["choices"] = json::array{chat_choice(json::object{{"content", piece}}, nullptr)};
    events.push_back(sse_data(text_of(chunk)));
  }
  // A stream stopped here has neither a finish reason nor usage nor [DONE], so a client can tell
  // it from a complete one.
  if (!with_end) return events;
  json::object last = chat_chunk(a);
  last["choices"] = json::array{chat_choice(json::object{}, json::value(a.finish_reason))};
  events.push_back(sse_data(text_of(last)));
  json::object usage = chat_chunk(a);
  usage["choices"] = json::array{};
  usage["usage"] = chat_usage(a.usage);
  events.push_back(sse_data(text_of(usage)));
  events.push_back("data: [DONE]\n\n");
  return events;
}

// Events are numbered from 0 in sending order. With two pieces, the four opening events take 0 to
// 3, the deltas 4 and 5, and the four closing events 6 to 9.
std::vector<std::string> responses_stream(const ProviderAnswer& a, bool with_end) {
  std::vector<std::string> events;
  std::int64_t seq = 0;
  // Writes the type into both the event line and the JSON, so the two cannot differ. body is taken
  // by value, which lets its members be moved out behind type and sequence_number.
  auto event = [&](const std::string& type, json::object body) {
    json::object o{{"type", type}, {"sequence_number", seq++}};
    for (auto& member : body) o[member.key()] = std::move(member.value());
    events.push_back(named_event(type, o));
  };
  event("response.created", {{"response", response_object(a, false)}});
  event("response.in_progress", {{"response", response_object(a, false)}});
  event("response.output_item.added",
        {{"output_index", 0},
         {"item", json::object{{"id", "msg_fake"}, {"type", "message"}, {"status", "in_progress"},
                               {"role", "assistant"}, {"content", json::array{}}}}});
  event("response.content_part.added",
        {{"item_id", "msg_fake"}, {"output_index", 0}, {"content_index", 0},
         {"part", json::object{{"type", "output_text"}, {"text", ""}, {"annotations", json::array{}}}}});
  for (const auto& piece : a.pieces)
    event("response.output_text.delta", {{"item_id", "msg_fake"}, {"output_index", 0}, {"content_index", 0},
                                         {"delta", piece}, {"logprobs", json::array{}}});
  if (!with_end) return events;
  event("response.output_text.done", {{"item_id", "msg_fake"}, {"output_index", 0}, {"content_index", 0},
                                      {"text", a.text()}, {"logprobs", json::array{}}});
  event("response.content_part.done",
        {{"item_id", "msg_fake"}, {"output_index", 0}, {"content_index", 0},
         {"part", json::object{{"type", "output_text"}, {"text", a.text()}, {"annotations", json::array{}}}}});
  json::object done = response_object(a, true);
  // The item is copied out of done here, before done itself is moved into the final event below.
  event("response.output_item.done", {{"output_index", 0}, {"item", done["output"].as_array()[0]}});
  // Any status besides "completed" and "incomplete" ends the stream with response.failed, while
  // the object inside still carries the status as given.
  const char* final_type = a.status == "completed" ? "response.completed"
                           : a.status == "incomplete" ? "response.incomplete"
                                                      : "response.failed";
  event(final_type, {{"response", std::move(done)}});
  return events;
}

// Same scheme as responses_stream, but the type goes under "event_type" and the counter becomes an
// id at the end of the object. Two pieces give evt_0 to evt_5: created, start, two deltas, stop,
// completed.
std::vector<std::string> interactions_stream(const ProviderAnswer& a, bool with_end) {
  std::vector<std::string> events;
  int id = 0;
  auto event = [&](const std::string& type, json::object body) {
    json::object o{{"event_type", type}};
    for (auto& member : body) o[member.key()] = std::move(member.value());
    o["event_id"] = "evt_" + std::to_string(id++);
    events.push_back(named_event(type, o));
  };
  event("interaction.created", {{"interaction", interaction_object(a, false, false)}});
  event("step.start", {{"index", 0}, {"step", json::object{{"type", "model_output"}}}});
  for (const auto& piece : a.pieces)
    event("step.delta", {{"index", 0}, {"delta", json::object{{"type", "text"}, {"text", piece}}}});
  if (!with_end) return events;
  event("step.stop", {{"index", 0}});
  // The event name is fixed; a.status shows only inside the interaction object.
  event("interaction.completed", {{"interaction", interaction_object(a, true, false)}});
  return events;
}

}  // namespace

// Joins the pieces with nothing between them: "Hel" and "lo" give "Hello", and no pieces give an
// empty text. Spaces therefore have to be part of the pieces.
std::string ProviderAnswer::text() const {
  std::string all;
  for (const auto& piece : pieces) all += piece;
  return all;
}

// json_text must be a single line, since a raw line break would end the data field early.
// Serialized JSON meets this because line breaks inside strings are escaped.
std::string sse_data(const std::string& json_text) { return "data: " + json_text + "\n\n"; }

std::vector<std::string> stream_events(WireStyle style, const ProviderAnswer& answer) {
  switch (style) {
    case WireStyle::responses: return responses_stream(answer, true);
    case WireStyle::gemini_interactions: return interactions_stream(answer, true);
    // Chat completions leaves the switch for the return below it, so the function ends in a return
    // whatever the value.
    case WireStyle::chat_completions: break;
  }
  return chat_stream(answer, true);
}

std::vector<std::string> stream_events_without_end(WireStyle style, const ProviderAnswer& answer) {
  switch (style) {
    case WireStyle::responses: return responses_stream(answer, false);
    case WireStyle::gemini_interactions: return interactions_stream(answer, false);
    case WireStyle::chat_completions: break;
  }
  return chat_stream(answer, false);
}

std::string whole_body(WireStyle style, const ProviderAnswer& a) {
  switch (style) {
    case WireStyle::responses: return text_of(response_object(a, true));
    case WireStyle::gemini_interactions: return text_of(interaction_object(a, true, true));
    case WireStyle::chat_completions: break;
  }
  json::object body;
  body["id"] = "chatcmpl-fake";
  body["object"] = "chat.completion";
  body["created"] = kCreated;
  body["model"] = a.model;
  json::object message{{"role", "assistant"}, {"content", a.text()}};
  json::object choice{{"index", 0}, {"message", message}, {"finish_reason", a.finish_reason}};
  body["choices"] = json::array{choice};
  body["usage"] = chat_usage(a.usage);
  if (!a.service_tier.empty()) body["service_tier"] = a.service_tier;
  return text_of(body);
}

// The gap comes before each event, the first included: six events with a gap of 50 ms take at
// least 300 ms.
ScriptedAnswer stream_answer(WireStyle style, const ProviderAnswer& answer, std::chrono::milliseconds gap) {
  return sse_answer(stream_events(style, answer), gap);
}

ScriptedAnswer whole_answer(WireStyle style, const ProviderAnswer& answer) {
  return text_answer(200, "application/json", whole_body(style, answer));
}

// The status changes only the HTTP status line; type and code in the body are the same for each
// error.
ScriptedAnswer error_answer(std::uint16_t status, const std::string& message) {
  json::object error{{"message", message}, {"type", "invalid_request_error"}, {"code", nullptr}};
  return text_answer(status, "application/json", text_of(json::object{{"error", error}}));
}

// The other fields do not matter: the server checks this flag before it writes a head, then waits
// for the client to close.
ScriptedAnswer stalled_before_headers() {
  ScriptedAnswer answer;
  answer.stall_before_head = true;
  return answer;
}

ScriptedAnswer stalled_after(std::vector<std::string> pieces) {
  ScriptedAnswer answer = sse_answer(std::move(pieces));
  answer.stall_after_body = true;
  return answer;
}

// The server closes the socket before the last chunk would be written, so a chunked body stays
// visibly unfinished.
ScriptedAnswer cut_off_after(std::vector<std::string> pieces) {
  ScriptedAnswer answer = sse_answer(std::move(pieces));
  answer.cut_after_body = true;
  return answer;
}

ScriptedAnswer sized_stream(std::size_t size, const ProviderAnswer& answer) {
  std::string events;
  for (const auto& e : chat_stream(answer, true)) events += e;
  std::string body;
  // The padding line costs three bytes besides its filler: ": " and the newline. With 1000 bytes
  // of events and a size of 1500, 497 filler bytes make a 500-byte comment. A size too small for
  // events plus 3 leaves the events unpadded, at their own length.
  if (size >= events.size() + 3) {
    std::string comment = ": " + std::string(size - events.size() - 3, 'p') + "\n";
    body = comment + events;
  } else {
    body = events;
  }
  std::vector<std::string> pieces;
  // Cuts by size and not at event borders, so an event can be split over two pieces and the client
  // has to join it again. A body of 150000 bytes becomes pieces of 65536, 65536 and 18928.
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; at < body.size(); at += kPiece) pieces.push_back(body.substr(at, kPiece));
  return sse_answer(std::move(pieces));
}

}  // namespace tolvek::test
