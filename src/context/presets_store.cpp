/*
 * Loads and saves the list of presets so that damage in the file costs as little as possible. A
 * load finds or recovers the file, parses it, parts readable entries from hidden ones, has the
 * document directories repaired and adds the default preset if it is absent. The loaded state
 * carries its flags and hidden entries on to save_context_presets, which uses them to decide on a
 * backup and to write back what could not be read. Saving a state built in another way would lose
 * those entries.
 */
#include "context/presets_store.hpp"

#include <boost/json.hpp>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "context/errors.hpp"
#include "context/preset_materials.hpp"
#include "context/storage_helpers.hpp"
#include "diagnostics/log.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ContextPresetsState;
using records::StoredContextPreset;

namespace {

ContextPresetsState default_only_state() {
  ContextPresetsState state;
  state.presets.push_back(default_context_preset());
  return state;
}

// A missing presets file may still exist as a swap copy beside it: staged copies are dropped, and
// the newest backup copy that reads completely takes the file's place. Answers whether one did.
Result<bool> recover_from_swap_copy(base::FileSystem& fs, const stdfs::path& file) {
  const std::string name = file.filename().string();
  if (name.empty() || !base::is_valid_utf8(name) || file.parent_path().empty()) return false;
  const stdfs::path dir = file.parent_path();
  auto listing = fs.list(dir);
  if (!listing) {
    // With no directory there is nothing to recover, so the load goes on to the default list. Any
    // other listing error stops it, as a backup copy might still be there.
    if (base::is_not_found(listing.error())) return false;
    return fail(std::move(listing.error().message));
  }
  const std::string staged_prefix = "." + name + "-staged-";
  const std::string backup_prefix = "." + name + "-backup-";
  std::optional<stdfs::path> best;
  std::int64_t best_time = 0;
  for (const auto& entry : *listing) {
    if (!base::is_valid_utf8(entry.name)) continue;
    const stdfs::path path = dir / entry.name;
    if (entry.name.starts_with(staged_prefix)) {
      (void)fs.remove(path);
      continue;
    }
    if (!entry.name.starts_with(backup_prefix)) continue;
    auto st = fs.stat(path, false);
    if (!st || !*st || (*st)->kind != base::FileKind::regular) continue;
    auto text = base::read_text_file(fs, path);
    // A copy that cannot be read or parsed is passed over, so an older complete copy wins over a
    // newer damaged one.
    if (!text || !records::context_presets_state_parse(*text)) continue;
    const std::int64_t time = (*st)->modified_ns;
    if (!best || time > best_time) {
      best = path;
      best_time = time;
    }
  }
  if (!best) return false;
  TRY(base::to_result(rename_no_replace(fs, *best, file)));
  return true;
}

}  // namespace

ContextPresetsPaths context_presets_paths(const ContextRoot& root) {
  return {root.data_dir / kPresetsFileName, root.data_dir / kPresetMaterialsDirName};
}

StoredContextPreset default_context_preset() {
  // The times are fixed rather than taken from the clock, so each rebuilt default carries the same
  // ones.
  StoredContextPreset preset;
  preset.id = std::string(records::kBuiltInPresetId);
  preset.name = "Default";
  preset.built_in = true;
  preset.created_at = "0";
  preset.updated_at = "0";
  preset.context = records::project_context_default();
  return preset;
}

