#pragma once
// Whole-file replacement that a crash can never tear: the new content goes into a temporary file in
// the target's own directory, is flushed to the disk, and takes the target's name by a rename; the
// directory is then flushed too, so that the rename itself survives a power loss. A reader, or the
// next start, finds the complete old file or the complete new one. A failed write deletes its
// temporary file and leaves the target as it was.
//
// The temporary file is ".tmp" and six random letters or digits, created exclusively (an existing
// name is never opened) and private (0600) while it is being filled. A rename refused with access
// denied (a scanner or indexer holding the target, for example) is tried again a few times.
//
// Nothing here holds a lock: writes of one target are serialised by whoever owns it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"

namespace tolvek::base {

inline constexpr std::string_view kStorageNoParentMessage = "Storage path has no parent directory";

// Attempts of a rename that the system refuses with access denied, and the wait between them.
inline constexpr int kRenameAttempts = 4;
inline constexpr int kRenameRetryDelayMs = 50;
// Names of temporary files drawn in a row before giving up.
inline constexpr std::uint32_t kTemporaryNameAttempts = 65'536;
// Symbolic links followed from one target before the chain counts as a loop.
inline constexpr int kMaxLinkHops = 40;

struct AtomicWriteOptions {
  // The permission bits of a file that did not exist, set exactly (the umask does not apply).
  std::uint32_t new_file_mode = 0600;
  // A replaced regular file keeps its permission bits.
  bool keep_mode = false;
  // A symbolic link at the target is followed (chains included) and its final target is replaced,
  // so that the link stays a link. Without this the link itself is replaced by the new file.
  bool follow_links = false;
};

// An open temporary file of these writers.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
};

// The directory a target lives in ("." for a bare name), or none for a root or an empty path.
std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path);

// Creates ".tmp" + six random letters or digits in `dir`, exclusively and with mode 0600; a name
// that exists is left alone and another one drawn.
Result<TemporaryFile> create_temporary_file(FileSystem& fs, const std::filesystem::path& dir);

// Closes the temporary file when open and deletes it; failures are ignored.
void discard_temporary_file(FileSystem& fs, TemporaryFile& temp);

// Flushes the filled temporary file to the disk, closes it, renames it over `target` (which lives
// in `dir`) and flushes `dir`. On a failure before the rename the temporary file is deleted and the
// target keeps its content. Once the rename is done the write has succeeded: the target holds the
// new content, so a failure of the folder's flush (the rename may then not survive a power loss) is
// only told to the durability warning sink.
Status commit_temporary_file(FileSystem& fs, TemporaryFile& temp, const std::filesystem::path& target,
                             const std::filesystem::path& dir);

// Where a write that succeeded but may not survive a power loss is told: one line of text. The
// default writes it on standard error; the diagnostics put their own log there. Any thread.
using DurabilityWarningSink = void (*)(std::string_view line) noexcept;
void set_durability_warning_sink(DurabilityWarningSink sink) noexcept;
// The line told when the folder of a replaced file could not be flushed.
std::string directory_flush_warning(const std::filesystem::path& dir, std::string_view error);

// The path after following every symbolic link at `path` itself (not in the directories above it).
// A link to nothing gives the path it names, where a new file would be created.
Result<std::filesystem::path> resolve_final_link(FileSystem& fs, const std::filesystem::path& path);

// Replaces the file at `path`, whose directory must exist, with `bytes`.
Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path, ByteView bytes,
                             const AtomicWriteOptions& options = {});
Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options = {});
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options = {});

// Creates the directory and every missing one above it, flushing each new entry's parent so that the
// directories survive a power loss. An existing directory is accepted; a path that exists and is
// not a directory fails with ENOTDIR's text. `mode` applies before the umask.
Status create_directories_durably(FileSystem& fs, const std::filesystem::path& path, std::uint32_t mode = 0700);

// True for a temporary file name of these writers: ".tmp" and six ASCII letters or digits.
bool is_temporary_file_name(std::string_view name);

// Removes what a write cut short by a crash or a kill left behind: the regular files in `dir` (and,
// with `recursive`, in the directories below it; symbolic links are neither followed nor removed)
// whose name is exactly that of one of our temporary files. Only safe while nothing writes there, as
// at start-up before the stores run. A missing `dir` is not an error; an entry that cannot be
// removed is left and the sweep goes on. Answers how many files were removed.
Result<std::size_t> remove_temporary_files(FileSystem& fs, const std::filesystem::path& dir, bool recursive);

}  // namespace tolvek::base
