#pragma once
// The documents of context presets. A preset's documents are never changed in place: a new set is
// copied under new names into a staging directory, which then takes the place of the preset's
// directory while the previous one is set aside, and the previous one is removed only after
// context-presets.json has been saved. Until then the change can be rolled back; after a crash, the
// next load puts every affected preset's directory back in line with the saved file.

#include <filesystem>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "context/storage_helpers.hpp"
#include "context/storage_root.hpp"
#include "records/context_presets.hpp"

namespace tolvek::context {

// Copies the context's documents from `source_dir` into `staging_dir` under new names; gives the
// staged context (same fields, new document identifiers and names, no preset). Removes nothing when
// it fails: the caller removes the staging directory.
Result<records::ProjectContext> stage_preset_materials(const ContextRoot& root, const records::ProjectContext& context,
                                                       const std::filesystem::path& source_dir,
                                                       const std::filesystem::path& staging_dir);

// Moves the staged directory into the target's place; gives the path the previous target was set
// aside to, or none when there was none.
Result<std::optional<std::filesystem::path>> restore_preset_materials(base::FileSystem& fs,
                                                                      const std::filesystem::path& staged,
                                                                      const std::filesystem::path& target);

// Rolls a swap back: removes the target and puts the backup (when given) back. Reports nothing.
void rename_under_storage_lock(base::FileSystem& fs, const std::filesystem::path& target,
                               const std::optional<std::filesystem::path>& backup);

// One entry of context-preset-materials that marks a change in progress.
struct SwapEntry {
  std::string base_name;
  SwapState state = SwapState::staged;
  std::filesystem::path path;
};
std::optional<SwapEntry> swap_entry_from_dir_entry(const std::filesystem::path& dir, const base::DirEntry& entry);

// Part of every load: brings the directories of the presets that have swap entries back in line
// with the loaded presets. Only logs; never fails.
void repair_preset_materials(base::FileSystem& fs, const std::filesystem::path& materials_dir,
                             const std::vector<records::StoredContextPreset>& presets,
                             const std::vector<boost::json::value>& hidden_presets);

}  // namespace tolvek::context
