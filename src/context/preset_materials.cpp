/*
 * Copies a preset's documents into a staging directory, swaps that directory with the live one by
 * renames, and settles interrupted swaps on load. Staging must finish before
 * restore_preset_materials runs. The caller keeps the backup path it returns until the presets
 * file is saved, then removes the backup or hands it to rename_under_storage_lock to undo the
 * swap. The progress of a swap is recorded only in the names of the directories beside the live
 * one. repair_preset_materials reads those names and compares each directory with the documents
 * the loaded presets list.
 */
#include "context/preset_materials.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "context/context_limits.hpp"
#include "context/errors.hpp"
#include "context/local_documents.hpp"
#include "context/preset_rules.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ProjectContext;
using records::ProjectMaterial;
using records::StoredContextPreset;

Result<ProjectContext> stage_preset_materials(const ContextRoot& root, const ProjectContext& context,
                                              const stdfs::path& source_dir, const stdfs::path& staging_dir) {
  // Checked before anything is created, so a context over its limits leaves no staging directory
  // behind.
  TRY(validate_context_limits(context));
  TRY(base::create_directories_durably(root.files(), staging_dir));
  // Built field by field from an empty context, so whatever is not named here is left out of the
  // copy. A new field of ProjectContext must be added here to survive.
  ProjectContext staged;
  staged.mode = context.mode;
  staged.custom_instructions = context.custom_instructions;
  staged.job = context.job;
  staged.language = context.language;
  staged.response_length = context.response_length;
  for (const auto& material : context.materials) {
    auto name = material.local_file_name();
    // One bad name fails the whole copy instead of being skipped, so a staged context never
    // silently has fewer documents than its source.
    if (!name || !base::is_valid_utf8(*name)) return fail(std::string(errors::kInvalidMaterialName));
    // "report.pdf" gives "pdf" and "a.tar.gz" gives "gz". "report" has no dot and ".pdf" has it at
    // position 0; both give an empty extension, which is refused below.
    const auto dot = name->rfind('.');
    const std::string_view extension =
        (dot == std::string_view::npos || dot == 0) ? std::string_view() : name->substr(dot + 1);
    if (extension.empty() || !std::all_of(extension.begin(), extension.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        })) {
      return fail(std::string(errors::kInvalidMaterialExtension));
    }
    // Only names of the form this program writes are read from a documents directory.
    if (!is_stored_document_name(*name)) return fail(std::string(errors::kInvalidMaterialName));
    // The copy gets its own identifier, and its stored name is that identifier plus the old
    // extension. The document's file_name is carried over unchanged.
    ProjectMaterial copy;
    copy.id = new_storage_token(kMaterialTokenKind);
    copy.file_name = material.file_name;
    copy.mime_type = material.mime_type;
    copy.size_bytes = material.size_bytes;
    const std::string stored = copy.id + "." + std::string(extension);
    if (!copy.set_local_file_name(stored)) return fail(std::string(errors::kInvalidMaterialName));
    TRY(copy_stored_document(root, source_dir / std::string(*name), staging_dir / stored));
    staged.materials.push_back(std::move(copy));
  }
  return staged;
}

Result<std::optional<stdfs::path>> restore_preset_materials(base::FileSystem& fs, const stdfs::path& staged,
                                                            const stdfs::path& target) {
  auto lock = lock_document_storage();
  // The parent is needed below for creating and syncing the directory, so a bare name such as
  // "abc" is refused before anything is touched.
  if (target.parent_path().empty() || !target.has_filename()) {
    return fail(std::string(errors::kPresetMaterialNoParent));
  }
  TRY(base::create_directories_durably(fs, target.parent_path()));
  const stdfs::path backup = TRY(preset_material_paths(target, SwapState::backup));
  std::optional<stdfs::path> moved;
  // With nothing at the target there is nothing to set aside: `moved` stays empty, which tells the
  // caller that undoing means only removing the target.
  auto st = TRY(base::to_result(fs.stat(target, false)));
  if (st) {
    TRY(base::to_result(rename_no_replace(fs, target, backup)));
    moved = backup;
  }
  // If the staged directory cannot be placed, the previous one is moved back and the first error
  // is reported. Should that move fail too, the backup keeps its marked name, where the next load
  // finds it.
  if (auto placed = rename_no_replace(fs, staged, target); !placed) {
    if (moved) (void)rename_no_replace(fs, *moved, target);
    return fail(std::move(placed.error().message));
  }
  (void)fs.sync_directory(target.parent_path());
  return moved;
}

