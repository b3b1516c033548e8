/*
 * Supplies the profile's default model and effort, guards the local file name of a material, and
 * reads and writes profiles through the codec.
 */
#include "records/autopilot_profile.hpp"

#include "records/project_material.hpp"

namespace tolvek::records {

std::string default_ai_model_id() { return "qwen/qwen3.6-27b"; }
std::string default_reasoning_effort() { return "minimal"; }

std::optional<std::string_view> AutopilotMaterial::local_file_name() const {
  // Checks the name on reading too, so an unsuitable stored one counts as absent. The view points
  // into this object and ends with it or with the next change of name.
  if (!is_local_file_name(local_file_name_)) return std::nullopt;
  return std::string_view(local_file_name_);
}

bool AutopilotMaterial::set_local_file_name(std::string name) {
  // A refused name leaves the earlier one in place.
  if (!is_local_file_name(name)) return false;
  local_file_name_ = std::move(name);
  return true;
}

Result<AutopilotProfile> autopilot_profile_parse(std::string_view text) {
  return json::from_text<AutopilotProfile>(text);
}
Status autopilot_material_parse(json::TextReader& reader, AutopilotMaterial& out) { return json::read(reader, out); }
std::string autopilot_profile_to_json_pretty(const AutopilotProfile& profile) {
  return json::to_text(profile, json::Style::indented);
}
void autopilot_material_to_json_pretty(json::TextWriter& writer, const AutopilotMaterial& material) {
  json::write(writer, material);
}

}  // namespace tolvek::records
