#pragma once
// Project documents, and local document storage: the one write path through which every project or
// preset document reaches the disk (the 1 GiB limit over all stored documents, no symbolic links),
// and the copy of stored documents between contexts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "context/document_validation.hpp"
#include "context/storage_root.hpp"
#include "records/project_context.hpp"

namespace tolvek::context {

inline constexpr std::uint64_t kMaxProjectDocuments = 5;
inline constexpr std::uint64_t kMaxContextDocumentBytes = 26'214'400;
inline constexpr std::uint64_t kLocalStorageLimitBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxCopiedDocumentBytes = 26'214'400;

// The stored file name of a document when it may be joined to its directory: one plain component of
// the form this program writes ("material-" + letters, digits and hyphens + "." + letters and
// digits). Anything else (a "../" name, a path, another form) counts as a missing file.
std::optional<std::string_view> stored_document_name(const records::ProjectMaterial& material);
bool is_stored_document_name(std::string_view name);

// The document's file in `dir`, or none when its stored name is not usable (see above).
std::optional<std::filesystem::path> stored_document_path(const std::filesystem::path& dir,
                                                          const records::ProjectMaterial& material);

// "material-<pid>-<nanoseconds>".
std::string new_project_material_id();

// Checks the count, the name and the total, writes the document's file into `document_dir` and
// appends its entry to the context; the context itself is not saved.
Result<records::ProjectMaterial> add_project_material(const ContextRoot& root, records::ProjectContext& context,
                                                      const std::filesystem::path& document_dir,
                                                      std::string_view file_name, const ValidatedDocument& document);

// Removes the document's entry (when present), saves the project's context, then deletes the file
// (a failure of the deletion is ignored).
Status remove_project_material(const ContextRoot& root, records::ProjectContext& context,
                               std::string_view material_id, const std::filesystem::path& document_dir,
                               std::string_view project_id);

// Missing only when nothing is at the path; links are not followed.
bool material_file_exists(base::FileSystem& fs, const std::filesystem::path& path);

// Writes a new document file inside project-materials or context-preset-materials, under the
// document storage lock and within the 1 GiB limit.
Status write_local_document(const ContextRoot& root, const std::filesystem::path& destination, std::string_view bytes);

// The bytes stored at the path (recursively); a symbolic link anywhere is refused.
Result<std::uint64_t> local_documents_total_size(base::FileSystem& fs, const std::filesystem::path& path);

// Refuses a path whose way down from the data directory passes a symbolic link, or that leaves it.
Status refuse_links_below(const ContextRoot& root, const std::filesystem::path& path);

// Copies a stored document (at most 25 MiB) to a new name through write_local_document.
Status copy_stored_document(const ContextRoot& root, const std::filesystem::path& source,
                            const std::filesystem::path& destination);

}  // namespace tolvek::context
