/*
 * Turns a batch of transcript turns into numbered events, checking the batch size first and then
 * each turn's number as its event is built. One bad turn discards the whole batch.
 */
#include "voice/session/listen_events.hpp"

#include <limits>

#include <boost/json/object.hpp>

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {

Result<SessionEventsBatch> build_session_events(std::uint64_t previous_seq, std::span<const records::SpokenTurn> turns) {
  if (turns.empty() || turns.size() > kMaxEventsPerBatch) return fail(std::string(kInvalidEvents));
  SessionEventsBatch batch;
  std::uint64_t seq = previous_seq;
  for (const records::SpokenTurn& turn : turns) {
    // Checked before the increment, which would wrap the number to 0.
    if (seq == std::numeric_limits<std::uint64_t>::max()) return fail(std::string(kInvalidSequence));
    ++seq;
    // After a previous number of 7, turns 8, 9 and 10 pass and give last_seq 10; a batch that
    // starts at 9 or repeats 8 fails.
    if (turn.seq != seq) return fail(std::string(kInvalidSequence));
    boost::json::object event;
    event["event_id"] = base::to_string(turn.id);
    event["seq"] = seq;
    event["source"] = turn.source == records::TurnSource::microphone ? "microphone" : "system";
    event["content_hash"] = base::sha256_hex(std::string_view(turn.text));
    event["character_count"] = static_cast<std::uint64_t>(base::count_scalars(turn.text));
    event["start_ms"] = turn.start_ms;
    event["end_ms"] = turn.end_ms;
    batch.events.push_back(std::move(event));
  }
  batch.last_seq = seq;
  return batch;
}

}  // namespace tolvek::voice
