#pragma once
// The session events of a batch of transcript turns: each event tells the platform a turn's id,
// sequence number, side, timing and length, with a SHA-256 digest of its text in place of the text.
// A batch holds 1 to 32 turns whose numbers follow the last event sent without a gap.

#include <cstdint>
#include <span>

#include <boost/json/array.hpp>

#include "base/result.hpp"
#include "records/transcript.hpp"

namespace tolvek::voice {

inline constexpr std::size_t kMaxEventsPerBatch = 32;

struct SessionEventsBatch {
  std::uint64_t last_seq = 0;
  boost::json::array events;
};

// "INVALID_EVENTS" for no turns or more than 32, "INVALID_SEQUENCE" when a turn's number is not the
// next one; nothing is built then.
Result<SessionEventsBatch> build_session_events(std::uint64_t previous_seq, std::span<const records::SpokenTurn> turns);

}  // namespace tolvek::voice
