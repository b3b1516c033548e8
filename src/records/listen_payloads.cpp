/*
 * Turns Listen state into JSON text or values for the workspace. The status goes through its
 * record in the codec, after its time left has been worked out for the moment of sending. The
 * answer payloads are written key by key, so the order of the calls is the order of the keys, and
 * the audio level is joined by hand. One restored answer and a list of them share a writer, which
 * keeps their form the same.
 */
#include "records/listen_payloads.hpp"

#include <charconv>
#include <cmath>

#include "base/rfc3339.hpp"
#include "json/writer.hpp"

namespace tolvek::records {
namespace {

using json::optional_string;

void write_restored(json::TextWriter& w, const RestoredListenAnswer& a) {
  w.begin_object();
  w.key("demoScenarioId");
  optional_string(w, a.demo_scenario_id);
  w.key("owner");
  w.string(base::to_string(a.owner));
  w.key("projectId");
  w.string(a.project_id);
  w.key("sessionId");
  w.string(base::to_string(a.session_id));
  w.key("recognizedText");
  w.string(a.recognized_text);
  w.key("recordingStartedAt");
  w.string(base::format_rfc3339_auto(a.recording_started_at));
  w.key("batch");
  w.value(a.batch);
  w.end_object();
}

}  // namespace

VoiceStatus voice_status_at(VoiceStatus status, std::uint64_t now_ns) {
  // `status` is a copy, so the caller's record keeps its old `remaining_ms`. The value is worked
  // out afresh from the span, not counted down from the last one: a span of 90 s received at
  // 1,000,000,000 ns gives 88,500 ms at 2,500,000,000 ns.
  if (auto& limit = status.listen_limit) limit->remaining_ms = time_left(limit->span, limit->received_at, now_ns).whole_ms();
  return status;
}

std::string voice_status_to_json(const VoiceStatus& status, std::uint64_t now_ns) {
  return json::to_text(voice_status_at(status, now_ns));
}

boost::json::value voice_status_response(const VoiceStatus& status, std::uint64_t now_ns) {
  return json::to_value(voice_status_at(status, now_ns));
}

std::string listen_answer_to_json(const ListenAnswer& a) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("projectId");
  w.string(a.project_id);
  w.key("owner");
  if (a.owner) {
    w.string(base::to_string(*a.owner));
  } else {
    w.null();
  }
  w.key("batch");
  w.value(a.batch);
  w.key("recognizedText");
  w.string(a.recognized_text);
  w.key("sessionId");
  w.string(a.session_id);
  w.key("demoScenarioId");
  optional_string(w, a.demo_scenario_id);
  w.end_object();
  return out;
}

std::string restored_listen_answer_to_json(const RestoredListenAnswer& answer) {
  std::string out;
  json::TextWriter w(out);
  write_restored(w, answer);
  return out;
}

std::string restored_listen_answers_to_json(const std::vector<RestoredListenAnswer>& answers) {
  std::string out;
  json::TextWriter w(out);
  w.begin_array();
  for (const auto& answer : answers) write_restored(w, answer);
  w.end_array();
  return out;
}

std::string answer_progress_to_json(const AnswerProgress& p) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("sessionId");
  w.string(p.session_id);
  w.key("noteTitle");
  w.string(p.note_title);
  w.key("text");
  w.string(p.text);
  w.end_object();
  return out;
}

std::string audio_level_to_json(std::string_view session_id, float level) {
  std::string out = "{\"sessionId\":";
  json::append_string(out, session_id);
  out += ",\"level\":";
  // JSON has no number for infinity or NaN, which `to_chars` would write as text such as `inf`.
  if (std::isfinite(level)) {
    char digits[32];
    // `to_chars` adds no terminator, so the length comes from `end`. The float overload writes
    // 0.1f as 0.1, without the extra digits a widening to double would bring.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, level);  // shortest round trip for float
    out.append(digits, ec == std::errc{} ? end : digits);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace tolvek::records