// The target is removed first because the rename does not replace an existing entry. Without a
// backup the target was new, and removing it is the whole undo.
void rename_under_storage_lock(base::FileSystem& fs, const stdfs::path& target, const std::optional<stdfs::path>& backup) {
  auto lock = lock_document_storage();
  (void)base::remove_tree(fs, target);
  if (backup) (void)rename_no_replace(fs, *backup, target);
}

// Live directories and unrelated names carry no swap state and give none. base_name is the name of
// the live directory the entry belongs to.
std::optional<SwapEntry> swap_entry_from_dir_entry(const stdfs::path& dir, const base::DirEntry& entry) {
  if (!base::is_valid_utf8(entry.name)) return std::nullopt;
  auto swap = material_state_from_str(entry.name);
  if (!swap) return std::nullopt;
  return SwapEntry{std::move(swap->base_name), swap->state, dir / entry.name};
}

namespace {

// What a directory holds against a preset's documents: all of them as files, and nothing else.
struct Holding {
  bool all = false;
  bool exact = false;
};

// Doubt counts against the directory: a failed stat clears `all`, and a failed listing counts as
// an extra entry. For a preset listing a.pdf and b.pdf, a directory with both and c.pdf gives all
// without exact, and one with only a.pdf gives neither.
Holding holding_of(base::FileSystem& fs, const stdfs::path& dir, const StoredContextPreset& preset) {
  std::set<std::string> listed;
  bool all = true;
  for (const auto& material : preset.context.materials) {
    auto name = stored_document_name(material);
    if (!name) {
      all = false;
      continue;
    }
    listed.emplace(*name);
    auto st = fs.stat(dir / std::string(*name), false);
    if (!st || !*st || (*st)->kind != base::FileKind::regular) all = false;
  }
  auto dir_st = fs.stat(dir, false);
  const bool is_dir = dir_st && *dir_st && (*dir_st)->kind == base::FileKind::directory;
  if (!is_dir) return {all, all};  // only a preset without documents is held by no directory
  bool extra = false;
  if (auto entries = fs.list(dir)) {
    for (const auto& entry : *entries) {
      if (!listed.contains(entry.name)) extra = true;
    }
  } else {
    extra = true;
  }
  return {all, all && !extra};
}

// Best effort: entries already gone are skipped, and a failed removal is logged without stopping
// the others.
void remove_entries(base::FileSystem& fs, const std::vector<SwapEntry>& entries) {
  for (const auto& entry : entries) {
    auto st = fs.stat(entry.path, false);
    if (!st || !*st) continue;
    if (auto removed = base::remove_tree(fs, entry.path); !removed) {
      TOLVEK_LOG_DIAGNOSTIC("Could not remove a previous preset document copy: {}", removed.error().message);
    }
  }
}

// Puts `chosen` in the place of the live directory; false (logged) when a step failed.
bool restore_from(base::FileSystem& fs, const stdfs::path& live, const SwapEntry& chosen) {
  auto st = fs.stat(live, false);
  if (st && *st) {
    // The live directory is displaced under the "staged" state on purpose: find_copy in
    // repair_preset_materials passes over staged entries, so it cannot be chosen as a good copy by
    // a later load.
    auto displaced = preset_material_paths(live, SwapState::staged);
    if (!displaced) {
      TOLVEK_LOG_DIAGNOSTIC("Could not restore context preset documents: {}", displaced.error());
      return false;
    }
    if (auto moved = rename_no_replace(fs, live, *displaced); !moved) {
      TOLVEK_LOG_DIAGNOSTIC("Could not restore context preset documents: {}", moved.error().message);
      return false;
    }
    // A failed removal leaves a "staged" entry, which a later load removes.
    (void)base::remove_tree(fs, *displaced);
  }
  if (auto moved = rename_no_replace(fs, chosen.path, live); !moved) {
    TOLVEK_LOG_DIAGNOSTIC("Could not restore context preset documents: {}", moved.error().message);
    return false;
  }
  return true;
}

// Hidden presets are raw JSON values, so each is probed for an "id" string; values of another
// shape match nothing.
bool names_hidden_preset(const std::vector<boost::json::value>& hidden, std::string_view name) {
  for (const auto& value : hidden) {
    if (!value.is_object()) continue;
    const auto* id = value.get_object().if_contains("id");
    if (id && id->is_string() && id->get_string() == name) return true;
  }
  return false;
}

}  // namespace

