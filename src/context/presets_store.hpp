#pragma once
// context-presets.json: the list of the user's named context presets. Every load yields a list with
// the built-in default preset; a damaged file, a damaged preset or an unknown mode never makes the
// presets unavailable, and what cannot be read is kept aside on disk or written back unchanged.

#include <filesystem>
#include <mutex>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "context/storage_root.hpp"
#include "records/context_presets.hpp"

namespace tolvek::context {

// The managed store: nothing but the lock every preset operation (and every resolution of a
// project's effective context) holds from its load to its save. Nothing is cached.
class ContextPresetsStore {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  std::mutex mutex_;
};

struct ContextPresetsPaths {
  std::filesystem::path presets_file;   // context-presets.json
  std::filesystem::path materials_dir;  // context-preset-materials
};

ContextPresetsPaths context_presets_paths(const ContextRoot& root);

// The built-in default preset, "preset-default".
records::StoredContextPreset default_context_preset();

// Loads the presets (recovering a missing file from a swap copy, moving an unreadable one aside,
// repairing the presets' document directories); never writes content into the file.
Result<records::ContextPresetsState> load_context_presets(base::FileSystem& fs, const ContextPresetsPaths& paths);

// Writes the readable presets and then the unreadable ones, as found. A state that repaired a mode
// or came from a file of another shape first keeps a "backup" copy of the file on disk.
Status save_context_presets(base::FileSystem& fs, const std::filesystem::path& presets_file,
                            const records::ContextPresetsState& state);

// Creates the parent directory and replaces the file atomically.
Status write_presets_file(base::FileSystem& fs, const std::filesystem::path& path, std::string_view bytes);

}  // namespace tolvek::context
