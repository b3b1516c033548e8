/*
 * Moves contexts between projects and presets in both directions. Attaching validates the preset
 * and its files, then writes a default context that only refers to the preset and drops the
 * project's own documents. Saving back stages copies of the project's documents, swaps them in for
 * the preset's, saves the presets file and then clears the project's modified flag. Locks are
 * nested in one order, the presets store's first, then context storage, then document storage, and
 * new code has to keep that order to avoid deadlock.
 */
#include "context/preset_apply.hpp"

#include <cerrno>

#include "base/atomic_file.hpp"
#include "context/context_limits.hpp"
#include "context/errors.hpp"
#include "context/local_documents.hpp"
#include "context/preset_materials.hpp"
#include "context/preset_rules.hpp"
#include "context/project_context_files.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ProjectContext;
using records::StoredContextPreset;

namespace {

// Whether a preset document's file is there; links are refused rather than followed.
Status preset_document_readable(base::FileSystem& fs, const stdfs::path& dir, const records::ProjectMaterial& m) {
  auto path = stored_document_path(dir, m);
  auto fail_read = [&](std::string_view why) { return fail("Could not read " + m.file_name + ": " + std::string(why)); };
  // A stored name of an unusable form gets the same "no such file" text as a file that is really
  // missing.
  if (!path) return fail_read(base::os_error_text(ENOENT));
  auto st = fs.stat(*path, false);
  if (!st) return fail_read(st.error().message);
  if (!*st) return fail_read(base::os_error_text(ENOENT));
  if ((*st)->kind == base::FileKind::symlink) return fail_read(errors::kStorageSymlink);
  return {};
}

}  // namespace

Status write_project_context_file(const ContextRoot& root, const stdfs::path& path, const ProjectContext& context) {
  const std::string text = TRY(project_context_file_text(root, path, context));
  // Runs after the text is built and before the file is replaced, as the write would overwrite the
  // original that is to be kept.
  TRY(keep_repaired_context_original(root.files(), path, context));
  return write_presets_file(root.files(), path, text);
}

Result<ProjectContext> apply_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                            std::string_view preset_id, const stdfs::path& context_file,
                                            const stdfs::path& documents_dir) {
  TRY(invalid_preset_id_error(preset_id));
  auto state = TRY(load_context_presets(root.files(), paths));
  const StoredContextPreset* preset = find_preset(state, preset_id);
  if (preset == nullptr) return fail(std::string(errors::kPresetGone));
  TRY(validate_context_limits(preset->context));
  const stdfs::path preset_dir = *preset_materials_dir(paths.materials_dir, preset->id);
  // All documents are checked before anything is written, because attaching removes the project's
  // own files. One missing preset document therefore stops the whole operation with the project
  // unchanged.
  for (const auto& material : preset->context.materials) {
    TRY(preset_document_readable(root.files(), preset_dir, material));
  }

  ProjectContext attached = records::project_context_default();
  attached.preset_id = preset->id;
  attached.preset_modified = false;
  {
    auto storage = lock_context_storage();
    // Must succeed before the documents are removed, or a failed write would leave the old context
    // pointing to deleted files. A failed removal is ignored, since the new context lists none of
    // them.
    TRY(write_project_context_file(root, context_file, attached));
    // The project's own documents go; a directory reached through a link is left alone.
    if (refuse_links_below(root, documents_dir)) {
      auto documents = lock_document_storage();
      (void)base::remove_tree(root.files(), documents_dir);
    }
  }
  // Gives the preset's content, not the nearly empty record just written, so the caller sees what
  // the project now uses.
  return preset_as_project_context(*preset);
}

