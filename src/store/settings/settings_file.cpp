/*
 * Reads, repairs, checks and writes the settings record on disk. Every write passes through
 * save_settings_file, which validates before it touches the directory or the file. The ordinary
 * read repairs shortcuts but neither migrates the layout nor validates, while the start-up load
 * does all three and falls back to the defaults. Errors come back as messages, and a file that
 * fails to read is left as it is.
 */
#include "store/settings/settings_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "base/random.hpp"
#include "store/atomic_writer.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_layout.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::store {
namespace {

namespace stdfs = std::filesystem;
using records::SettingsState;

// Gives the directory to create or to place a copy in. A bare "settings.json" has an empty parent
// and yields ".", while an empty path or one ending in a separator has no file name and yields
// nothing.
std::optional<stdfs::path> parent_of(const stdfs::path& path) {
  if (path.empty() || !path.has_filename()) return std::nullopt;
  stdfs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  return parent;
}

// Copies the bytes into a new settings-invalid-XXXXXX.json beside the file; answers its path.
Result<stdfs::path> preserve_invalid_file(base::FileSystem& fs, const stdfs::path& dir, const base::Bytes& bytes) {
  base::OpenOptions options;
  options.access = base::OpenAccess::write;
  options.create = true;
  // Exclusive creation makes an existing name fail with EEXIST, so an earlier preserved copy is
  // never overwritten; the loop then draws a new suffix. Any other open error ends the attempt at
  // once.
  options.exclusive = true;
  options.mode = 0600;
  for (std::uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    auto suffix = TRY(base::random_alnum(6));
    stdfs::path copy = dir / fmt::format("settings-invalid-{}.json", suffix);
    auto fd = fs.open(copy, options);
    if (!fd) {
      if (fd.error().code == EEXIST) continue;
      return fail(std::move(fd.error().message));
    }
    // Removes the half-written copy and reports the error that caused it; failures of the clean-up
    // itself are ignored so that they cannot hide that error.
    auto discard = [&](const base::FsError& error) -> Result<stdfs::path> {
      (void)fs.close(*fd);
      (void)fs.remove(copy);
      return fail(error.message);
    };
    if (auto put = fs.write(*fd, bytes); !put) return discard(put.error());
    if (auto synced = fs.sync(*fd); !synced) return discard(synced.error());
    if (auto closed = fs.close(*fd); !closed) return fail(std::move(closed.error().message));
    // Syncing the directory makes the new name durable, not just the bytes, before the caller
    // replaces the original file.
    if (auto synced = fs.sync_directory(dir); !synced) return fail(std::move(synced.error().message));
    return copy;
  }
  return fail(fmt::format("too many temporary files exist at path \"{}\"", dir.string()));
}

}  // namespace

Result<stdfs::path> settings_file_path(const desktop::App& app) {
  auto dir = TRY(app.app_data_dir());
  return dir / kSettingsFileName;
}

Result<std::optional<SettingsState>> read_settings_file(base::FileSystem& fs, const stdfs::path& path) {
  auto st = fs.stat(path, true);
  if (!st) return fail(std::move(st.error().message));
  if (!*st) return std::optional<SettingsState>{};
  auto bytes = base::read_text_file(fs, path);
  if (!bytes) {
    // The file can vanish between the stat and the read, so "not found" here also counts as no
    // file.
    if (base::is_not_found(bytes.error())) return std::optional<SettingsState>{};
    return fail(std::move(bytes.error().message));
  }
  auto state = TRY(records::settings_state_parse(*bytes));
  return std::optional<SettingsState>(migrate_legacy_shortcuts(std::move(state)));
}

Result<std::optional<SettingsState>> read_settings_file(const stdfs::path& path) {
  return read_settings_file(base::posix_file_system(), path);
}

Result<LoadedSettings> load_settings_file(base::FileSystem& fs, const stdfs::path& path) {
  // Read as raw bytes, because the same buffer is parsed through a view and, if refused, copied
  // aside unchanged.
  auto bytes = base::read_file(fs, path);
  if (!bytes) {
    if (!base::is_not_found(bytes.error())) return fail(std::move(bytes.error().message));
    SettingsState defaults = build_default_settings();
    TRY(save_settings_file(fs, path, defaults));
    return LoadedSettings{std::move(defaults), std::nullopt, {}, false};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::string reason;
  if (auto parsed = records::settings_state_parse(text)) {
    SettingsState repaired = migrate_legacy_shortcuts(std::move(*parsed));
    const bool migrated = migrate_stored_workspace_layout(repaired.prompter);
    auto valid = validate_settings_state(repaired);
    if (valid) return LoadedSettings{std::move(repaired), std::nullopt, {}, migrated};
    reason = std::move(valid.error());
  } else {
    reason = std::move(parsed.error());
  }
  auto dir = parent_of(path);
  if (!dir) return fail(std::string(kSettingsNoParentMessage));
  // The copy must succeed before the defaults are written: if it fails, the load returns here and
  // the refused file stays in place.
  auto copy = TRY(preserve_invalid_file(fs, *dir, *bytes));
  SettingsState defaults = build_default_settings();
  TRY(save_settings_file(fs, path, defaults));
  return LoadedSettings{std::move(defaults), std::move(copy), std::move(reason), false};
}

Result<LoadedSettings> load_settings_file(const stdfs::path& path) {
  return load_settings_file(base::posix_file_system(), path);
}

Status save_settings_file(base::FileSystem& fs, const stdfs::path& path, const SettingsState& state) {
  TRY(validate_settings_state(state));
  auto dir = parent_of(path);
  if (!dir) return fail(std::string(kSettingsNoParentMessage));
  TRY(create_directories_durably(fs, *dir));
  const std::string text = records::settings_sections_to_json(state);
  return write_file_atomically(fs, path, std::string_view(text));
}

// Takes no lock itself, so the shell's changes can call it while they hold the store's lock.
// Without a registered store it writes through the POSIX file system.
Status save_settings_state_to_disk(desktop::App& app, const SettingsState& state) {
  auto path = TRY(settings_file_path(app));
  TRY(validate_settings_state(state));
  auto store = app.managed<SettingsStore>();
  base::FileSystem& fs = store ? store->file_system() : base::posix_file_system();
  return save_settings_file(fs, path, state);
}

}  // namespace tolvek::store
