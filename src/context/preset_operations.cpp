/*
 * Keeps the catalogue of context presets by loading the whole state, changing it in memory and
 * saving it back as one file. No lock is held here across load and save, so the caller must hold
 * one, or the later of two saves would drop the other's change. New presets and both kinds of
 * duplicate go through insert_context_preset, and single field changes through edit_preset.
 * Documents are put in place before the save and old ones deleted after it, so a failed save can
 * be undone. Catalogue calls return the sorted list, edits the context of the preset.
 */
#include "context/preset_operations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "context/context_limits.hpp"
#include "context/errors.hpp"
#include "context/job_preparation.hpp"
#include "context/local_documents.hpp"
#include "context/preset_materials.hpp"
#include "context/preset_rules.hpp"
#include "context/storage_helpers.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ContextPresetsState;
using records::ProjectContext;
using records::StoredContextPreset;

namespace {

// Loads, finds the editable preset, lets `change` edit it (answering whether it changed anything),
// and saves with a new change time only after a change.
template <typename Change>
Result<ProjectContext> edit_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                   std::string_view preset_id, Change change) {
  auto state = TRY(load_context_presets(root.files(), paths));
  const std::size_t at = TRY(find_editable_preset(state, preset_id));
  StoredContextPreset& preset = state.presets[at];
  // An error from `change` returns here, before the save. Whatever it did to `preset` is lost with
  // the local state, and the file stays as it was.
  const bool changed = TRY(change(preset));
  if (changed) {
    // The new time is worked out from the old one, so the stored value must be passed in, not
    // replaced first.
    preset.updated_at = next_updated_at(preset.updated_at);
    TRY(save_context_presets(root.files(), paths.presets_file, state));
  }
  return preset_as_project_context(preset);
}

}  // namespace

// Gives back the trimmed name, which is the one callers must store: "  Team  " becomes "Team", and
// white space alone counts as missing. The limit counts Unicode scalars and not bytes, so "é"
// written as one scalar counts once although it takes two bytes in UTF-8.
Result<std::string> validate_preset_name(std::string_view name) {
  const std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return fail(std::string(errors::kPresetNameRequired));
  if (base::count_scalars(trimmed) > kMaxPresetNameChars) return fail(std::string(errors::kPresetNameTooLong));
  return std::string(trimmed);
}

// Succeeds when the name is free. Case is ignored, so "Draft" and "draft" clash, and built-in
// presets count too. `except_id` leaves out the preset being renamed, which lets it change only
// the case of its own name. White space is not trimmed here; callers pass a validated name.
Status preset_name_taken_error(const std::vector<StoredContextPreset>& presets, std::string_view name,
                               std::optional<std::string_view> except_id) {
  const std::string wanted = base::to_lower(name);
  for (const auto& p : presets) {
    if (except_id && p.id == *except_id) continue;
    if (base::to_lower(p.name) == wanted) return fail(std::string(errors::kPresetNameTaken));
  }
  return {};
}

// Tries "Draft copy", then "Draft copy 2", "Draft copy 3" and so on until one is free. The preset
// list is finite and each number gives a different ending, so the search comes to an end.
std::string unique_preset_name(const std::vector<StoredContextPreset>& presets, std::string_view base_name) {
  for (std::uint64_t n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string(" copy") : fmt::format(" copy {}", n);
    // The base name is cut, never the suffix, so the number survives in long names. The suffix is
    // plain ASCII, so its byte size equals its count of characters: " copy" takes 5 and " copy 2"
    // takes 7 from the limit.
    const std::size_t room = kMaxPresetNameChars > suffix.size() ? kMaxPresetNameChars - suffix.size() : 0;
    // The cut can end on a space: "Team plan" cut to "Team " is trimmed to "Team", giving "Team
    // copy" with a single space.
    const std::string_view stem = base::trim_white_space_end(base::truncate_scalars(base_name, room));
    std::string candidate = std::string(stem) + suffix;
    // A successful status means the name is not taken, so success ends the loop.
    if (preset_name_taken_error(presets, candidate)) return candidate;
  }
}

// Gives an index into state.presets, valid as long as the list is not reordered or resized. A
// malformed identifier, a built-in preset and an absent one each fail with their own error, and
// the form is checked before the search.
Result<std::size_t> find_editable_preset(const ContextPresetsState& state, std::string_view preset_id) {
  TRY(invalid_preset_id_error(preset_id));
  for (std::size_t i = 0; i < state.presets.size(); ++i) {
    if (state.presets[i].id != preset_id) continue;
    if (state.presets[i].built_in) return fail(std::string(errors::kDefaultPresetLocked));
    return i;
  }
  return fail(std::string(errors::kPresetGone));
}

