/*
 * Loads, reads and writes the settings file through a given file system. A write goes to a new,
 * uniquely named file in the same directory, which is synced, closed and then renamed over the
 * target, so a reader finds either the old text or the new. The start-up load builds on that
 * write: it stores defaults when the file is absent, and when the text does not parse it first
 * saves the bytes under another name. The ordinary read changes nothing on disk.
 */
#include "app/detail/settings_file.hpp"

#include <cerrno>
#include <span>
#include <string>

#include "base/app_paths.hpp"
#include "base/random.hpp"

namespace tolvek::app::detail {
namespace {


// A new file in `dir` named prefix + six letters or digits + suffix, never an existing one.
Result<std::pair<base::FileHandle, std::filesystem::path>> create_unique(base::FileSystem& fs,
                                                                         const std::filesystem::path& dir,
                                                                         std::string_view prefix,
                                                                         std::string_view suffix) {
  // Only a name that is already taken leads to another try; a failure of the random source or any
  // other open error ends the search at once.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    auto random = base::random_alnum(6);
    if (!random) return fail(random.error());
    std::filesystem::path candidate = dir / (std::string(prefix) + *random + std::string(suffix));
    base::OpenOptions options;
    options.access = base::OpenAccess::write;
    options.create = true;
    // Exclusive creation makes the check for an existing file and the creation one step, so two
    // writers cannot both get the same name.
    options.exclusive = true;
    options.mode = 0600;
    auto file = base::open_file(fs, candidate, options);
    if (file) return std::pair{std::move(*file), candidate};
    if (file.error().code != EEXIST) return fail(file.error().message);
  }
  return fail("too many temporary files exist in " + dir.string());
}

Status write_new_file(base::FileHandle& file, std::string_view bytes) {
  if (auto w = file.write(base::as_bytes(bytes)); !w) return fail(w.error().message);
  // The data is forced to the disk before the caller goes on to rename or replace anything, so the
  // new name does not come to stand for bytes that were never stored.
  if (auto s = file.sync(); !s) return fail(s.error().message);
  if (auto c = file.close(); !c) return fail(c.error().message);
  return {};
}

}  // namespace

records::SettingsState default_settings() {
  records::SettingsState state;
  state.prompter.workspace_layout_version = current_workspace_layout_version;
  return state;
}

Result<std::filesystem::path> settings_file_path() {
  auto dir = base::app_data_dir();
  if (!dir) return fail(dir.error());
  return *dir / "settings.json";
}

Status save_settings_file(base::FileSystem& fs, const std::filesystem::path& path,
                          const records::SettingsState& settings) {
  const auto dir = path.parent_path();
  // A bare file name such as "settings.json" has an empty parent and is refused here, before
  // anything is created.
  if (dir.empty()) return fail("Settings path has no parent directory");
  if (auto made = base::create_directories(fs, dir); !made) return fail(made.error().message);
  const std::string text = records::settings_sections_to_json(settings);
  auto temp = create_unique(fs, dir, ".tmp", "");
  if (!temp) return fail(temp.error());
  auto& [file, temp_path] = *temp;
  if (auto written = write_new_file(file, text); !written) {
    (void)fs.remove(temp_path);
    return written;
  }
  // Until this rename succeeds the old settings file is untouched, so a failure in any earlier
  // step loses nothing.
  if (auto renamed = fs.rename(temp_path, path); !renamed) {
    (void)fs.remove(temp_path);
    return fail(renamed.error().message);
  }
  (void)fs.sync_directory(dir);
  return {};
}

Result<std::optional<records::SettingsState>> read_settings_file(base::FileSystem& fs,
                                                                 const std::filesystem::path& path) {
  auto text = base::read_text_file(fs, path);
  if (!text) {
    if (base::is_not_found(text.error())) return std::optional<records::SettingsState>{};
    return fail(text.error().message);
  }
  auto parsed = records::settings_state_parse(*text);
  if (!parsed) return fail(parsed.error());
  return std::optional<records::SettingsState>(std::move(*parsed));
}

Result<LoadedSettings> load_settings_file(base::FileSystem& fs, const std::filesystem::path& path) {
  auto bytes = base::read_text_file(fs, path);
  if (!bytes) {
    if (!base::is_not_found(bytes.error())) return fail(bytes.error().message);
    // If the defaults cannot be stored the load fails, so a caller never gets defaults that are
    // not on the disk.
    if (auto saved = save_settings_file(fs, path, default_settings()); !saved) return fail(saved.error());
    return LoadedSettings{default_settings(), std::nullopt};
  }
  if (auto parsed = records::settings_state_parse(*bytes)) return LoadedSettings{std::move(*parsed), std::nullopt};

  // Unreadable as settings: keep the original bytes before the defaults replace them.
  const auto dir = path.parent_path();
  if (dir.empty()) return fail("Settings path has no parent directory");
  auto copy = create_unique(fs, dir, "settings-invalid-", ".json");
  if (!copy) return fail(copy.error());
  auto& [file, copy_path] = *copy;
  if (auto written = write_new_file(file, *bytes); !written) {
    (void)fs.remove(copy_path);
    return fail(written.error());
  }
  // Must come after the copy is written and synced, since it replaces the only other place holding
  // those bytes. If it fails, the original and the copy both remain.
  if (auto saved = save_settings_file(fs, path, default_settings()); !saved) return fail(saved.error());
  return LoadedSettings{default_settings(), copy_path};
}

}  // namespace tolvek::app::detail
