/*
 * Appends session transcripts line by line and keeps their combined size under a limit. Opening
 * checks and makes the folders, creates the file and sends the header through the same line writer
 * that later turns use. That writer holds one storage lock around the size decision, the write and
 * the sync, so two sessions cannot both claim the last free bytes. The kept totals sit in a
 * process-wide table under a mutex of its own, and a missing entry makes the next write walk the
 * folder again. A turn's number is advanced and published only after its line is synced.
 */
#include "voice/coordinator/transcript_store.hpp"

#include <cerrno>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "runtime/poisonable_mutex.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::voice {

namespace {

// The kept totals by data folder. An entry is trusted only between two writes: it is taken out before
// a line is written and put back once the line is on the disk.
struct StorageTotals {
  // Held for a single lookup or change of the map and not during file work; keeping whole writes
  // apart is the storage lock's part.
  runtime::PoisonableMutex mutex;
  // The key is the path text as the caller gave it, so two spellings of one folder would have
  // separate entries.
  std::unordered_map<std::string, std::uint64_t> totals;
};

StorageTotals& storage_totals() {
  // Built once on first use, even when several threads arrive together, and shared by all sessions
  // of the process.
  static StorageTotals table;
  return table;
}

Status set_kept_total(const std::filesystem::path& data_dir, std::uint64_t total) {
  auto& table = storage_totals();
  auto guard = TRY(table.mutex.lock());
  table.totals[data_dir.string()] = total;
  return {};
}

// Stops at the largest value instead of wrapping, so that a huge sum still fails a limit check.
// With b = 5 and a one below the maximum, a is greater than the maximum minus 5 and the maximum
// comes back.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// The friend through which the free functions below reach a transcript's private state, so that
// only this source file can change its byte count and sequence number.
struct TranscriptWriter {
  static LocalTranscript make(base::FileSystem& fs, std::filesystem::path data_dir, std::filesystem::path path,
                              base::FileHandle file) {
    return LocalTranscript(fs, std::move(data_dir), std::move(path), std::move(file));
  }

  // The storage decision and the write of one line; the caller holds the storage lock. Blocking.
  static Status write_line_locked(LocalTranscript& t, const std::string& line) {
    const std::uint64_t length = line.size();
    std::optional<std::uint64_t> total;
    // A new file always measures: transcripts may have come or gone outside this process.
    if (t.written_ > 0) total = TRY(kept_transcript_storage(t.data_dir_));
    // Reached by a new file and whenever the table has no entry, as after a write that failed
    // halfway. The measure stores its own result in the table.
    if (!total) total = TRY(measure_transcript_storage(*t.fs_, t.data_dir_));
    std::uint64_t after = saturating_add(*total, length);
    // A total of exactly the limit still fits. With 10 bytes left, a 20-byte line goes over on the
    // kept figure, and is written after all if the fresh measure finds enough room.
    if (after > kMaxTranscriptStorageBytes) {
      // The kept figure may be stale (files removed by hand): only a fresh one refuses.
      total = TRY(measure_transcript_storage(*t.fs_, t.data_dir_));
      after = saturating_add(*total, length);
      if (after > kMaxTranscriptStorageBytes) return fail(std::string(kTranscriptStorageFull));
    }
    // Taken out before the first byte goes to the file: if the write or the sync fails, no figure
    // that misses part of a line stays behind, and the next write measures the disk.
    TRY(forget_transcript_storage(t.data_dir_));
    if (auto wrote = t.file_.write(base::as_bytes(line)); !wrote) return fail(fs_message(wrote.error()));
    if (auto synced = t.file_.sync(); !synced) return fail(fs_message(synced.error()));
    // The total and the transcript's own count move only after the sync, so neither includes a
    // line that may not have reached the disk.
    TRY(set_kept_total(t.data_dir_, after));
    t.written_ += length;
    return {};
  }

  static boost::asio::awaitable<Status> write_line(runtime::Executor blocking, LocalTranscript& t, std::string line) {
    // Added before the limit check, so the newline counts towards both the file's limit and the
    // storage total.
    line.push_back('\n');
    if (saturating_add(t.written_, line.size()) > records::kMaxTranscriptBytes)
      co_return fail(std::string(kTranscriptFileFull));
    // Held until this coroutine ends, across the wait for the blocking job; letting go earlier
    // would allow another session to decide on a total that this line is about to change.
    auto guard = co_await platform::transcript_storage_lock().lock();
    // Capturing by reference works because the line lives in this coroutine's frame, which stays
    // suspended until the job is done; the caller must keep the transcript alive as long.
    auto job = [&t, &line] { return write_line_locked(t, line); };
    auto ran = co_await runtime::spawn_blocking_on(blocking, std::move(job));
    // Two layers of result: the outer one fails when the job itself gave no outcome, the inner one
    // carries the status of the write.
    if (!ran) co_return fail(local_transcript_error_message(kTranscriptBackgroundFailed));
    co_return std::move(*ran);
  }