// Not purely a read: loading also repairs document directories left in the middle of a swap, so
// listing needs the same lock as the edits.
Result<PresetList> list_context_presets(const ContextRoot& root, const ContextPresetsPaths& paths) {
  const auto state = TRY(load_context_presets(root.files(), paths));
  return sort_context_presets(state.presets);
}

// The one way a preset enters the catalogue. Name and paths are checked first, then the documents
// are staged, swapped into place, and only then is the list saved. Up to the swap a failure leaves
// the live directories alone; after it, a failed save is rolled back.
Result<PresetList> insert_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                         const ProjectContext& context, const stdfs::path& source_dir,
                                         std::string_view name) {
  auto& fs = root.files();
  const std::string trimmed = TRY(validate_preset_name(name));
  auto state = TRY(load_context_presets(fs, paths));
  TRY(preset_name_taken_error(state.presets, trimmed));
  const std::string id = new_storage_token(kPresetTokenKind);
  TRY(invalid_preset_id_error(id));
  // The dereference relies on the identifier having just passed its check; keep the two together.
  const stdfs::path target = *preset_materials_dir(paths.materials_dir, id);
  const stdfs::path staging = TRY(preset_material_paths(target, SwapState::staged));
  // Tested before the copying starts, so a storage path that cannot be used leaves no staging
  // directory to clean up.
  if (paths.presets_file.parent_path().empty()) return fail(std::string(errors::kInvalidPresetStorage));

  // Not wrapped in TRY, because a failed copy can leave a partly filled staging directory, which
  // stage_preset_materials leaves for its caller to remove.
  auto staged = stage_preset_materials(root, context, source_dir, staging);
  if (!staged) {
    auto documents = lock_document_storage();
    (void)base::remove_tree(fs, staging);
    return fail(std::move(staged.error()));
  }
  StoredContextPreset preset;
  preset.id = id;
  preset.name = trimmed;
  preset.built_in = false;
  preset.context = std::move(*staged);
  preset.created_at = now_unix_millis_text();
  preset.updated_at = preset.created_at;
  state.presets.push_back(std::move(preset));

  // A staging directory left behind by a failed swap is cleared by the next load.
  const auto backup = TRY(restore_preset_materials(fs, staging, target));
  // The list in the file does not have the new preset, so its directory is taken away again and a
  // backup, if there was one, goes back.
  if (auto saved = save_context_presets(fs, paths.presets_file, state); !saved) {
    rename_under_storage_lock(fs, target, backup);
    return fail(std::move(saved.error()));
  }
  if (backup) (void)base::remove_tree(fs, *backup);
  return sort_context_presets(state.presets);
}

Result<PresetList> create_empty_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                       std::string_view name) {
  // The empty source path is never opened as long as the default context lists no documents, since
  // staging reads the source only once per material.
  return insert_context_preset(root, paths, records::project_context_default(), stdfs::path(), name);
}

Result<PresetList> duplicate_preset_from_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                std::string_view preset_id) {
  TRY(invalid_preset_id_error(preset_id));
  auto state = TRY(load_context_presets(root.files(), paths));
  // Looked up without the built-in check, so a built-in preset can be duplicated; the copy is
  // stored with built_in false and can be edited.
  const StoredContextPreset* source = find_preset(state, preset_id);
  if (source == nullptr) return fail(std::string(errors::kPresetGone));
  // The name is chosen against this load, while insert_context_preset loads again and repeats the
  // check. The two agree as long as the caller's lock keeps other saves out in between.
  const std::string name = unique_preset_name(state.presets, source->name);
  return insert_context_preset(root, paths, source->context, *preset_materials_dir(paths.materials_dir, source->id),
                               name);
}

Result<PresetList> duplicate_preset_from_project(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                 std::string_view preset_id, const ProjectContext& context,
                                                 const stdfs::path& source_dir) {
  TRY(invalid_preset_id_error(preset_id));
  TRY(validate_context_limits(context));
  auto state = TRY(load_context_presets(root.files(), paths));
  // Only the name of this preset is used; fields and documents come from `context` and
  // `source_dir`. The preset must still exist, built-in or not.
  const StoredContextPreset* named_after = find_preset(state, preset_id);
  if (named_after == nullptr) return fail(std::string(errors::kPresetGone));
  const std::string name = unique_preset_name(state.presets, named_after->name);
  return insert_context_preset(root, paths, context, source_dir, name);
}

