#pragma once
// projects.json of earlier versions kept notes inside projects; when there is no sessions.json the
// notes become sessions. The file is rewritten in the current form first when it used the older key
// names or needed repair, and stays on disk.

#include "base/result.hpp"
#include "records/notes_projects.hpp"
#include "records/sessions_state.hpp"
#include "records/stored_session.hpp"
#include "store/sessions/sessions_services.hpp"

namespace tolvek::store {

// Drops a first line "# Title" (one to six number signs) that repeats the note's title. True when the
// text changed.
bool strip_title_heading(records::StoredNote& note);
records::StoredSession note_to_session(const records::StoredNote& note, const std::string& project_id);

// The migrated state from projects.json (which must exist).
Result<records::SessionsState> migrate_projects_file(const SessionsServices& services);

}  // namespace tolvek::store
