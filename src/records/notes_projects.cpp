/*
 * Carries the projects state from a parsed JSON value to structs and back to indented text, and
 * recognises values that still use older key names.
 */
#include "records/notes_projects.hpp"

namespace tolvek::records {

Result<ProjectsState> projects_state_from_value(const boost::json::value& value) {
  return json::from_value<ProjectsState>(value);
}

// Works on the raw value because the aliases read older keys into the same members, leaving no
// trace in ProjectsState. One old key anywhere suffices; a root that is not an object gives false.
bool projects_value_uses_older_names(const boost::json::value& value) {
  const auto* root = value.if_object();
  if (root == nullptr) return false;
  if (root->contains("activeCardByProject")) return true;
  const auto* projects = root->if_contains("projects");
  if (projects == nullptr || !projects->is_array()) return false;
  for (const auto& project : projects->get_array()) {
    if (const auto* object = project.if_object(); object != nullptr && object->contains("cards")) return true;
  }
  return false;
}

void stored_note_write_pretty(json::TextWriter& writer, const StoredNote& note) { json::write(writer, note); }

void stored_project_write_pretty(json::TextWriter& writer, const StoredProject& project) {
  json::write(writer, project);
}

std::string projects_state_to_pretty_text(const ProjectsState& state) {
  return json::to_text(state, json::Style::indented);
}

}  // namespace tolvek::records