Result<PresetList> rename_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                         std::string_view preset_id, std::string_view name) {
  TRY(invalid_preset_id_error(preset_id));
  const std::string trimmed = TRY(validate_preset_name(name));
  auto state = TRY(load_context_presets(root.files(), paths));
  StoredContextPreset* preset = find_preset(state, preset_id);
  if (preset == nullptr) return fail(std::string(errors::kPresetGone));
  if (preset->built_in) return fail(std::string(errors::kDefaultPresetLocked));
  TRY(preset_name_taken_error(state.presets, trimmed, preset->id));
  preset->name = trimmed;
  // Unlike edit_preset there is no test for an unchanged name: renaming a preset to its present
  // name still saves and moves its change time.
  preset->updated_at = next_updated_at(preset->updated_at);
  TRY(save_context_presets(root.files(), paths.presets_file, state));
  return sort_context_presets(state.presets);
}

Result<PresetList> delete_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                         std::string_view preset_id) {
  auto& fs = root.files();
  TRY(invalid_preset_id_error(preset_id));
  auto state = TRY(load_context_presets(fs, paths));
  StoredContextPreset* preset = find_preset(state, preset_id);
  if (preset == nullptr) return fail(std::string(errors::kPresetGone));
  if (preset->built_in) return fail(std::string(errors::kDefaultPresetLocked));
  const stdfs::path dir = *preset_materials_dir(paths.materials_dir, preset->id);
  // Matches by address, which works because erase_if tests each element before it is moved.
  // Afterwards `preset` no longer points at the deleted preset, so the directory is worked out
  // above.
  std::erase_if(state.presets, [&](const StoredContextPreset& p) { return &p == preset; });

  std::optional<stdfs::path> moved;
  // A preset without a directory skips the move; `moved` stays empty and the later steps that
  // depend on it do nothing.
  if (TRY(base::to_result(fs.stat(dir, true)))) {
    // Set aside instead of deleted, so both outcomes of a crash can be settled. Before the save
    // the file still lists the preset, and the next load can put this copy back; after the save no
    // preset has the name, and the next load removes it.
    const stdfs::path aside = TRY(preset_material_paths(dir, SwapState::deleted));
    auto documents = lock_document_storage();
    TRY(base::to_result(rename_no_replace(fs, dir, aside)));
    moved = aside;
  }
  if (auto saved = save_context_presets(fs, paths.presets_file, state); !saved) {
    // The preset is still in the saved file, so its documents go back to the live place. The first
    // error is the one reported.
    if (moved) {
      auto documents = lock_document_storage();
      (void)rename_no_replace(fs, *moved, dir);
    }
    return fail(std::move(saved.error()));
  }
  // The deletion is final once the file is saved, so a failed removal is not reported; the next
  // load finds the entry and removes it.
  if (moved) {
    auto documents = lock_document_storage();
    (void)base::remove_tree(fs, *moved);
  }
  return sort_context_presets(state.presets);
}

Result<ProjectContext> set_preset_mode(const ContextRoot& root, const ContextPresetsPaths& paths,
                                       std::string_view preset_id, records::ContextMode mode) {
  return edit_preset(root, paths, preset_id, [&](StoredContextPreset& p) -> Result<bool> {
    // Answering false makes edit_preset skip the save and leave the change time alone.
    if (p.context.mode == mode) return false;
    p.context.mode = mode;
    return true;
  });
}

Result<ProjectContext> set_preset_response_length(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                  std::string_view preset_id, records::ResponseLength length) {
  return edit_preset(root, paths, preset_id, [&](StoredContextPreset& p) -> Result<bool> {
    if (p.context.response_length == length) return false;
    p.context.response_length = length;
    return true;
  });
}

// Accepts "auto" or two lowercase ASCII letters: "de" passes, while "DE", "deu" and an empty text
// do not. The size is compared first, so the letters are read only when both exist.
bool is_supported_context_language(std::string_view language) {
  if (language == "auto") return true;
  return language.size() == 2 && language[0] >= 'a' && language[0] <= 'z' && language[1] >= 'a' && language[1] <= 'z';
}

// Counts Unicode scalars, not bytes; a text of exactly the maximum length passes.
Status check_instructions_length(std::string_view instructions) {
  if (base::count_scalars(instructions) > records::kMaxInstructionsChars) {
    return fail(std::string(errors::kInstructionsTooLong));
  }
  return {};
}

Result<ProjectContext> set_preset_language(const ContextRoot& root, const ContextPresetsPaths& paths,
                                           std::string_view preset_id, std::string_view language) {
  if (!is_supported_context_language(language)) return fail(std::string(errors::kUnsupportedLanguage));
  return edit_preset(root, paths, preset_id, [&](StoredContextPreset& p) -> Result<bool> {
    if (p.context.language == language) return false;
    p.context.language = std::string(language);
    return true;
  });
}

