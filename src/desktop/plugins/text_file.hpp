#pragma once
// The small text files of the user's desktop configuration (desktop entries, mimeapps.list), read
// whole and replaced through the atomic writer: the new text is flushed to the disk in a temporary
// file beside the old one and renamed over it, so that a reader (or a crash) sees the old text or the
// new, never a mix. A symbolic link is followed, so that a linked file (kept with the user's
// dotfiles) stays a link and its target is replaced; a replaced file keeps its mode.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/result.hpp"

namespace tolvek::desktop {

// How the desktop's files are written: readable by all when new (the desktop reads them), the mode
// of a replaced file kept, links followed.
inline constexpr base::AtomicWriteOptions kDesktopFileWrite{.new_file_mode = 0644, .keep_mode = true,
                                                            .follow_links = true};
// Missing directories above a desktop file are made as the desktop would make them (before the umask).
inline constexpr std::uint32_t kDesktopDirectoryMode = 0777;

// The whole file; none when nothing is at the path.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// Creates the parent directory when missing, then replaces the file.
Status replace_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tolvek::desktop
