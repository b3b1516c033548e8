/*
 * Finds the transcripts that belong to a stored session and removes them when asked. The work has
 * two phases: a scan of the owner folders gathers the paths, and removal starts only after the
 * whole scan has passed. A bad header or a running session therefore fails the call while the
 * files are still in place. Listen's hold and the storage lock are kept across both phases.
 */
#include "voice/coordinator/transcript_deletion.hpp"

#include <algorithm>
#include <array>

#include "base/fs.hpp"
#include "platform/platform.hpp"
#include "records/transcript.hpp"
#include "voice/coordinator/transcript_errors.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::voice {

namespace {

// The first line of the file (without its line feed), read through an 8 KiB buffer.
Result<std::string> first_line(base::FileSystem& fs, const std::filesystem::path& path) {
  auto file = base::open_file(fs, path, base::OpenOptions{});
  if (!file) return fail(fs_message(file.error()));
  std::string line;
  std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return fail(fs_message(got.error()));
    // The file ended without a line feed: what was gathered is the line, and it is empty for an
    // empty file.
    if (*got == 0) return line;
    const auto* begin = reinterpret_cast<const char*>(buffer.data());
    const auto* end = begin + *got;
    const auto* nl = std::find(begin, end, '\n');
    line.append(begin, nl);
    if (nl != end) {
      // Tested on the whole line, since the carriage return may have come at the end of the
      // previous buffer.
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
  }
}

// Milliseconds from `from` to `to`, fractions dropped towards the earlier time.
__int128 elapsed_ms(base::UtcTime from, base::UtcTime to) {
  const __int128 ns = (static_cast<__int128>(to.seconds) - from.seconds) * 1'000'000'000 +
                      (static_cast<__int128>(to.nanos) - from.nanos);
  __int128 ms = ns / 1'000'000;
  // Division truncates towards zero, so negative remainders need one more step down: -1 ns gives
  // 0, then -1 ms. Without it, a transcript begun 1 ns before the capture would count as inside
  // it.
  if (ns % 1'000'000 < 0) ms -= 1;
  return ms;
}

// Recording ids, when present, decide alone and the times are ignored. Otherwise the start must
// lie within the capture, both ends included: with a duration of 60000, a start 60000 ms later
// matches and 60001 does not. Without ids or a duration nothing matches.
bool matches(const TranscriptSelector& selector, const records::TranscriptHeader& header) {
  if (selector.project_id != header.project_id) return false;
  if (!selector.recording_ids.empty())
    return std::find(selector.recording_ids.begin(), selector.recording_ids.end(), header.session_id) !=
           selector.recording_ids.end();
  if (!selector.duration_ms) return false;
  const __int128 d = elapsed_ms(selector.started_at, header.started_at);
  return d >= 0 && d <= static_cast<__int128>(*selector.duration_ms);
}

// A fixed order makes the first failure met independent of the order of the directory listing.
std::vector<base::DirEntry> by_name(std::vector<base::DirEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

Status remove_transcript_files(base::FileSystem& fs, bool remove, const std::filesystem::path& data_dir,
                               const std::vector<std::filesystem::path>& paths) {
  if (!remove) return {};
  // Comes before the first removal, so a failure here leaves the files untouched. A failure in the
  // loop below leaves the earlier paths already removed.
  TRY(forget_transcript_storage(data_dir));
  for (const auto& path : paths)
    if (auto removed = fs.remove(path); !removed) return fail(fs_message(removed.error()));
  return {};
}

}  // namespace

Status delete_session_transcript(const std::filesystem::path& data_dir, const std::vector<TranscriptSelector>& selectors,
                                 const std::optional<std::string>& owner_dir, bool remove,
                                 const TryHoldListen& hold_listen) {
  if (selectors.empty()) return {};
  // Released in the reverse order: the storage lock first, then Listen's.
  const ListenHold listen = TRY(hold_listen());
  auto storage = platform::transcript_storage_lock().try_lock();
  if (!storage) return fail(std::string(kTranscriptStorageBusy));

  base::FileSystem& fs = base::posix_file_system();
  const std::filesystem::path root = data_dir / kTranscriptsFolder;
  std::vector<std::filesystem::path> found;
  auto owners = fs.list(root);
  if (!owners) {
    if (!base::is_not_found(owners.error())) return fail(fs_message(owners.error()));
    // No transcripts folder means nothing to find, but a removal still goes through
    // forget_transcript_storage.
    return remove_transcript_files(fs, remove, data_dir, found);
  }
  for (const auto& owner : by_name(std::move(*owners))) {
    // Real folders only: a link is neither followed nor counted.
    if (owner.kind != base::FileKind::directory) continue;
    if (owner_dir && owner.name != *owner_dir) continue;
    auto files = fs.list(root / owner.name);
    if (!files) return fail(fs_message(files.error()));
    for (const auto& file : by_name(std::move(*files))) {
      const std::filesystem::path path = root / owner.name / file.name;
      if (file.kind != base::FileKind::regular || path.extension() != ".jsonl") continue;
      const std::string line = TRY(first_line(fs, path));
      auto header = records::read_transcript_header(line);
      // Without a header the file cannot be ruled out, so it stops the deletion even if it belongs
      // to another session.
      if (!header) return fail(std::string(kInvalidHeaderForDeletion));
      for (const auto& selector : selectors) {
        if (!matches(selector, *header)) continue;
        if (listen.running_session == header->session_id) return fail(std::string(kStopListenFirst));
        found.push_back(path);
        // One match is enough; going on could list the same path twice for removal.
        break;
      }
    }
  }
  return remove_transcript_files(fs, remove, data_dir, found);
}

}  // namespace tolvek::voice
