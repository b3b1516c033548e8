#pragma once
// A project's own context file (project-context/<id>.json) and its documents directory
// (project-materials/<id>): where they are, which identifiers are accepted, loading with the default
// for a missing file and repair of a damaged one, saving (keeping a repaired file's original first),
// the context-storage lock, the fingerprint capture analysis keys its prepared work by, and the
// resolution of the language "auto".

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "context/storage_root.hpp"
#include "records/project_context.hpp"

namespace tolvek::context {

Status validate_project_id(std::string_view project_id);

// The paths also check the identifier, so that no caller can join an unchecked one.
Result<std::filesystem::path> project_context_dir(const ContextRoot& root, std::string_view project_id);
Result<std::filesystem::path> project_materials_dir(const ContextRoot& root, std::string_view project_id);

// Serialises the load, change and save of project context files and the matching changes of
// project documents. Order: presets store lock, this lock, document storage lock.
std::unique_lock<std::mutex> lock_context_storage();

// The default context for a missing file; a file that is no JSON object is moved aside (and the
// default given); one that is JSON but not a valid context is repaired member by member, with
// `repaired` set. Never writes the file.
Result<records::ProjectContext> load_project_context(const ContextRoot& root, std::string_view project_id);

// The member of a project context file that names the account which wrote the file first. It is the
// file's, not the record's: a preset's context holds none, and no copy of a context carries it over.
inline constexpr const char* kContextWriterKey = "ownerUserId";

// The account the project's context file records as its first writer: none without a file, for a
// file written before writers were recorded (or no JSON object), and for an identifier that names
// no project.
Result<std::optional<std::string>> project_context_writer(const ContextRoot& root, std::string_view project_id);

// The names of the project context files (regular "<id>.json" files; the id is not checked), by
// their ids. A folder that cannot be listed is an error, a missing one lists none.
Result<std::vector<std::string>> project_context_file_ids(const ContextRoot& root);

// The projects whose context file records `owner` as its first writer, in any spelling of the UUID.
// A file that cannot be read is passed over; a folder that cannot be listed is an error, a missing
// one lists none.
Result<std::vector<std::string>> projects_written_by(const ContextRoot& root, const base::Uuid& owner);

// The text the context file at `path` is written with: the record in its file form, and the writer
// the file records already, or, when there is no file yet, the signed-in account.
Result<std::string> project_context_file_text(const ContextRoot& root, const std::filesystem::path& path,
                                              const records::ProjectContext& context);

// Writes the whole file atomically, keeping a repaired file's original as a "backup" sibling first.
Status save_project_context(const ContextRoot& root, std::string_view project_id,
                            const records::ProjectContext& context);

// When the context was repaired at load and its file still exists, copies the file to a "backup"
// sibling; otherwise does nothing.
Status keep_repaired_context_original(base::FileSystem& fs, const std::filesystem::path& path,
                                      const records::ProjectContext& context);

// Repairs a JSON object that does not read as a context: every member that reads keeps its value,
// documents are kept one by one. Gives the context (with `repaired` set) and the notes of what was
// dropped.
struct RepairedContext {
  records::ProjectContext context;
  std::vector<std::string> notes;
};
RepairedContext repair_project_context(const boost::json::object& file_object);

// SipHash-1-3 (zero key) over the fields that shape an answer.
std::uint64_t project_context_fingerprint(const records::ProjectContext& context);

// "auto" becomes the first of the user's preferred languages, or "en" without any; everything else
// stays as it is.
std::string resolve_context_language(std::string_view language);
std::string resolve_context_language(std::string_view language, const std::vector<std::string>& user_languages);

}  // namespace tolvek::context