Result<std::vector<records::ContextPresetSummary>> update_preset_from_context(const ContextRoot& root,
                                                                              const ContextPresetsPaths& paths,
                                                                              std::string_view preset_id,
                                                                              const ProjectContext& context,
                                                                              const stdfs::path& source_dir) {
  auto& fs = root.files();
  TRY(invalid_preset_id_error(preset_id));
  auto state = TRY(load_context_presets(fs, paths));
  StoredContextPreset* preset = find_preset(state, preset_id);
  if (preset == nullptr) return fail(std::string(errors::kPresetGone));
  // The built-in preset is refused before any file is staged.
  if (preset->built_in) return fail(std::string(errors::kDefaultPresetLocked));
  TRY(validate_context_limits(context));
  const stdfs::path target = *preset_materials_dir(paths.materials_dir, preset->id);
  const stdfs::path staging = TRY(preset_material_paths(target, SwapState::staged));
  if (paths.presets_file.parent_path().empty()) return fail(std::string(errors::kInvalidPresetStorage));

  // Copies into a separate directory, so the preset's live documents stay untouched if a copy
  // fails halfway and only the staging directory has to go.
  auto staged = stage_preset_materials(root, context, source_dir, staging);
  if (!staged) {
    (void)base::remove_tree(fs, staging);
    return fail(std::move(staged.error()));
  }
  preset->context = std::move(*staged);
  preset->updated_at = next_updated_at(preset->updated_at);

  // On success this holds the path of the previous documents, or nothing when the preset had none.
  auto backup = restore_preset_materials(fs, staging, target);
  if (!backup) {
    (void)base::remove_tree(fs, staging);
    return fail(std::move(backup.error()));
  }
  // The new documents are already in place here, while the presets file still describes the old
  // ones. If saving fails, the previous copy is put back so that both match again.
  if (auto saved = save_context_presets(fs, paths.presets_file, state); !saved) {
    rename_under_storage_lock(fs, target, *backup);
    return fail(std::move(saved.error()));
  }
  // Dropped only after the save, because until then it is what a rollback needs. A failure is
  // harmless to the result, and backups are not counted toward the storage limit.
  if (*backup) (void)base::remove_tree(fs, **backup);
  return sort_context_presets(state.presets);
}

Result<ProjectContext> save_current_context_to_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                      std::string_view project_id, const stdfs::path& context_file,
                                                      const stdfs::path& documents_dir) {
  auto storage = lock_context_storage();
  // Read again under the lock, so what goes into the preset is the project's stored context and
  // not an older copy held by a caller.
  ProjectContext context = TRY(load_project_context(root, project_id));
  if (!context.preset_id || *context.preset_id == records::kBuiltInPresetId) return context;
  TRY(update_preset_from_context(root, paths, *context.preset_id, context, documents_dir));
  // Cleared only after the preset holds the edits. If the update fails, the project's file still
  // says modified and keeps its own version.
  context.preset_modified = false;
  TRY(write_project_context_file(root, context_file, context));
  // Reset after the write, which needs the context as loaded to decide about keeping a repaired
  // file's original.
  context.repaired = false;
  return context;
}

Result<ProjectContext> apply_preset_to_project(const ContextRoot& root, std::string_view preset_id,
                                               std::string_view project_id) {
  const ContextPresetsPaths paths = context_presets_paths(root);
  // The loaded value is not used; the call makes an unreadable project context fail before
  // anything is replaced.
  TRY(load_project_context(root, project_id));
  const stdfs::path context_file = TRY(project_context_dir(root, project_id));
  const stdfs::path documents_dir = TRY(project_materials_dir(root, project_id));
  return apply_context_preset(root, paths, preset_id, context_file, documents_dir);
}

Result<ProjectContext> save_project_context_to_preset(const ContextRoot& root, std::string_view project_id) {
  const ContextPresetsPaths paths = context_presets_paths(root);
  const stdfs::path context_file = TRY(project_context_dir(root, project_id));
  const stdfs::path documents_dir = TRY(project_materials_dir(root, project_id));
  return save_current_context_to_preset(root, paths, project_id, context_file, documents_dir);
}

}  // namespace tolvek::context
