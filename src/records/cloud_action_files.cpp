/*
 * Names the files of cloud actions and passes their records through the JSON codec. Parsing judges
 * the text alone, so a marker's match with its file name is a separate check,
 * `pending_marker_is_consistent`.
 */
#include "records/cloud_action_files.hpp"

namespace tolvek::records {

std::string action_file_name(const base::Uuid& id) { return base::to_string(id) + ".json"; }

bool pending_marker_is_consistent(const PendingNativeAction& marker, std::string_view file_name) {
  constexpr std::string_view extension = ".json";
  // The size test refuses a bare ".json", which leaves no id to parse.
  if (file_name.size() <= extension.size() || !file_name.ends_with(extension)) return false;
  auto named = base::parse_uuid(file_name.substr(0, file_name.size() - extension.size()));
  if (!named || *named != marker.id) return false;
  // A marker without `recovery` passes with or without a session; one with `recovery` but no
  // `session_id` is refused.
  return !marker.recovery || marker.session_id;
}

Result<PendingNativeAction> pending_native_action_parse(std::string_view text) {
  return json::from_text<PendingNativeAction>(text);
}
std::string pending_native_action_to_json(const PendingNativeAction& marker) { return json::to_text(marker); }
Result<VoiceRecovery> voice_recovery_parse(std::string_view text) { return json::from_text<VoiceRecovery>(text); }
std::string voice_recovery_to_json(const VoiceRecovery& recovery) { return json::to_text(recovery); }

Result<LocalResult> local_result_parse(std::string_view text) { return json::from_text<LocalResult>(text); }
Result<SessionRef> session_ref_parse(std::string_view text) { return json::from_text<SessionRef>(text); }
std::string local_result_to_json(const LocalResult& result) { return json::to_text(result, json::Style::indented); }

}  // namespace tolvek::records