  static void publish(LocalTranscript& t) {
    // Called only after a successful write. The receivers of the watch see the new number once the
    // line is on the disk.
    t.last_seq_ += 1;
    t.committed_.send(t.last_seq_);
  }
  static std::uint64_t next_seq(const LocalTranscript& t) { return t.last_seq_ + 1; }
  static void close(LocalTranscript& t) { (void)t.file_.close(); }
};

// Only the sending half of the watch is kept; receivers are made later by subscribing. It starts
// at 0, the same as the last sequence number of a transcript without turns.
LocalTranscript::LocalTranscript() : committed_(runtime::make_watch<std::uint64_t>(0).first) {}

LocalTranscript::LocalTranscript(base::FileSystem& fs, std::filesystem::path data_dir, std::filesystem::path path,
                                 base::FileHandle file)
    : fs_(&fs),
      data_dir_(std::move(data_dir)),
      path_(std::move(path)),
      file_(std::move(file)),
      committed_(runtime::make_watch<std::uint64_t>(0).first) {}

// Writer and reader both build the path here, so a change of the layout reaches both, but files
// already written under the old layout would no longer be found.
std::filesystem::path transcript_file_path(const std::filesystem::path& data_dir,
                                           const std::optional<base::Uuid>& owner, const base::Uuid& session) {
  const std::string owner_folder = owner ? base::to_string(*owner) : std::string(kLocalOwnerFolder);
  return data_dir / kTranscriptsFolder / owner_folder / (base::to_string(session) + ".jsonl");
}

boost::asio::awaitable<Result<LocalTranscript>> open_local_transcript(runtime::Executor blocking,
                                                                      std::filesystem::path data_dir,
                                                                      base::Uuid session, std::string project_id,
                                                                      std::optional<base::Uuid> owner,
                                                                      base::UtcTime started_at, base::FileSystem& fs) {
  if (project_id.size() > records::kMaxTranscriptProjectIdBytes)
    co_return fail(std::string(kInvalidTranscriptProject));
  records::TranscriptHeader header;
  header.session_id = session;
  header.owner = owner;
  header.project_id = std::move(project_id);
  header.started_at = started_at;
  std::filesystem::path path = transcript_file_path(data_dir, owner, session);
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) co_return fail(std::string(kInvalidTranscriptDirectory));

  auto create = [&]() -> Result<base::FileHandle> {
    // Never written through a link: the account's data removal does not follow one either, so what
    // lay behind it would outlive the account. Looked at before the folders are made, and after.
    auto real_folders = [&](bool must_exist) -> Status {
      // The transcripts folder comes first, then the owner's folder in it. On the first pass a
      // missing one is fine, as it is about to be made; on the second it is an error.
      for (const auto& folder : {parent.parent_path(), parent}) {
        auto found = fs.stat(folder, false);
        if (!found) return fail(fs_message(found.error()));
        if (!*found && !must_exist) continue;
        if (!*found || (*found)->kind != base::FileKind::directory) return fail(fs_message(base::fs_error(ELOOP)));
      }
      return {};
    };
    TRY(real_folders(false));
    if (auto made = base::create_directories(fs, parent); !made) return fail(fs_message(made.error()));
    TRY(real_folders(true));
    base::OpenOptions options;
    options.access = base::OpenAccess::read_write;
    options.create = true;
    // Exclusive creation makes a second open of the same session fail instead of adding another
    // header to an existing file.
    options.exclusive = true;
    auto opened = base::open_file(fs, path, options);
    if (!opened) return fail(fs_message(opened.error()));
    // The new name survives a power cut from the header on.
    if (auto synced = fs.sync_directory(parent); !synced) return fail(fs_message(synced.error()));
    return std::move(*opened);
  };
  auto created = co_await runtime::spawn_blocking_on(blocking, std::move(create));
  if (!created) co_return fail(local_transcript_error_message(kTranscriptBackgroundFailed));
  base::FileHandle file = CO_TRY(std::move(*created));

  // The path is copied, not moved, because the clean-up below still needs it.
  LocalTranscript transcript = TranscriptWriter::make(fs, std::move(data_dir), path, std::move(file));
  std::string header_json = records::transcript_header_to_json(header);
  auto wrote = co_await TranscriptWriter::write_line(blocking, transcript, std::move(header_json));
  if (!wrote) {
    // Closed before the removal. A file that is already gone counts as removed, and the caller
    // then gets the write's error; a removal that fails for another reason is reported in its
    // place.
    TranscriptWriter::close(transcript);
    auto remove = [&] { return fs.remove(path); };
    auto removed = co_await runtime::spawn_blocking_on(blocking, std::move(remove));
    if (!removed) co_return fail(local_transcript_error_message(kTranscriptBackgroundFailed));
    if (!*removed && !base::is_not_found(removed->error())) co_return fail(fs_message(removed->error()));
    co_return fail(std::move(wrote.error()));
  }
  co_return std::move(transcript);
}

