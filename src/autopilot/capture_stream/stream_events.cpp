/*
 * Reads the answers of three provider API styles, streamed or whole. During a stream,
 * parse_stream_event takes the events in order, collects their text in the caller's state, keeps
 * the document that carries the usage and marks completion. finish_stream_response then joins text
 * and document into the shape of a whole answer. extract_response_text reads that shape, so a
 * change to where one puts the text must be matched in the other.
 */
#include "autopilot/capture_stream/stream_events.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string_view>

#include "json/writer.hpp"

namespace tolvek::autopilot {
namespace {

namespace bj = boost::json;

constexpr std::string_view kFailedOrIncomplete = "Capture generation failed or was incomplete";

// A path that does not resolve gives null instead of throwing, so a missing key and a wrong type
// on the way look the same to callers.
const bj::value* at(const bj::value& root, std::string_view pointer) {
  boost::system::error_code ec;
  return root.find_pointer(pointer, ec);
}

const bj::string* string_at(const bj::value& root, std::string_view pointer) {
  const bj::value* v = at(root, pointer);
  return v ? v->if_string() : nullptr;
}

const bj::value* member(const bj::value& root, std::string_view key) {
  const bj::object* o = root.if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->value();
}

// The second key is tried only when the first is absent. A type that is not a string gives an
// empty name, which matches none of the cases. The view points into the event and must not outlive
// it.
std::string_view event_type(const bj::value& event) {
  const bj::value* type = member(event, "type");
  if (!type) type = member(event, "event_type");
  if (type && type->is_string()) return type->get_string();
  return {};
}

// Returns the same bytes it stores, so the collected text is the join of the pieces handed back
// for forwarding.
std::optional<std::string> append(CaptureStreamState& state, const bj::string& piece) {
  state.text.append(piece.data(), piece.size());
  return std::string(piece.data(), piece.size());
}

bj::value copy_or_null(const bj::value* v) { return v ? *v : bj::value(nullptr); }

}  // namespace

Result<std::optional<std::string>> parse_stream_event(CaptureStreamState& state, ApiStyle style,
                                                      const bj::value& event) {
  const std::string_view type = event_type(event);
  // The presence of the key is enough, whatever its value and in every style.
  if (member(event, "error")) return fail(std::string(kFailedOrIncomplete));
  if (type == "error" || type == "response.failed" || type == "response.incomplete" || type == "interaction.failed")
    return fail(std::string(kFailedOrIncomplete));

  switch (style) {
    case ApiStyle::chat_completions: {
      // A refused finish reason fails before anything of its chunk is kept.
      const bj::string* reason = string_at(event, "/choices/0/finish_reason");
      // A reason such as "length" means the text was cut off, so a partial answer is not taken for
      // a whole one. The null reason on ordinary chunks is not a string and passes.
      if (reason && *reason != "stop")
        return fail("Capture generation stopped: " + std::string(reason->data(), reason->size()));
      // With include_usage the usage comes in a chunk of its own after the finish reason, so
      // completion must not stop the reading. Null usage on other chunks is skipped to keep it
      // from replacing the real one.
      if (const bj::value* usage = member(event, "usage"); usage && !usage->is_null()) state.final_document = event;
      if (reason) state.completed = true;
      if (const bj::string* content = string_at(event, "/choices/0/delta/content")) return append(state, *content);
      return std::optional<std::string>{};
    }
    case ApiStyle::responses: {
      if (type == "response.completed") {
        state.final_document = copy_or_null(member(event, "response"));
        state.completed = true;
        return std::optional<std::string>{};
      }
      if (type == "response.output_text.delta") {
        // A delta that is not a string is passed over without an error.
        if (const bj::value* delta = member(event, "delta"); delta && delta->is_string())
          return append(state, delta->get_string());
      }
      return std::optional<std::string>{};
    }
    case ApiStyle::gemini_interactions: {
      if (type == "step.delta") {
        const bj::string* delta_type = string_at(event, "/delta/type");
        const bj::string* text = string_at(event, "/delta/text");
        // Step deltas of other types also arrive here; they are neither collected nor forwarded.
        if (delta_type && *delta_type == "text" && text) return append(state, *text);
        return std::optional<std::string>{};
      }
      if (type == "interaction.completed") {
        const bj::string* status = string_at(event, "/interaction/status");
        // The event says only that the interaction ended. A missing status, or any but
        // "completed", is an error, so a partial answer is not accepted.
        if (!status || *status != "completed") return fail(std::string("Capture interaction did not complete"));
        state.final_document = copy_or_null(member(event, "interaction"));
        state.completed = true;
      }
      return std::optional<std::string>{};
    }
  }
  return std::optional<std::string>{};
}

Result<std::string> finish_stream_response(CaptureStreamState& state, ApiStyle style) {
  // A connection can close without a read error; without this check the text received up to then
  // would pass as the full answer.
  if (!state.completed) return fail(std::string("Capture response stream ended before completion"));
  bj::object document;
  // The kept document is moved out, so this is called once per stream. When no object was kept,
  // the answer starts from an empty one: the usage is missing but the text still comes through.
  if (bj::object* kept = state.final_document.if_object()) document = std::move(*kept);
  switch (style) {
    case ApiStyle::chat_completions: {
      bj::object message;
      message["content"] = state.text;
      bj::object choice;
      choice["message"] = std::move(message);
      bj::array choices;
      choices.emplace_back(std::move(choice));
      // Replaces the choices of the kept usage chunk, while its usage stays beside them.
      document["choices"] = std::move(choices);
      break;
    }
    // extract_response_text looks at this key first, so the collected deltas win over an output
    // list in the kept response.
    case ApiStyle::responses: document["output_text"] = state.text; break;
    case ApiStyle::gemini_interactions: {
      bj::array content;
      bj::object part;
      part["type"] = "text";
      part["text"] = state.text;
      content.emplace_back(std::move(part));
      bj::object step;
      step["type"] = "model_output";
      step["content"] = std::move(content);
      // One step with one text part is enough, as extract_response_text wants the last
      // model_output step and its first text part.
      bj::array steps;
      steps.emplace_back(std::move(step));
      document["steps"] = std::move(steps);
      break;
    }
  }
  state.final_document = nullptr;
  return tolvek::json::serialize(bj::value(std::move(document)));
}

std::optional<std::string> extract_response_text(const bj::value& document, ApiStyle style) {
  auto text_of = [](const bj::value* v) -> std::optional<std::string> {
    if (v && v->is_string()) return std::string(v->get_string());
    return std::nullopt;
  };
  switch (style) {
    case ApiStyle::chat_completions: return text_of(at(document, "/choices/0/message/content"));
    case ApiStyle::responses: {
      if (auto top = text_of(member(document, "output_text"))) return top;
      const bj::value* output = member(document, "output");
      if (!output || !output->is_array()) return std::nullopt;
      // Items without a content array, such as reasoning, are skipped. The first output_text part
      // decides the result, and later parts are not joined to it.
      for (const bj::value& item : output->get_array()) {
        const bj::value* content = member(item, "content");
        if (!content || !content->is_array()) continue;
        for (const bj::value& part : content->get_array()) {
          const bj::value* type = member(part, "type");
          if (type && type->is_string() && type->get_string() == "output_text") return text_of(member(part, "text"));
        }
      }
      return std::nullopt;
    }
    case ApiStyle::gemini_interactions: {
      const bj::value* steps = member(document, "steps");
      if (!steps || !steps->is_array()) return std::nullopt;
      const bj::array& list = steps->get_array();
      // Walks from the back so that the latest model output wins: with an output, a tool step and
      // a second output, the second is read. Once one is found, earlier steps are not tried, even
      // if it holds no text.
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const bj::value* type = member(*it, "type");
        if (!type || !type->is_string() || type->get_string() != "model_output") continue;
        const bj::value* content = member(*it, "content");
        if (!content || !content->is_array()) return std::nullopt;
        for (const bj::value& part : content->get_array()) {
          const bj::value* part_type = member(part, "type");
          if (part_type && part_type->is_string() && part_type->get_string() == "text") return text_of(member(part, "text"));
        }
        return std::nullopt;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tolvek::autopilot
