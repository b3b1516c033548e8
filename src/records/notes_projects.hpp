#pragma once
// projects.json: the projects, each with its notes, the active project and the active note of each
// project. Read from a parsed value; written indented. Older key names (`cards`,
// `activeCardByProject`) are read and never written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct StoredNote {
  std::vector<std::uint64_t> capture_session_starts;
  std::vector<std::string> capture_session_timestamps;
  std::string id;
  bool read_only = false;
  std::string title;
  std::string text;
  std::string updated_at;

  friend bool operator==(const StoredNote&, const StoredNote&) = default;
};

struct StoredProject {
  std::string id;
  std::string name;
  std::vector<StoredNote> notes;
  std::string updated_at;

  friend bool operator==(const StoredProject&, const StoredProject&) = default;
};

struct ProjectsState {
  // Written sorted by project id, so the file does not reorder itself between writes.
  std::map<std::string, std::string> active_note_by_project;
  std::optional<std::string> active_project_id;
  std::vector<StoredProject> projects;
  std::vector<std::string> seeded_project_ids;

  friend bool operator==(const ProjectsState&, const ProjectsState&) = default;
};

constexpr auto json_record(std::type_identity<StoredNote>) {
  namespace j = tolvek::json;
  using N = StoredNote;
  return j::record<N>("StoredNote", j::defaulted("captureSessionStarts", &N::capture_session_starts),
                      j::defaulted("captureSessionTimestamps", &N::capture_session_timestamps),
                      j::required("id", &N::id), j::defaulted("readOnly", &N::read_only),
                      j::required("title", &N::title), j::required("text", &N::text),
                      j::required("updatedAt", &N::updated_at));
}

constexpr auto json_record(std::type_identity<StoredProject>) {
  namespace j = tolvek::json;
  using P = StoredProject;
  return j::record<P>("StoredProject", j::required("id", &P::id), j::required("name", &P::name),
                      j::required("notes", &P::notes).alias("cards"), j::required("updatedAt", &P::updated_at));
}

// `activeProjectId` may be absent from the object but not from the array form.
constexpr auto json_record(std::type_identity<ProjectsState>) {
  namespace j = tolvek::json;
  using S = ProjectsState;
  return j::record<S>("ProjectsState",
                      j::required("activeNoteByProject", &S::active_note_by_project).alias("activeCardByProject"),
                      j::optional("activeProjectId", &S::active_project_id), j::required("projects", &S::projects),
                      j::defaulted("seededProjectIds", &S::seeded_project_ids));
}

Result<ProjectsState> projects_state_from_value(const boost::json::value& value);
// Whether the value uses an older key name (`activeCardByProject` at the root, `cards` in a
// project), so that the store rewrites the file with the current names.
bool projects_value_uses_older_names(const boost::json::value& value);

// Indented text into an enclosing writer (its depth), and the whole file text.
void stored_note_write_pretty(json::TextWriter& writer, const StoredNote& note);
void stored_project_write_pretty(json::TextWriter& writer, const StoredProject& project);
std::string projects_state_to_pretty_text(const ProjectsState& state);

}  // namespace tolvek::records
