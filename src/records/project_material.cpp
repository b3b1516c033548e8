/*
 * Guards the stored copy's name and converts materials to and from JSON. Reading fills the private
 * name directly through the field table, without the setter's check, so the getter tests it again
 * each time. The narrower forms are built by copying fields and leave that name out.
 */
#include "records/project_material.hpp"

#include "base/local_id.hpp"
#include "base/path_name.hpp"

namespace tolvek::records {

// The limit counts bytes, not characters: 255 passes, while 128 two-byte letters make 256 and are
// refused.
bool is_local_file_name(std::string_view name) {
  return name.size() <= kMaxLocalFileNameBytes && base::is_plain_name(name);
}

std::optional<std::string_view> ProjectMaterial::local_file_name() const {
  if (!is_local_file_name(local_file_name_)) return std::nullopt;
  return std::string_view(local_file_name_);
}

// The check runs before the move, so a refused name leaves the old one in place.
bool ProjectMaterial::set_local_file_name(std::string name) {
  if (!is_local_file_name(name)) return false;
  local_file_name_ = std::move(name);
  return true;
}

// The view points into `id` and is valid only while that string is unchanged.
std::optional<std::string_view> ProjectMaterial::path_id() const {
  if (!base::is_local_id(id)) return std::nullopt;
  return std::string_view(id);
}

ProjectMaterialSummary project_material_summary(const ProjectMaterial& material) {
  // The values are matched to the summary's members by position, so reordering the three strings
  // there would still compile but mix them up.
  return {material.id, material.file_name, material.mime_type, material.size_bytes};
}
MaterialReference material_reference(const ProjectMaterial& material) { return {material.id, material.file_name}; }

Status project_material_parse(json::TextReader& reader, ProjectMaterial& out) { return json::read(reader, out); }
Result<ProjectMaterial> project_material_from_value(const boost::json::value& value) {
  return json::from_value<ProjectMaterial>(value);
}
boost::json::value project_material_to_value(const ProjectMaterial& material) { return json::to_value(material); }
void project_material_to_json_pretty(json::TextWriter& writer, const ProjectMaterial& material) {
  json::write(writer, material);
}
std::string project_material_summary_to_json(const ProjectMaterialSummary& summary) {
  return json::to_text(summary);
}
std::string material_reference_to_json(const MaterialReference& reference) { return json::to_text(reference); }
std::string autopilot_material_summary_to_json(const AutopilotMaterialSummary& summary) {
  return json::to_text(summary);
}

}  // namespace tolvek::records
