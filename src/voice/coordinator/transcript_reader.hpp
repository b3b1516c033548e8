#pragma once
// Reading local transcripts back: a window of turns for the voice actions' local content, through a
// process-wide index of line offsets, and the committed turns one by one for the event upload,
// following the writer's committed sequence number. A last line without its line feed is still being
// written and is never read.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/transcript.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::voice {

// The transcripts whose line offsets the process keeps at once.
inline constexpr std::size_t kTranscriptIndexEntries = 8;

// The last `count` turns up to `through`.
struct RecentTurns {
  std::uint64_t count = 0;
};
// The turns after `after_seq` up to `through`.
struct TurnsAfter {
  std::uint64_t after_seq = 0;
};

struct TurnRangeRequest {
  std::filesystem::path path;
  base::Uuid session_id;
  std::optional<base::Uuid> owner;
  std::string project_id;
  // The highest sequence number wanted.
  std::uint64_t through = UINT64_MAX;
  std::variant<RecentTurns, TurnsAfter> window;
};

// The turns of the window in file order. Blocking: runs on the blocking pool. Only the bytes added
// since the file was last read are scanned.
Result<std::vector<records::SpokenTurn>> read_transcript_turns(const TurnRangeRequest& request);

// The event upload's reader: the file opened a second time, read-only, after its header line.
class CommittedTurnReader {
 public:
  // Reads nothing (for the asynchronous runtime's default-constructed results).
  CommittedTurnReader() : committed_(runtime::make_watch<std::uint64_t>(0).second) {}
  CommittedTurnReader(CommittedTurnReader&&) noexcept = default;
  std::uint64_t last_read_seq() const { return last_read_seq_; }

 private:
  friend struct CommittedReading;
  CommittedTurnReader(base::FileHandle file, std::uint64_t offset, runtime::WatchReceiver<std::uint64_t> committed)
      : file_(std::move(file)), offset_(offset), committed_(std::move(committed)) {}
  base::FileHandle file_;
  std::uint64_t offset_ = 0;
  runtime::WatchReceiver<std::uint64_t> committed_;
  std::uint64_t last_read_seq_ = 0;
};

boost::asio::awaitable<Result<CommittedTurnReader>> open_committed_transcript_reader(runtime::Runtime& runtime,
                                                                                   const LocalTranscript& transcript);
// The next committed turn in order; none once `stop` turns true (or its sender is gone) first.
boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>> commit_transcript_records(
    runtime::Runtime& runtime, CommittedTurnReader& reader, runtime::WatchReceiver<bool>& stop);
// The same two with the file work on the given blocking executor (an application's blocking pool).
boost::asio::awaitable<Result<CommittedTurnReader>> open_committed_transcript_reader(runtime::Executor blocking,
                                                                                   const LocalTranscript& transcript);
boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>> commit_transcript_records(
    runtime::Executor blocking, CommittedTurnReader& reader, runtime::WatchReceiver<bool>& stop);

}  // namespace tolvek::voice
