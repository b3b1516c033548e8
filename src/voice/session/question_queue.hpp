#pragma once
// The recent speech of a running Listen session and the questions already answered in it. The turn
// queue holds every stored turn in order, trimmed to about 8000 characters but never past a turn that
// question detection has not looked at yet, and yields the batches that context compression
// summarises. The answered-question keys remember up to 256 questions by their words, so that a
// question heard again, however it is cased, punctuated or ordered, is not answered twice.
//
// Plain operations on the structures: the caller holds the coordinator's lock around each call.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "records/transcript.hpp"

namespace tolvek::voice {

inline constexpr std::size_t kTurnHistoryChars = 8000;
inline constexpr std::size_t kCompressionBatchChars = 2000;
inline constexpr std::size_t kCompressionBatchTurns = 100;
inline constexpr std::size_t kAnsweredQuestionKeys = 256;

struct QueuedTurn {
  std::string text;
  std::uint64_t received_at = 0;  // monotonic nanoseconds
  std::uint64_t ordinal = 0;      // the transcript's seq minus 1
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool microphone = false;
};

struct TurnQueue {
  std::deque<QueuedTurn> turns;
  std::uint64_t next_ordinal = 0;
  // Turns from this ordinal on still wait for question detection.
  std::uint64_t handled_mark = 0;
  // The largest end of any queued system turn.
  std::uint64_t latest_end_ms = 0;
  // Turns from this ordinal on are not compressed yet.
  std::uint64_t compressed_through = 0;
  // Detection looks at no new turn before this monotonic instant.
  std::optional<std::uint64_t> quiet_until;
};

// A stretch of transcript: the turns with seq above `after_seq` up to and including `through_seq`.
struct CompressionBatch {
  std::uint64_t after_seq = 0;
  std::uint64_t through_seq = 0;
  bool operator==(const CompressionBatch&) const = default;
};

// Queues a turn received at `now` (monotonic nanoseconds), trims the queue, returns the new entry.
QueuedTurn push_detection_turn(TurnQueue& queue, std::string_view text, records::TurnSource source,
                               std::uint64_t start_ms, std::uint64_t end_ms,
                               std::uint64_t now = base::performance_counter_now());
// The queued characters, each turn counting its characters and one more.
std::size_t turn_history_length(const TurnQueue& queue);
// The batch from `from_ordinal` on, once 2000 characters or 100 turns have gathered there.
std::optional<CompressionBatch> select_compression_batch(const TurnQueue& queue, std::uint64_t from_ordinal);

// The question's words (runs of letters and digits), lower-cased, sorted by bytes, without repeats.
std::vector<std::string> question_key(std::string_view text);
using AnsweredQuestions = std::deque<std::vector<std::string>>;
// True for a question already remembered, and for one without any word.
bool question_already_answered(const AnsweredQuestions& answered, std::string_view question);
void remember_answered_question(AnsweredQuestions& answered, std::string_view question);

}  // namespace tolvek::voice
