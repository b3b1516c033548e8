/*
 * Reads transcript lines back from disk in two ways that share one buffered line reader. Window
 * requests check the header, bring a cached index of line offsets up to date and jump straight to
 * the first wanted turn. The upload's reader keeps its own offset and sequence number, and waits
 * until the writer's committed number passes the last turn it handed out. File work in the
 * coroutines runs on the blocking executor.
 */
#include "voice/coordinator/transcript_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cerrno>
#include <map>
#include <utility>

#include "runtime/poisonable_mutex.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::voice {

namespace {

// Call it directly after the failed system call, before another one can overwrite errno.
std::string errno_message() { return local_transcript_error_message(base::os_error_text(errno)); }

// One line as read: its bytes with the line feed, and whether the line feed was there.
struct Line {
  std::string bytes;
  bool complete = false;
};

// Lines from a position of a file, through an 8 KiB buffer, with positioned reads so that a reader
// may jump to any offset of the index.
class LineReader {
 public:
  // The descriptor is borrowed: the caller keeps it open for as long as the reader is used.
  LineReader(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}

  void seek(std::uint64_t offset) {
    offset_ = offset;
    // The buffered bytes belong to the old position, so they are dropped.
    begin_ = end_ = 0;
  }
  std::uint64_t offset() const { return offset_; }