boost::asio::awaitable<Result<records::SpokenTurn>> append_transcript_turn(runtime::Executor blocking,
                                                                           LocalTranscript& transcript, TurnInput turn) {
  // A turn may start and end at the same millisecond; only an end before the start is refused.
  if (base::is_blank(turn.text) || turn.end_ms < turn.start_ms) co_return fail(std::string(kInvalidTranscriptTurn));
  auto id = base::new_uuid_v4();
  records::SpokenTurn record;
  record.id = CO_TRY(std::move(id));
  // Read before the write suspends and advanced after it, so appends to one transcript must run
  // one after another, or two turns would take the same number. The first turn gets 1.
  record.seq = TranscriptWriter::next_seq(transcript);
  record.source = turn.source;
  record.start_ms = turn.start_ms;
  record.end_ms = turn.end_ms;
  record.text = std::move(turn.text);
  std::string line = records::spoken_turn_to_json(record);
  auto wrote = co_await TranscriptWriter::write_line(blocking, transcript, std::move(line));
  CO_TRY(std::move(wrote));
  TranscriptWriter::publish(transcript);
  co_return std::move(record);
}

Result<std::uint64_t> measure_transcript_storage(base::FileSystem& fs, const std::filesystem::path& data_dir) {
  std::uint64_t total = 0;
  // Folders still to be walked. An explicit list replaces recursion, so the depth of the tree does
  // not use up the stack.
  std::vector<std::filesystem::path> pending{data_dir / kTranscriptsFolder};
  while (!pending.empty()) {
    const std::filesystem::path dir = std::move(pending.back());
    pending.pop_back();
    auto entries = fs.list(dir);
    if (!entries) {
      // A missing folder counts as empty, so a data folder without any transcripts measures 0.
      if (base::is_not_found(entries.error())) continue;
      return fail(fs_message(entries.error()));
    }
    for (const auto& entry : *entries) {
      const std::filesystem::path path = dir / entry.name;
      if (entry.kind == base::FileKind::symlink) continue;
      if (entry.kind == base::FileKind::directory) {
        pending.push_back(path);
        continue;
      }
      // The listing gives only the kind, so the size needs its own look; the entry may have
      // changed in between, which is why the kind is checked again.
      auto found = fs.stat(path, false);
      if (!found) return fail(fs_message(found.error()));
      // Gone since the listing: it takes no room any more.
      if (!*found || (*found)->kind == base::FileKind::symlink) continue;
      if ((*found)->kind == base::FileKind::directory) {
        pending.push_back(path);
        continue;
      }
      // Compared by subtraction, because adding first could wrap round and make the total look
      // small.
      if ((*found)->size > std::numeric_limits<std::uint64_t>::max() - total)
        return fail(std::string(kTranscriptStorageOverflow));
      total += (*found)->size;
    }
  }
  // Stored only after a complete walk; an error on the way returns earlier and leaves the table as
  // it was.
  TRY(set_kept_total(data_dir, total));
  return total;
}

boost::asio::awaitable<Result<LocalTranscript>> open_local_transcript(runtime::Runtime& runtime,
                                                                      std::filesystem::path data_dir,
                                                                      base::Uuid session, std::string project_id,
                                                                      std::optional<base::Uuid> owner,
                                                                      base::UtcTime started_at, base::FileSystem& fs) {
  return open_local_transcript(runtime.blocking_executor(), std::move(data_dir), session, std::move(project_id),
                               owner, started_at, fs);
}

boost::asio::awaitable<Result<records::SpokenTurn>> append_transcript_turn(runtime::Runtime& runtime,
                                                                           LocalTranscript& transcript, TurnInput turn) {
  return append_transcript_turn(runtime.blocking_executor(), transcript, std::move(turn));
}

boost::asio::awaitable<Result<std::uint64_t>> transcript_store_open(runtime::Runtime& runtime,
                                                                    std::filesystem::path data_dir,
                                                                    base::FileSystem& fs) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [&fs, dir = std::move(data_dir)] { return measure_transcript_storage(fs, dir); };
  auto measured = co_await runtime::spawn_blocking(runtime, std::move(job));
  if (!measured) co_return fail(local_transcript_error_message(kTranscriptBackgroundFailed));
  co_return std::move(*measured);
}

Result<std::optional<std::uint64_t>> kept_transcript_storage(const std::filesystem::path& data_dir) {
  auto& table = storage_totals();
  auto guard = TRY(table.mutex.lock());
  auto it = table.totals.find(data_dir.string());
  // No entry is not the same as a kept total of 0: the first asks for a measure, the second is a
  // real figure.
  if (it == table.totals.end()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{it->second};
}

Status forget_transcript_storage(const std::filesystem::path& data_dir) {
  auto& table = storage_totals();
  auto guard = TRY(table.mutex.lock());
  table.totals.erase(data_dir.string());
  return {};
}

}  // namespace tolvek::voice
