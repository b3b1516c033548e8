/*
 * Checks cloud action requests and moves action records between JSON and structs. Decoding and
 * checking are separate steps: the request decoders do not call check_action_request, so a caller
 * that relies on its rules has to run it on the decoded request. Snapshots go through the codec,
 * while the two stream events are written key by key, with a leading type key that tells them
 * apart.
 */
#include "records/cloud_action.hpp"

#include "base/text.hpp"

namespace tolvek::records {

// Splits the kinds into the two families of check_action_request. A new kind counts as
// session-based unless it is added here.
bool is_text_based(ActionKind kind) {
  return kind == ActionKind::text || kind == ActionKind::screen || kind == ActionKind::document;
}

Result<ActionKind> action_kind_from_name(std::string_view name) {
  auto kind = json::EnumCodec<ActionKind>::find(name);
  // The error carries the accepted names along with the unknown one.
  if (!kind) return fail(json::unknown_variant(name, json::EnumCodec<ActionKind>::accepted));
  return *kind;
}
std::string_view action_kind_to_string(ActionKind kind) { return json::EnumCodec<ActionKind>::name(kind); }
Status action_kind_parse(json::TextReader& reader, ActionKind& out) { return json::read(reader, out); }

Status check_action_request(const ActionRequest& request) {
  if (is_text_based(request.kind)) {
    // Presence is tested before the text is dereferenced. A text of blanks fails just as a missing
    // one does, and any audio is refused.
    if (!request.text || base::trim_white_space(*request.text).empty() || request.audio) return fail(std::string(kInvalidBody));
    return {};
  }
  // Even an empty text is refused here, since only its presence counts. Audio may be absent, and
  // then the rules below do not apply.
  if (!request.session_id || request.text) return fail(std::string(kInvalidBody));
  if (!request.audio) return {};
  const AudioInput& audio = *request.audio;
  // The range must hold at least one step: after 4 through 5 passes, after 5 through 5 fails.
  // through_seq may equal kMaxAudioSeq.
  if (audio.after_seq >= audio.through_seq || audio.through_seq > kMaxAudioSeq) return fail(std::string(kInvalidBody));
  // Compares two booleans: audio of a live_answer must have a question, and audio of another kind
  // must not.
  if (audio.question.has_value() != (request.kind == ActionKind::live_answer)) return fail(std::string(kInvalidBody));
  if (audio.final && request.kind != ActionKind::question_detection) return fail(std::string(kInvalidBody));
  return {};
}

Result<ActionRequest> action_request_from_value(const boost::json::value& value) {
  return json::from_value<ActionRequest>(value);
}
Result<ActionRequest> action_request_command_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::required_arg<ActionRequest>(command, "request", payload);
}
boost::json::value action_request_to_json(const ActionRequest& request) { return json::to_value(request); }
Result<AudioInput> audio_input_from_value(const boost::json::value& value) {
  return json::from_value<AudioInput>(value);
}
boost::json::value audio_input_to_json(const AudioInput& audio) { return json::to_value(audio); }
Result<QuestionReference> question_reference_from_value(const boost::json::value& value) {
  return json::from_value<QuestionReference>(value);
}
boost::json::value question_reference_to_json(const QuestionReference& question) { return json::to_value(question); }
boost::json::value action_start_error_to_json(const ActionStartError& error) { return json::to_value(error); }

Result<ActionSnapshot> action_snapshot_parse(std::string_view text) { return json::from_text<ActionSnapshot>(text); }
Result<ActionSnapshot> action_snapshot_from_value(const boost::json::value& value) {
  return json::from_value<ActionSnapshot>(value);
}
Result<Cancellation> cancellation_parse(std::string_view text) { return json::from_text<Cancellation>(text); }
boost::json::value action_snapshot_to_json(const ActionSnapshot& snapshot) { return json::to_value(snapshot); }
void action_snapshot_to_json_text(const ActionSnapshot& snapshot, std::string& out) {
  json::append_text(out, snapshot);
}
std::string cloud_action_snapshot_response(const ActionSnapshot& snapshot) {
  std::string out;
  action_snapshot_to_json_text(snapshot, out);
  return out;
}

std::string cloud_action_stream_event_to_json(const ActionDelta& delta) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("type");
  w.string("delta");
  w.key("id");
  w.string(base::to_string(delta.id));
  w.key("text");
  w.string(delta.text);
  w.key("reset");
  w.boolean(delta.reset);
  w.end_object();
  return out;
}

std::string cloud_action_stream_event_to_json(const ActionWaiting& waiting) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  // The word "waiting" appears twice, as the event's type and as the key of the flag, which may be
  // false.
  w.key("type");
  w.string("waiting");
  w.key("id");
  w.string(base::to_string(waiting.id));
  w.key("waiting");
  w.boolean(waiting.waiting);
  w.end_object();
  return out;
}

std::string cloud_action_pending_to_json(const ActionCancelOutcome& outcome) { return json::to_text(outcome); }

}  // namespace tolvek::records

