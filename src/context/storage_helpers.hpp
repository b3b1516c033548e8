#pragma once
// Small file utilities shared by project context files, local document storage and the presets:
// free sibling names for files moved aside or copied, the move aside itself, the backup copy, a
// writer that creates a new file and never replaces one, storage tokens, the swap names that mark
// directories in the middle of a change, and the document storage lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"

namespace tolvek::context {

// Tags of sibling names: a file moved aside because it could not be read, a copy kept before an
// overwrite.
inline constexpr std::string_view kCorruptTag = "corrupt";
inline constexpr std::string_view kBackupTag = "backup";

// The first of F.T-<ms>, F.T-<ms>-1, F.T-<ms>-2, … beside the file that does not exist yet.
Result<std::filesystem::path> unique_backup_path(base::FileSystem& fs, const std::filesystem::path& path,
                                                 std::string_view tag);

// Renames `from` to `to` only when nothing exists at `to`; fails with EEXIST's text otherwise.
base::FsStatus rename_no_replace(base::FileSystem& fs, const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Moves an unreadable file aside under a "corrupt" name; gives the new path. A name taken in the
// meantime is never replaced: the next free one is used.
Result<std::filesystem::path> back_up_unreadable_presets(base::FileSystem& fs, const std::filesystem::path& path);

// Copies a file to a "backup" name; gives the copy's path.
Result<std::filesystem::path> copy_to_backup(base::FileSystem& fs, const std::filesystem::path& path);

// Creates a new file with exactly these bytes: a flushed temporary file in the same directory is
// moved to the name, which must not exist yet. The directory must exist.
Status write_bytes_atomically(base::FileSystem& fs, const std::filesystem::path& path, base::ByteView bytes);
Status write_bytes_atomically(base::FileSystem& fs, const std::filesystem::path& path, std::string_view bytes);

// <kind>-<pid>-<nanoseconds>-<counter>; the counter is shared by every kind and every thread.
inline constexpr std::string_view kPresetTokenKind = "preset";
inline constexpr std::string_view kMaterialTokenKind = "material";
inline constexpr std::string_view kSwapTokenKind = "swap";
std::string new_storage_token(std::string_view kind);

// The states of a directory in the middle of a change.
enum class SwapState { staged, backup, deleted };
std::string_view swap_state_name(SwapState state);

// <parent>/.<name>-<state>-swap-<pid>-<nanos>-<counter>.
Result<std::filesystem::path> preset_material_paths(const std::filesystem::path& path, SwapState state);

struct SwapName {
  std::string base_name;
  SwapState state = SwapState::staged;
  bool operator==(const SwapName&) const = default;
};
// Reads a swap name back; none for every other name.
std::optional<SwapName> material_state_from_str(std::string_view name);

// The one lock around writes, moves and removals inside local document storage. Taken after the
// presets store's lock and the context-storage lock, never before them.
std::unique_lock<std::mutex> lock_document_storage();

}  // namespace tolvek::context
