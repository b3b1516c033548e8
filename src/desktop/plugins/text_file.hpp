#pragma once
// Replacing a small text file of the user's configuration atomically: the new text goes to a
// temporary file beside it, is flushed to the disk and renamed over the old one, so that a reader
// (or a crash) sees the old text or the new, never a mix. A symbolic link is followed, so that a
// linked file (kept with the user's dotfiles) stays a link and its target is replaced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {

// The whole file; none when nothing is at the path.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// Creates the parent directory when missing; a new file gets mode 0644, a replaced one keeps its mode.
Status replace_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tolvek::desktop
