/*
 * Moves project contexts between JSON and records through the field table declared with each
 * record. A context read from text, from a value or for a preset follows the same table, so a
 * change there reaches all three readers.
 */
#include "records/project_context.hpp"

#include "base/local_id.hpp"

namespace tolvek::records {

// Absence is tested before the dereference. The returned view points into `preset_id`, so it must
// not outlive the context or a change to that string.
std::optional<std::string_view> ProjectContext::preset_path_id() const {
  if (!preset_id || !base::is_local_id(*preset_id)) return std::nullopt;
  return std::string_view(*preset_id);
}

ProjectContext project_context_default() { return {}; }

Result<ProjectContext> project_context_parse(std::string_view text) { return json::from_text<ProjectContext>(text); }
Result<ProjectContext> project_context_from_value(const boost::json::value& value) {
  return json::from_value<ProjectContext>(value);
}
Result<ProjectContext> preset_project_context_from_value(const boost::json::value& value) {
  return json::from_value<ProjectContext>(value);
}
std::string project_context_to_json(const ProjectContext& context) {
  return json::to_text(context, json::Style::indented);
}
boost::json::value project_context_to_value(const ProjectContext& context) { return json::to_value(context); }

std::string project_context_status_to_json(const ProjectContextStatus& status) { return json::to_text(status); }

// The writer must already be inside an open object. An empty list still writes the key.
void missing_materials_field_to_json(json::TextWriter& writer, const std::vector<MaterialReference>& missing) {
  writer.key("missingMaterials");
  json::write(writer, missing);
}

}  // namespace tolvek::records
