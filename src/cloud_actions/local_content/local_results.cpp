/*
 * Keeps settled snapshots as one JSON file per action under the owner's results directory, plus
 * one small pointer file per session for its latest compression. A write stores the result first
 * and the pointer second; a read checks the parsed snapshot against the action it was asked for
 * before handing it out. Pruning removes pointers and named results directly, then opens the
 * remaining files to find those of the given sessions. Nothing is cached in memory, so the files
 * are the only state these functions share.
 */
#include "cloud_actions/local_content/local_results.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/error_codes.hpp"
#include "cloud_actions/checks.hpp"
#include "cloud_actions/storage_failure.hpp"
#include "diagnostics/log.hpp"
#include "records/cloud_action_files.hpp"

namespace tolvek::cloud_actions {
namespace {

// Replaces the file with the text unless it passes the cap (or the size of the file it replaces).
Status write_capped(base::FileSystem& fs, const std::filesystem::path& path, std::string_view text) {
  auto existing = fs.stat(path, false);
  if (!existing) return storage_failure();
  // A missing or smaller file leaves the limit at 67,108,864 bytes; one of 70,000,000 bytes
  // already there raises it to 70,000,000.
  const std::uint64_t limit = std::max(kLocalResultCap, *existing ? (*existing)->size : 0);
  if (text.size() > limit) return storage_failure();
  if (!base::write_file_atomically(fs, path, text)) return storage_failure();
  return {};
}

// The whole regular file at the path; none when nothing is there. Links and other kinds are refused.
Result<std::optional<std::string>> read_regular_file(base::FileSystem& fs, const std::filesystem::path& path) {
  auto found = fs.stat(path, false);
  if (!found) return fail(std::string(base::kActionStorageUnavailable));
  if (!*found) return std::optional<std::string>{};
  if ((*found)->kind != base::FileKind::regular) return fail(std::string(base::kActionStorageUnavailable));
  auto text = base::read_text_file(fs, path, kLocalResultCap);
  if (!text) {
    // The file may vanish between the stat and the read; that counts as nothing there, the same as
    // if the stat had missed it.
    if (base::is_not_found(text.error())) return std::optional<std::string>{};
    return fail(std::string(base::kActionStorageUnavailable));
  }
  return std::optional<std::string>(std::move(*text));
}

// A file that is already gone counts as removed, so a prune that stopped halfway can be run again.
Status remove_if_present(base::FileSystem& fs, const std::filesystem::path& path) {
  auto removed = fs.remove(path);
  if (!removed && !base::is_not_found(removed.error())) return storage_failure();
  return {};
}

std::filesystem::path compression_path(const std::filesystem::path& results, const base::Uuid& session) {
  return results / "compressions" / records::action_file_name(session);
}

}  // namespace

std::filesystem::path owner_actions_dir(const std::filesystem::path& data_dir, const base::Uuid& owner) {
  return data_dir / "cloud-actions" / base::to_string(owner);
}

std::filesystem::path pending_marker_path(const std::filesystem::path& data_dir, const base::Uuid& owner,
                                          const base::Uuid& action) {
  return owner_actions_dir(data_dir, owner) / records::action_file_name(action);
}

std::filesystem::path cloud_actions_dir(const std::filesystem::path& data_dir, const base::Uuid& owner) {
  return owner_actions_dir(data_dir, owner) / "results";
}

Status write_local_action_content(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                  const base::Uuid& owner, const records::ActionRequest& request,
                                  const records::ActionSnapshot& snapshot) {
  const std::filesystem::path results = cloud_actions_dir(data_dir, owner);
  // Checked before any directory is made, so a running snapshot leaves no trace on disk.
  if (snapshot.status == records::ActionStatus::running) return {};
  if (!base::create_directories_durably(fs, results)) return storage_failure();
  records::LocalResult saved{request.session_id, request.kind, snapshot};
  // Must come before the pointer: if this write fails, TRY returns and no pointer names a result
  // that was never saved.
  TRY(write_capped(fs, results / records::action_file_name(request.id), records::local_result_to_json(saved)));
  // Only a completed compression that still has its result moves the pointer. An expired one is
  // saved above but leaves the session's earlier pointer in place.
  if (snapshot.status != records::ActionStatus::completed ||
      request.kind != records::ActionKind::context_compression || !snapshot.result)
    return {};
  if (!request.session_id) return fail(std::string(base::kInvalidBody));
  const std::filesystem::path pointer = compression_path(results, *request.session_id);
  if (!base::create_directories_durably(fs, pointer.parent_path())) return storage_failure();
  // The file is a bare JSON string, the id in quotes, which is the form read_compression_pointer
  // expects. Writing it again for a later compression replaces the earlier id.
  return write_capped(fs, pointer, "\"" + base::to_string(snapshot.id) + "\"");
}

// No file gives an empty optional, text that does not parse gives the storage error, and a
// snapshot with another id or inconsistent fields gives the code of validate_action_snapshot.
Result<std::optional<records::ActionSnapshot>> read_local_action_content(base::FileSystem& fs,
                                                                         const std::filesystem::path& data_dir,
                                                                         const base::Uuid& owner,
                                                                         const base::Uuid& action) {
  auto text = TRY(read_regular_file(fs, cloud_actions_dir(data_dir, owner) / records::action_file_name(action)));
  if (!text) return std::optional<records::ActionSnapshot>{};
  auto saved = records::local_result_parse(*text);
  if (!saved) return fail(std::string(base::kActionStorageUnavailable));
  auto checked = TRY(validate_action_snapshot(std::move(saved->snapshot), action));
  return std::optional<records::ActionSnapshot>(std::move(checked));
}

Result<std::optional<base::Uuid>> read_compression_pointer(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                                           const base::Uuid& owner, const base::Uuid& session) {
  auto text = TRY(read_regular_file(fs, compression_path(cloud_actions_dir(data_dir, owner), session)));
  if (!text) return std::optional<base::Uuid>{};
  std::string_view inner = *text;
  // One JSON string, with any JSON white space around it.
  constexpr std::string_view kJsonSpace = " \t\r\n";
  // With nothing but white space the search returns npos, the largest size value; min turns that
  // into the whole length, so the view becomes empty instead of being cut past its end.
  inner.remove_prefix(std::min(inner.size(), inner.find_first_not_of(kJsonSpace)));
  const std::size_t last = inner.find_last_not_of(kJsonSpace);
  inner = last == std::string_view::npos ? std::string_view() : inner.substr(0, last + 1);
  // The size test also refuses a single quote mark, which would otherwise pass as both the first
  // and the last character.
  if (inner.size() < 2 || inner.front() != '"' || inner.back() != '"') return fail(std::string(base::kActionStorageUnavailable));
  auto id = base::parse_uuid(inner.substr(1, inner.size() - 2));
  if (!id) return fail(std::string(base::kActionStorageUnavailable));
  return std::optional<base::Uuid>(*id);
}

Status prune_cached_action_results(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                   const base::Uuid& owner, const std::vector<base::Uuid>& sessions,
                                   const std::vector<base::Uuid>& results) {
  const std::filesystem::path dir = cloud_actions_dir(data_dir, owner);
  // Listed before anything is removed, so the list can still hold results deleted just below; the
  // scan skips those when their read finds no file.
  auto listing = fs.list(dir);
  if (!listing) {
    if (base::is_not_found(listing.error())) return {};
    return storage_failure();
  }
  for (const auto& session : sessions) TRY(remove_if_present(fs, compression_path(dir, session)));
  for (const auto& result : results) TRY(remove_if_present(fs, dir / records::action_file_name(result)));
  // The scan only looks for results of the given sessions, so without sessions there is no need to
  // open every file.
  if (sessions.empty()) return {};
  for (const base::DirEntry& entry : *listing) {
    const std::filesystem::path path = dir / entry.name;
    // Also passes over the compressions directory, whose pointers were already dropped by session
    // above.
    if (path.extension() != ".json") continue;
    // Only regular files are read; a link or a directory under a result's name is left alone.
    if (entry.kind != base::FileKind::regular) continue;
    auto text = base::read_text_file(fs, path, kLocalResultCap);
    if (!text) {
      if (base::is_not_found(text.error())) continue;
      return storage_failure();
    }
    auto ref = records::session_ref_parse(*text);
    // A file whose session cannot be read is logged and kept, so one bad file does not stop the
    // prune. A failed read, by contrast, ends it with the earlier removals already done.
    if (!ref) {
      diagnostics::write_standard_error_line("[cloud-actions] skipped unreadable cached result " + path.string() +
                                             ": " + ref.error());
      continue;
    }
    // A result saved without a session id matches no session and stays unless it was named in
    // `results`.
    if (ref->session_id && std::find(sessions.begin(), sessions.end(), *ref->session_id) != sessions.end())
      TRY(remove_if_present(fs, path));
  }
  return {};
}

}  // namespace tolvek::cloud_actions