Result<ProjectContext> set_preset_instructions(const ContextRoot& root, const ContextPresetsPaths& paths,
                                               std::string_view preset_id, std::string_view instructions) {
  // The length is checked before trimming, so surrounding white space counts towards the limit
  // although it is not stored.
  TRY(check_instructions_length(instructions));
  // A view into the caller's text. That is enough because edit_preset runs the lambda before it
  // returns, and the lambda stores its own copy.
  const std::string_view trimmed = base::trim_white_space(instructions);
  return edit_preset(root, paths, preset_id, [&](StoredContextPreset& p) -> Result<bool> {
    // Compared after trimming, so a text that differs from the stored one only by outer white
    // space is no change.
    if (p.context.custom_instructions == trimmed) return false;
    p.context.custom_instructions = std::string(trimmed);
    return true;
  });
}

Result<ProjectContext> set_preset_job(const ContextRoot& root, const ContextPresetsPaths& paths,
                                      std::string_view preset_id, const records::JobContext& job) {
  TRY(check_job_limits(job));
  return edit_preset(root, paths, preset_id, [&](StoredContextPreset& p) -> Result<bool> {
    // Only the link and the description decide whether the job changed; a different prepared part
    // alone saves nothing.
    if (p.context.job.link == job.link && p.context.job.description == job.description) return false;
    // The caller's prepared part is never taken: the stored one is offered for reuse instead.
    records::JobContext incoming = job;
    incoming.prepared = p.context.job.prepared;
    // A failure here leaves through edit_preset before its save, so the stored job stays as it
    // was.
    TRY(prepare_job_context(p.context.job, std::move(incoming)));
    return true;
  });
}

Result<ProjectContext> add_preset_material(const ContextRoot& root, const ContextPresetsPaths& paths,
                                           std::string_view preset_id, std::string_view file_name,
                                           const ValidatedDocument& document) {
  auto& fs = root.files();
  auto state = TRY(load_context_presets(fs, paths));
  const std::size_t at = TRY(find_editable_preset(state, preset_id));
  // Checked before add_project_material, so that no document is written for a list that could not
  // be saved.
  if (paths.presets_file.parent_path().empty()) return fail(std::string(errors::kInvalidPresetStorage));
  StoredContextPreset& preset = state.presets[at];
  const stdfs::path dir = *preset_materials_dir(paths.materials_dir, preset.id);
  // Takes the preset's context and its directory together, since the new document belongs in both.
  // The returned material is kept to find the file again if the save fails.
  const records::ProjectMaterial added = TRY(add_project_material(root, preset.context, dir, file_name, document));
  preset.updated_at = next_updated_at(preset.updated_at);
  if (auto saved = save_context_presets(fs, paths.presets_file, state); !saved) {
    // The saved list does not name the new document, so its file is removed again. The lock covers
    // just this removal, and the save's error is reported whatever comes of it.
    if (auto path = stored_document_path(dir, added)) {
      auto documents = lock_document_storage();
      (void)fs.remove(*path);
    }
    return fail(std::move(saved.error()));
  }
  return preset_as_project_context(preset);
}

Result<ProjectContext> remove_preset_material(const ContextRoot& root, const ContextPresetsPaths& paths,
                                              std::string_view preset_id, std::string_view material_id) {
  auto& fs = root.files();
  auto state = TRY(load_context_presets(fs, paths));
  const std::size_t at = TRY(find_editable_preset(state, preset_id));
  StoredContextPreset& preset = state.presets[at];
  auto& materials = preset.context.materials;
  auto found = std::find_if(materials.begin(), materials.end(),
                            [&](const records::ProjectMaterial& m) { return m.id == material_id; });
  // Nothing to remove: the present context is returned without a save, so repeating a removal does
  // no harm.
  if (found == materials.end()) return preset_as_project_context(preset);
  // Copied because the erase below invalidates `found`, and the material is needed after the save
  // to locate its file.
  const records::ProjectMaterial removed = *found;
  materials.erase(found);
  preset.updated_at = next_updated_at(preset.updated_at);
  // Saved before the file is deleted. If the save fails, the list in the file still names the
  // document and the document is still there. The other order could leave a listed document
  // without its file.
  TRY(save_context_presets(fs, paths.presets_file, state));
  if (auto path = stored_document_path(*preset_materials_dir(paths.materials_dir, preset.id), removed)) {
    auto documents = lock_document_storage();
    (void)fs.remove(*path);
  }
  return preset_as_project_context(preset);
}

}  // namespace tolvek::context
