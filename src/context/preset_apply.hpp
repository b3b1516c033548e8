#pragma once
// Attaching a preset to a project, and saving a project's edited copy of its preset's context back
// into the preset (replacing the preset's context and documents).

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "context/presets_store.hpp"
#include "context/storage_root.hpp"
#include "records/context_presets.hpp"

namespace tolvek::context {

// Writes a project context file at the given path (keeping a repaired file's original first), with
// the writer it records (see project_context_file_text).
Status write_project_context_file(const ContextRoot& root, const std::filesystem::path& path,
                                  const records::ProjectContext& context);

// The caller holds the presets store's lock. Checks the preset, its limits and its document files,
// then (under the context-storage lock) makes the project's own context the default attached to the
// preset and removes the project's own documents. Gives the preset's context as the project's.
Result<records::ProjectContext> apply_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                     std::string_view preset_id,
                                                     const std::filesystem::path& context_file,
                                                     const std::filesystem::path& documents_dir);

// Replaces a preset's context and documents with `context` and copies of the documents in
// `source_dir`: staged, swapped into place, saved, and rolled back when the save fails. Gives the
// preset list in listing order.
Result<std::vector<records::ContextPresetSummary>> update_preset_from_context(
    const ContextRoot& root, const ContextPresetsPaths& paths, std::string_view preset_id,
    const records::ProjectContext& context, const std::filesystem::path& source_dir);

// The caller holds the presets store's lock; this takes the context-storage lock. A project without
// a preset, or attached to the built-in one, is answered unchanged and nothing is written.
Result<records::ProjectContext> save_current_context_to_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                               std::string_view project_id,
                                                               const std::filesystem::path& context_file,
                                                               const std::filesystem::path& documents_dir);

// The command bodies of attaching and saving, with the paths of the project resolved here. The
// caller holds the presets store's lock.
Result<records::ProjectContext> apply_preset_to_project(const ContextRoot& root, std::string_view preset_id,
                                                        std::string_view project_id);
Result<records::ProjectContext> save_project_context_to_preset(const ContextRoot& root, std::string_view project_id);

}  // namespace tolvek::context