  // None at the end of the file; a line without its line feed when the file ends inside it.
  Result<std::optional<Line>> next() {
    Line line;
    for (;;) {
      if (begin_ == end_) {
        // When the buffer is used up, offset_ has advanced past all of it and is exactly where the
        // next read belongs.
        const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
        if (got < 0) {
          if (errno == EINTR) continue;
          return fail(errno_message());
        }
        if (got == 0) {
          if (line.bytes.empty()) return std::optional<Line>{};
          return std::optional<Line>{std::move(line)};
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      const char* start = buffer_.data() + begin_;
      const void* found = std::memchr(start, '\n', end_ - begin_);
      // The line feed is taken along, so byte counts add up to file offsets. A 10000-byte line
      // starting on a fresh buffer is gathered as 8192 bytes and then 1808 if the reads come back
      // full.
      const std::size_t take =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1 : end_ - begin_;
      line.bytes.append(start, take);
      begin_ += take;
      offset_ += take;
      if (found) {
        line.complete = true;
        return std::optional<Line>{std::move(line)};
      }
    }
  }

 private:
  int fd_;
  std::uint64_t offset_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The text of a line without its "\n" or "\r\n".
std::string_view without_line_end(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  return bytes;
}

Result<records::SpokenTurn> parse_turn(const Line& line) {
  auto turn = records::read_spoken_turn(without_line_end(line.bytes));
  if (!turn) return fail(std::string(kCorruptTranscript));
  return std::move(*turn);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // Two owners would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What the process knows of one transcript's lines: offsets[0] is the header line's length, offsets[k]
// the offset just past turn k. The file's identity and modification time say whether it still holds.
struct IndexEntry {
  // A 100-byte header followed by turns of 50 and 70 bytes gives {100, 150, 220}, with scanned_len
  // at 220.
  std::vector<std::uint64_t> offsets;
  std::uint64_t scanned_len = 0;
  std::optional<std::int64_t> modified_ns;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;  // device, inode
};

// The mutex guards the map and its entries, which are keyed by the path's text.
struct IndexCache {
  runtime::PoisonableMutex mutex;
  std::map<std::string, IndexEntry> entries;
};

IndexCache& index_cache() {
  static IndexCache cache;
  return cache;
}

std::int64_t modified_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Brings the entry up to the file's end (its last complete line). Fails on the first bad turn,
// keeping what was indexed before it.
Status extend_index(LineReader& reader, IndexEntry& entry) {
  reader.seek(entry.scanned_len);
  for (;;) {
    auto next = TRY(reader.next());
    // An unfinished last line is not counted in scanned_len, so the next scan reads it again from
    // its start.
    if (!next || !next->complete) return {};
    auto turn = TRY(parse_turn(*next));
    // With only the header indexed the size is 1, so the first turn must have number 1 and later
    // ones must follow without gaps or repeats.
    if (turn.seq != entry.offsets.size() || turn.end_ms < turn.start_ms)
      return fail(std::string(kInvalidTranscriptSequence));
    entry.scanned_len += next->bytes.size();
    entry.offsets.push_back(entry.scanned_len);
  }
}

}  // namespace

Result<std::vector<records::SpokenTurn>> read_transcript_turns(const TurnRangeRequest& request) {
  const Fd fd(::open(request.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_message());
  // Taken from the open descriptor, so size and identity describe the very file being read even if
  // the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_message());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > records::kMaxTranscriptBytes) return fail(std::string(kTranscriptTooLarge));

  LineReader reader(fd.get(), 0);
  auto first = TRY(reader.next());
  if (!first) return fail(std::string(kInvalidTranscriptHeader));
  auto header = records::read_transcript_header(without_line_end(first->bytes));
  if (!header) return fail(std::string(kInvalidTranscriptHeader));
  if (!first->complete || header->version != records::kTranscriptVersion || header->owner != request.owner ||
      header->session_id != request.session_id || header->project_id != request.project_id)
    return fail(std::string(kTranscriptOwnershipMismatch));
  const std::uint64_t header_len = first->bytes.size();

  auto& cache = index_cache();
  // Held until the function returns, because entry refers into the shared map; window reads in
  // this process therefore run one at a time.
  auto guard = TRY(cache.mutex.lock());
  const std::string key = request.path.string();
  // A ninth path empties the whole cache rather than evicting one entry; the other transcripts are
  // scanned afresh when next asked for.
  if (cache.entries.size() >= kTranscriptIndexEntries && !cache.entries.contains(key)) cache.entries.clear();
  IndexEntry& entry = cache.entries[key];
  const std::pair<std::uint64_t, std::uint64_t> identity{st.st_dev, st.st_ino};
  const bool same_file = entry.identity == identity && !entry.offsets.empty() && size >= entry.scanned_len;
  // Growth is taken as appended lines, while an equal size needs an unchanged modification time.
  // With 220 bytes scanned, a size of 300 resumes, 220 with a new time rebuilds, and 200 has
  // already failed the size test above.
  const bool resumable = same_file && (size > entry.scanned_len || entry.modified_ns == modified_ns_of(st));
  if (!resumable) {
    entry = IndexEntry{};
    entry.offsets = {header_len};
    entry.scanned_len = header_len;
    entry.identity = identity;
  }
  // The times are recorded only after a whole scan, so that a failed one is looked at again.
  entry.modified_ns.reset();
  TRY(extend_index(reader, entry));
  entry.modified_ns = modified_ns_of(st);

  // The first offset belongs to the header, so it is not counted as a turn.
  const std::uint64_t indexed = entry.offsets.size() - 1;
  const std::uint64_t end = std::min(indexed, request.through);
  std::uint64_t start = 0;
  // With 10 turns available, the 3 most recent start at 7 and give turns 8 to 10; those after 4
  // give 5 to 10. A count above end starts at 0 instead of wrapping, and an after_seq beyond end
  // gives an empty result.
  if (const auto* recent = std::get_if<RecentTurns>(&request.window))
    start = recent->count > end ? 0 : end - recent->count;
  else
    start = std::min(end, std::get<TurnsAfter>(request.window).after_seq);

  std::vector<records::SpokenTurn> turns;
  turns.reserve(end - start);
  // The end of turn start is also the beginning of turn start + 1; for start 0 it is the end of
  // the header.
  reader.seek(entry.offsets[start]);
  for (std::uint64_t i = start; i < end; ++i) {
    auto next = TRY(reader.next());
    if (!next || !next->complete) return fail(std::string(kCorruptTranscript));
    turns.push_back(TRY(parse_turn(*next)));
  }
  return turns;
}

// A friend of CommittedTurnReader, which lets these functions build one and move its private
// position.
struct CommittedReading {
  static CommittedTurnReader make(base::FileHandle file, std::uint64_t offset,
                                  runtime::WatchReceiver<std::uint64_t> committed) {
    return CommittedTurnReader(std::move(file), offset, std::move(committed));
  }

  // Reads the line after the last one handed out. Blocking.
  static Result<records::SpokenTurn> read_next(CommittedTurnReader& r) {
    // A new line reader is made for each turn; bytes it buffered beyond the line are simply read
    // again next time.
    LineReader reader(r.file_.fd(), r.offset_);
    auto next = TRY(reader.next());
    // The committed number promised this line, so its absence is an error and not a reason to
    // wait.
    if (!next || !next->complete) return fail(std::string(kCommittedRecordMissing));
    auto turn = TRY(parse_turn(*next));
    if (turn.seq != r.last_read_seq_ + 1) return fail(std::string(kInvalidTranscriptSequence));
    // The position moves only after every check has passed, so a failed read leaves the reader at
    // the same line.
    r.offset_ += next->bytes.size();
    r.last_read_seq_ = turn.seq;
    return turn;
  }

  static boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>> next(runtime::Executor blocking,
                                                                                CommittedTurnReader& r,
                                                                                runtime::WatchReceiver<bool>& stop) {
    for (;;) {
      // Checked before the committed number, so a stop wins even when turns are ready.
      if (stop.borrow_and_update()) co_return std::optional<records::SpokenTurn>{};
      // With 5 committed and 3 read, two calls return turns 4 and 5 without waiting.
      if (r.committed_.borrow_and_update() > r.last_read_seq_) {
        // The job works on the caller's reader by reference, so the reader must stay alive and
        // otherwise unused until the job ends.
        auto job = [&r] { return read_next(r); };
        auto read = co_await runtime::spawn_blocking_on(blocking, std::move(job));
        // This is the failure of the background task itself; the read's own error is unwrapped on
        // the next line.
        if (!read) co_return fail(local_transcript_error_message(kTranscriptBackgroundFailed));
        auto turn = CO_TRY(std::move(*read));
        co_return std::optional<records::SpokenTurn>{std::move(turn)};
      }
      // A new committed number leads back to the checks at the top, whereas a wake from the stop
      // channel ends the reading whatever its value.
      auto stopped = stop.changed();
      auto committed = r.committed_.changed();
      auto woke = co_await runtime::select(std::move(stopped), std::move(committed));
      // A stop, or a writer gone with nothing more to commit.
      if (woke.index() == 0 || !std::get<1>(woke)) co_return std::optional<records::SpokenTurn>{};
    }
  }
};

boost::asio::awaitable<Result<CommittedTurnReader>> open_committed_transcript_reader(runtime::Executor blocking,
                                                                                   const LocalTranscript& transcript) {
  struct Opened {
    base::FileHandle file;
    std::uint64_t header_len = 0;
  };
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [path = transcript.path()]() -> Result<Opened> {
    // The path was copied into the job, so the blocking thread does not touch the transcript
    // object.
    auto& fs = base::posix_file_system();
    auto file = base::open_file(fs, path, base::OpenOptions{});
    if (!file) return fail(local_transcript_error_message(file.error().message));
    LineReader reader(file->fd(), 0);
    auto first = TRY(reader.next());
    if (!first) return fail(std::string(kMissingCommittedHeader));
    // The header's length is where the first turn begins.
    return Opened{std::move(*file), first->bytes.size()};
  };
  auto opened = co_await runtime::spawn_blocking_on(blocking, std::move(job));
  if (!opened) co_return fail(local_transcript_error_message(kTranscriptBackgroundFailed));
  Opened got = CO_TRY(std::move(*opened));
  // The transcript is used again after the wait, so it must outlive this coroutine. The new reader
  // starts at sequence 0, so turns committed before it was opened are handed out too.
  co_return CommittedReading::make(std::move(got.file), got.header_len, transcript.subscribe_committed());
}

boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>> commit_transcript_records(
    runtime::Executor blocking, CommittedTurnReader& reader, runtime::WatchReceiver<bool>& stop) {
  // Writes nothing: it hands out the next turn the writer has already committed. The reader and
  // stop are held by reference until the awaitable finishes.
  return CommittedReading::next(std::move(blocking), reader, stop);
}

boost::asio::awaitable<Result<CommittedTurnReader>> open_committed_transcript_reader(runtime::Runtime& runtime,
                                                                                   const LocalTranscript& transcript) {
  return open_committed_transcript_reader(runtime.blocking_executor(), transcript);
}

boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>> commit_transcript_records(
    runtime::Runtime& runtime, CommittedTurnReader& reader, runtime::WatchReceiver<bool>& stop) {
  return commit_transcript_records(runtime.blocking_executor(), reader, stop);
}

}  // namespace tolvek::voice
