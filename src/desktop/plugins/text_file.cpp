/*
 * Reads and replaces whole text files through the base file functions, adding the path to error
 * messages and keeping a missing file apart from a failed read.
 */
#include "desktop/plugins/text_file.hpp"

#include <fmt/format.h>

#include "base/fs.hpp"

namespace tolvek::desktop {

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
  auto text = base::read_text_file(base::posix_file_system(), path);
  if (text) return std::optional<std::string>(std::move(*text));
  // A missing file is a success without a value, so callers can start from nothing; other errors
  // are passed on.
  if (base::is_not_found(text.error())) return std::optional<std::string>();
  return fail(fmt::format("Could not read {}: {}", path.string(), text.error().message));
}

Status replace_text_file(const std::filesystem::path& path, std::string_view text) {
  auto& fs = base::posix_file_system();
  const auto dir = path.parent_path();
  // The directory must exist before the write, which puts its temporary file there.
  if (auto made = base::create_directories_durably(fs, dir, kDesktopDirectoryMode); !made) {
    return fail(fmt::format("Could not create {}: {}", dir.string(), made.error()));
  }
  if (auto written = base::write_file_atomically(fs, path, text, kDesktopFileWrite); !written) {
    return fail(fmt::format("Could not replace {}: {}", path.string(), written.error()));
  }
  return {};
}

}  // namespace tolvek::desktop
