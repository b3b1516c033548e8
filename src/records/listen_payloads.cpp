#include "records/listen_payloads.hpp"

#include <charconv>
#include <cmath>

#include "base/rfc3339.hpp"
#include "json/writer.hpp"

namespace tolvek::records {
namespace {

using json::optional_string;

template <class Out>
void write_status(Out& w, const VoiceStatus& s, std::uint64_t now_ns) {
  w.begin_object();
  w.key("active");
  w.boolean(s.active);
  w.key("aiConfigured");
  w.boolean(s.ai_configured);
  w.key("cloudConfigured");
  w.boolean(s.cloud_configured);
  w.key("error");
  optional_string(w, s.error);
  w.key("stopReason");
  optional_string(w, s.stop_reason);
  w.key("warning");
  optional_string(w, s.warning);
  w.key("listenLimit");
  if (s.listen_limit) {
    w.begin_object();
    w.key("minutes");
    w.u64(s.listen_limit->minutes);
    w.key("remainingMs");
    w.u64(time_left(s.listen_limit->span, s.listen_limit->received_at, now_ns).whole_ms());
    w.end_object();
  } else {
    w.null();
  }
  w.key("phase");
  w.string(s.phase);
  w.key("sessionId");
  optional_string(w, s.session_id);
  w.key("transcript");
  w.string(s.transcript);
  w.key("transcriptionBackend");
  w.string(s.transcription_backend);
  w.key("transcriptionConfigured");
  w.boolean(s.transcription_configured);
  w.key("demoScenarioId");
  optional_string(w, s.demo_scenario_id);
  w.end_object();
}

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

std::string voice_status_to_json(const VoiceStatus& status, std::uint64_t now_ns) {
  std::string out;
  json::TextWriter w(out);
  write_status(w, status, now_ns);
  return out;
}

boost::json::value voice_status_response(const VoiceStatus& status, std::uint64_t now_ns) {
  json::ValueBuilder builder;
  write_status(builder, status, now_ns);
  return builder.release();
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
  if (std::isfinite(level)) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, level);  // shortest round trip for float
    out.append(digits, ec == std::errc{} ? end : digits);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace tolvek::records
