#pragma once
// The local transcript of a Listen session: transcripts/<owner>/<session>.jsonl in the
// application-data folder, a header line and then one turn a line, only ever appended. Each line is
// written whole, flushed and forced to the disk before the turn counts as committed. One file holds
// at most 64 MiB and all transcripts of a data folder together at most 512 MiB; the total is kept in
// a process-wide table and measured again only when it cannot be trusted.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "records/transcript.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kTranscriptsFolder = "transcripts";
// The owner folder of a transcript made without a signed-in account.
inline constexpr std::string_view kLocalOwnerFolder = "local";
// All transcripts of one data folder together.
inline constexpr std::uint64_t kMaxTranscriptStorageBytes = 512ull * 1024 * 1024;

// "<data dir>/transcripts/<owner or local>/<session>.jsonl". Both ids are written in their canonical
// lower-case form, so no other text ever names a part of the path.
std::filesystem::path transcript_file_path(const std::filesystem::path& data_dir,
                                           const std::optional<base::Uuid>& owner, const base::Uuid& session);

// One recognised turn as the speech pipeline hands it over.
struct TurnInput {
  std::string text;
  records::TurnSource source = records::TurnSource::system;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// The open transcript of one running session, owned by the session task.
class LocalTranscript {
 public:
  // Holds no file (the asynchronous runtime wants results it can default-construct); every real one
  // comes from open_local_transcript.
  LocalTranscript();
  LocalTranscript(LocalTranscript&&) noexcept = default;
  LocalTranscript(const LocalTranscript&) = delete;
  LocalTranscript& operator=(const LocalTranscript&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& path() const { return path_; }
  // Bytes written to the file so far, the header included.
  std::uint64_t written() const { return written_; }
  // The sequence number of the last turn written (0 after the header).
  std::uint64_t last_seq() const { return last_seq_; }
  // Follows the last committed sequence number: it moves only once a turn is on the disk.
  runtime::WatchReceiver<std::uint64_t> subscribe_committed() const { return committed_.subscribe(); }

 private:
  friend struct TranscriptWriter;
  LocalTranscript(base::FileSystem& fs, std::filesystem::path data_dir, std::filesystem::path path,
                  base::FileHandle file);

  base::FileSystem* fs_ = nullptr;
  std::filesystem::path data_dir_;
  std::filesystem::path path_;
  base::FileHandle file_;
  std::uint64_t written_ = 0;
  std::uint64_t last_seq_ = 0;
  runtime::WatchSender<std::uint64_t> committed_;
};

// Creates the file (never opens one that exists) and writes its header. The data folder is resolved
// by the caller. A header that cannot be written takes the new file with it.
boost::asio::awaitable<Result<LocalTranscript>> open_local_transcript(
    runtime::Runtime& runtime, std::filesystem::path data_dir, base::Uuid session, std::string project_id,
    std::optional<base::Uuid> owner, base::UtcTime started_at, base::FileSystem& fs = base::posix_file_system());

// Validates, numbers and writes one turn, then publishes its sequence number. A refused turn uses no
// number and leaves the file as it was.
boost::asio::awaitable<Result<records::SpokenTurn>> append_transcript_turn(runtime::Runtime& runtime,
                                                                           LocalTranscript& transcript, TurnInput turn);

// The same two with the file work on the given blocking executor (an application's blocking pool).
boost::asio::awaitable<Result<LocalTranscript>> open_local_transcript(
    runtime::Executor blocking, std::filesystem::path data_dir, base::Uuid session, std::string project_id,
    std::optional<base::Uuid> owner, base::UtcTime started_at, base::FileSystem& fs = base::posix_file_system());
boost::asio::awaitable<Result<records::SpokenTurn>> append_transcript_turn(runtime::Executor blocking,
                                                                           LocalTranscript& transcript, TurnInput turn);

// The size of every regular file below the data folder's transcripts folder (links are neither
// followed nor counted), kept in the process-wide table. Blocking.
Result<std::uint64_t> measure_transcript_storage(base::FileSystem& fs, const std::filesystem::path& data_dir);

// The same measure on the runtime's blocking pool, for a caller on the asynchronous runtime (the
// storage usage at a session's start). A measure that could not run gives "background task failed".
boost::asio::awaitable<Result<std::uint64_t>> transcript_store_open(runtime::Runtime& runtime,
                                                                    std::filesystem::path data_dir,
                                                                    base::FileSystem& fs = base::posix_file_system());

// The kept total of a data folder, none when it must be measured. A failed holder of the table's
// lock leaves it refusing with "poisoned lock: another task failed inside".
Result<std::optional<std::uint64_t>> kept_transcript_storage(const std::filesystem::path& data_dir);
// Forgets the kept total (after transcripts were removed), so that the next write measures.
Status forget_transcript_storage(const std::filesystem::path& data_dir);

}  // namespace tolvek::voice