void repair_preset_materials(base::FileSystem& fs, const stdfs::path& materials_dir,
                             const std::vector<StoredContextPreset>& presets,
                             const std::vector<boost::json::value>& hidden_presets) {
  auto listing = fs.list(materials_dir);
  if (!listing) return;
  std::vector<SwapEntry> swaps;
  for (const auto& entry : *listing) {
    if (auto swap = swap_entry_from_dir_entry(materials_dir, entry)) swaps.push_back(std::move(*swap));
  }
  // Leaves before taking the lock, so a load with no swap in progress costs one listing and does
  // not wait for document storage.
  if (swaps.empty()) return;
  auto lock = lock_document_storage();

  std::vector<std::pair<std::int64_t, std::size_t>> by_time;
  for (std::size_t i = 0; i < swaps.size(); ++i) {
    auto st = fs.stat(swaps[i].path, false);
    // An entry whose time cannot be read counts as 0 and sorts behind the dated ones.
    by_time.emplace_back(st && *st ? (*st)->modified_ns : 0, i);
  }
  // Newest first: times 100, 300 and 0 become 300, 100, 0. The groups built next keep this order,
  // so find_copy returns the newest copy that fits.
  std::stable_sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::map<std::string, std::vector<SwapEntry>> by_name;  // ascending byte order of the base names
  for (const auto& [time, index] : by_time) by_name[swaps[index].base_name].push_back(swaps[index]);

  for (const auto& [name, entries] : by_name) {
    // The documents of a hidden preset cannot be checked here, so its copies stay. Without this
    // test they would reach the branch below and be removed as belonging to no preset.
    if (names_hidden_preset(hidden_presets, name)) continue;
    const StoredContextPreset* preset = nullptr;
    for (const auto& p : presets) {
      if (p.id == name) {
        preset = &p;
        break;
      }
    }
    // A name that is not a preset identifier never names a live directory of ours.
    if (preset == nullptr || !is_preset_id(name)) {
      // No saved preset has this name, as after an insertion that was never saved or a deletion
      // that was; the copies are not needed.
      remove_entries(fs, entries);
      continue;
    }
    const stdfs::path live = materials_dir / name;
    const Holding live_holds = holding_of(fs, live, *preset);
    if (live_holds.exact) {
      remove_entries(fs, entries);
      continue;
    }
    // Staged entries are passed over because they were never the saved set; backups and deleted
    // directories held the live place before.
    auto find_copy = [&](bool exact) -> const SwapEntry* {
      for (const auto& entry : entries) {
        if (entry.state != SwapState::backup && entry.state != SwapState::deleted) continue;
        const Holding h = holding_of(fs, entry.path, *preset);
        if (exact ? h.exact : h.all) return &entry;
      }
      return nullptr;
    };
    // The saved file is the point of commitment: a live directory with documents it does not list
    // is a change that was not saved, when a previous copy holds exactly what the file lists.
    const SwapEntry* chosen = find_copy(true);
    if (chosen == nullptr && live_holds.all) {
      remove_entries(fs, entries);
      continue;
    }
    // The live directory lacks a listed document at this point, so a copy that has them all is
    // better even with extra files in it.
    if (chosen == nullptr) chosen = find_copy(false);
    if (chosen == nullptr) {
      TOLVEK_LOG_DIAGNOSTIC("A context preset is missing documents; keeping its previous copies");
      continue;
    }
    // When restoring fails the other copies are kept as well, so a later load can try again.
    if (!restore_from(fs, live, *chosen)) continue;
    std::vector<SwapEntry> rest;
    for (const auto& entry : entries) {
      if (entry.path != chosen->path) rest.push_back(entry);
    }
    remove_entries(fs, rest);
  }
}

}  // namespace tolvek::context
