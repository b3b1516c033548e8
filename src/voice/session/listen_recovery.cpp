/*
 * Keeps one small JSON record per account on disk that names the Listen session still to be
 * settled. Writing is atomic, and both reading and clearing go through read_listen_recovery, so a
 * damaged record is moved aside whichever of them meets it first. Callers that read and then write
 * must not overlap, since nothing here locks.
 */
#include "voice/session/listen_recovery.hpp"

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/random.hpp"
#include "diagnostics/log.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {
namespace {

std::unexpected<std::string> storage_error() { return fail(std::string(kListenRecoveryStorageError)); }

// Moves a damaged record out of the way, keeping it for a look later.
Status move_aside(base::FileSystem& fs, const std::filesystem::path& path) {
  auto suffix = base::random_alnum(8);
  if (!suffix) return storage_error();
  // The new name stays in the same directory, and the random suffix keeps earlier damaged records
  // from being replaced.
  std::filesystem::path aside = path;
  aside += ".corrupt-" + *suffix;
  if (!fs.rename(path, aside)) return storage_error();
  TOLVEK_LOG_DIAGNOSTIC("Moved a damaged Listen recovery record aside as {}", aside.filename().string());
  return {};
}

}  // namespace

std::filesystem::path listen_session_recovery_path(const std::filesystem::path& app_data_dir, const base::Uuid& owner) {
  return app_data_dir / "cloud-actions" / base::to_string(owner) / std::string(records::kListenSessionFileName);
}

Status write_listen_recovery(base::FileSystem& fs, const std::filesystem::path& path,
                             const records::PendingSession& session) {
  const std::string text = records::pending_session_to_json(session);
  // The same cap applies to reading, so a record that could not be read back is refused here.
  if (text.size() > kListenRecoveryCap) return storage_error();
  auto parent = base::parent_directory(path);
  if (!parent || !base::create_directories_durably(fs, *parent)) return storage_error();
  if (!base::write_file_atomically(fs, path, std::string_view(text))) return storage_error();
  return {};
}

Result<std::optional<records::PendingSession>> read_listen_recovery(base::FileSystem& fs,
                                                                    const std::filesystem::path& path) {
  auto text = base::read_text_file(fs, path, kListenRecoveryCap);
  if (!text) {
    if (base::is_not_found(text.error())) return std::optional<records::PendingSession>{};
    // A file over the cap falls through and is moved aside. Other read errors leave it in place,
    // because the record itself may be intact.
    if (text.error().code != EFBIG) return storage_error();
  } else if (auto record = records::pending_session_parse(*text)) {
    return std::optional<records::PendingSession>(std::move(*record));
  }
  // Torn, not a record, or longer than any record: set aside so that the account can listen again.
  TRY(move_aside(fs, path));
  return std::optional<records::PendingSession>{};
}

Status clear_listen_recovery(base::FileSystem& fs, const std::filesystem::path& path, const base::Uuid& session_id) {
  auto record = TRY(read_listen_recovery(fs, path));
  if (!record || record->id != session_id) return {};
  // A file that vanished between the read and the removal counts as removed.
  if (auto removed = fs.remove(path); !removed && !base::is_not_found(removed.error())) return storage_error();
  return {};
}

}  // namespace tolvek::voice