Result<ContextPresetsState> load_context_presets(base::FileSystem& fs, const ContextPresetsPaths& paths) {
  const stdfs::path& file = paths.presets_file;
  // Only a file that is not there is missing: any other failure to look at it stops the load, so
  // that the next save cannot write the default list over the user's presets.
  auto st = TRY(base::to_result(fs.stat(file, true)));
  if (!st) {
    if (!TRY(recover_from_swap_copy(fs, file))) return default_only_state();
  }
  const std::string text = TRY(base::to_result(base::read_text_file(fs, file)));

  ContextPresetsState state;
  // Two kinds of damage are kept apart. Text that is not JSON, or a "presets" value that is
  // neither an array nor null, counts as unreadable and the file is moved aside. Valid JSON
  // without a usable "presets", such as {} or [], leaves the file in place and only sets
  // unexpected_shape, so that a save copies it first.
  bool unreadable = false;
  const boost::json::array* entries = nullptr;
  auto value = json::parse(text);
  if (!value) {
    unreadable = true;
  } else if (!value->is_object()) {
    state.unexpected_shape = true;
  } else if (const auto* presets = value->get_object().if_contains("presets"); presets == nullptr || presets->is_null()) {
    state.unexpected_shape = true;
  } else if (presets->is_array()) {
    entries = &presets->get_array();
  } else {
    unreadable = true;
  }

  if (unreadable) {
    // If the move fails the load fails too; answering with the default list would let the next
    // save replace the file.
    const stdfs::path moved = TRY(back_up_unreadable_presets(fs, file));
    TOLVEK_LOG_DIAGNOSTIC("Moved the unreadable context presets to {}", moved.string());
    return default_only_state();
  }

  if (entries != nullptr) {
    for (const auto& entry : *entries) {
      if (auto preset = records::stored_context_preset_from_value(entry)) {
        state.presets.push_back(std::move(*preset));
        continue;
      }
      // Second try on a copy without its mode, so that an unknown mode alone does not hide the
      // preset. If this fails as well, the untouched entry is kept, not the copy.
      boost::json::value copy = entry;
      if (copy.is_object()) {
        if (auto* context = copy.get_object().if_contains("context"); context && context->is_object()) {
          context->get_object().erase("mode");
        }
      }
      auto without_mode = records::stored_context_preset_from_value(copy);
      if (without_mode) {
        state.presets.push_back(std::move(*without_mode));
        TOLVEK_LOG_DIAGNOSTIC("A context preset has an unknown mode; using the default mode");
        state.mode_repaired = true;
      } else {
        TOLVEK_LOG_DIAGNOSTIC("Keeping an unreadable context preset hidden: {}", without_mode.error());
        state.unreadable.push_back(entry);
      }
    }
  }

  // Not reached when the default list was returned above, so a missing or unreadable file does not
  // lead to a repair against an empty list.
  repair_preset_materials(fs, paths.materials_dir, state.presets, state.unreadable);

  const bool has_default = std::any_of(state.presets.begin(), state.presets.end(),
                                       [](const StoredContextPreset& p) { return p.id == records::kBuiltInPresetId; });
  // Added in memory only; the file gets it at the next save.
  if (!has_default) state.presets.push_back(default_context_preset());
  return state;
}

Status save_context_presets(base::FileSystem& fs, const stdfs::path& presets_file, const ContextPresetsState& state) {
  // The write below would lose the unknown mode or the odd shape, so a failed backup stops the
  // save.
  if (state.mode_repaired || state.unexpected_shape) {
    auto st = TRY(base::to_result(fs.stat(presets_file, true)));
    if (st) TRY(copy_to_backup(fs, presets_file));
  }
  boost::json::value value = records::context_presets_state_to_json(state);
  // Indexing inserts a null when the key is absent, which the next line turns into an array.
  auto& presets = value.as_object()["presets"];
  if (!presets.is_array()) presets = boost::json::array();
  // Hidden entries move to the end: a file holding A, hidden, B is saved as A, B, hidden.
  for (const auto& hidden : state.unreadable) presets.as_array().push_back(hidden);
  return write_presets_file(fs, presets_file, json::serialize(value, json::Style::indented));
}

Status write_presets_file(base::FileSystem& fs, const stdfs::path& path, std::string_view bytes) {
  // A bare file name has no parent, and a path ending in a separator has no file name.
  if (path.parent_path().empty() || !path.has_filename()) return fail(std::string(errors::kPresetStorageNoParent));
  TRY(base::create_directories_durably(fs, path.parent_path()));
  return base::write_file_atomically(fs, path, bytes);
}

}  // namespace tolvek::context
