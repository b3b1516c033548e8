/*
 * Reads projects.json, repairs its notes in memory, writes the file back if anything had to
 * change, and only then flattens the notes into a sessions state. A failed read, parse or rewrite
 * ends the migration with an error and no state. Sessions come out project by project, in the
 * order of the file.
 */
#include "store/sessions/projects_migration.hpp"

#include <boost/json.hpp>

#include "base/text.hpp"
#include "json/value_reader.hpp"
#include "store/atomic_writer.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

bool strip_title_heading(records::StoredNote& note) {
  std::string_view text = note.text;
  std::size_t feed = text.find('\n');
  std::string_view first = feed == std::string_view::npos ? text : text.substr(0, feed);
  std::string_view rest = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
  std::string_view h = base::trim_white_space(first);
  if (h.empty()) return false;
  std::size_t hashes = 0;
  while (hashes < h.size() && h[hashes] == '#') ++hashes;
  // "Plan" has no number sign and "####### Plan" has seven, so neither is a heading here; "#Plan"
  // counts, since no space is asked for.
  if (hashes < 1 || hashes > 6) return false;
  std::string_view heading = base::trim_white_space(h.substr(hashes));
  // Both sides are trimmed. With the title "Plan", the text "# Plan\n\nBuy milk" becomes "Buy
  // milk", because the blank lines after the heading go too.
  if (heading != base::trim_white_space(note.title)) return false;
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  // An own copy: rest is a view into note.text, which is overwritten below.
  std::string next(rest);
  bool changed = next != note.text;
  note.text = std::move(next);
  return changed;
}

records::StoredSession note_to_session(const records::StoredNote& note, const std::string& project_id) {
  records::StoredSession s;
  s.id = note.id;
  s.title = note.title;
  s.text = note.text;
  s.updated_at = note.updated_at;
  s.created_at = note.updated_at;
  s.read_only = note.read_only;
  s.capture_session_starts = note.capture_session_starts;
  s.capture_session_timestamps = note.capture_session_timestamps;
  s.context_id = project_id;
  return s;
}

Result<records::SessionsState> migrate_projects_file(const SessionsServices& services) {
  const auto path = TRY(projects_file_path(services));
  auto text = base::read_text_file(*services.fs, path);
  if (!text) return fail(text.error().message);
  auto value = TRY(json::parse(*text));
  // Asked of the raw value, before it is turned into records.
  const bool older = records::projects_value_uses_older_names(value);
  auto projects = TRY(records::projects_state_from_value(value));
  bool changed = false;
  for (auto& project : projects.projects) {
    for (auto& note : project.notes) {
      if (strip_title_heading(note)) changed = true;
      if (note.capture_session_timestamps.size() < note.capture_session_starts.size()) {
        // With three starts and one timestamp the list grows to three: the second gets a default
        // value and the last the note's update time.
        note.capture_session_timestamps.resize(note.capture_session_starts.size());
        note.capture_session_timestamps.back() = note.updated_at;
        changed = true;
      }
    }
  }
  if (older || changed) {
    if (!path.has_parent_path()) return fail(std::string(kProjectsPathNoParent));
    TRY(create_directories_durably(*services.fs, path.parent_path()));
    TRY(write_file_atomically(*services.fs, path, records::projects_state_to_pretty_text(projects)));
  }
  std::optional<std::string> active_note;
  if (projects.active_project_id) {
    auto it = projects.active_note_by_project.find(*projects.active_project_id);
    if (it != projects.active_note_by_project.end()) active_note = it->second;
  }
  records::SessionsState state;
  for (const auto& project : projects.projects) {
    for (const auto& note : project.notes) state.sessions.push_back(note_to_session(note, project.id));
  }
  // The note remembered for the active project wins; otherwise the first session is active, and
  // with no sessions the field stays unset.
  if (active_note) state.active_session_id = active_note;
  else if (!state.sessions.empty()) state.active_session_id = state.sessions.front().id;
  state.analysis_backfill_version = 0;
  state.order_initialized = false;
  return state;
}

}  // namespace tolvek::store
