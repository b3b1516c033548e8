#pragma once
// The transcript window a voice cloud action carries in its local content: Tolvek keeps the words of
// a Listen session on the user's machine, and sends with each question detection, live answer and
// context compression the turns it needs, the kept result of the detection an answer answers, and
// the session's latest compression:
//
//   {"transcript": [{"event_id", "seq", "source", "start_ms", "end_ms", "text"}, ...],
//    "detection": {"action_id", "result"} | null, "compression": {"action_id", "result"} | null}
//
// A request without local content reads as an empty window: the backend answers from what the
// request carries besides (and, for a live answer, from the detection result it kept itself). Turn numbers count from 1; a request's range (after_seq, through_seq]
// holds the turns with after_seq < seq <= through_seq.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"

namespace tolvek::local_platform {

struct VoiceTurn {
  std::uint64_t seq = 0;
  bool microphone = false;  // the user's own words; otherwise the other side of the conversation
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
};

// The kept result of an earlier action of the session, as Tolvek saved it.
struct ResultReference {
  std::string action_id;
  std::string result;
};

struct VoiceWindow {
  std::vector<VoiceTurn> turns;  // in ascending seq
  std::optional<ResultReference> detection;
  std::optional<ResultReference> compression;
};

// None or null: an empty window. Anything else must read as above ("INVALID_BODY" otherwise); keys
// it does not know are skipped.
Result<VoiceWindow> read_voice_window(const std::optional<boost::json::value>& local_content);

// The turns with after < seq <= through, in order.
std::vector<VoiceTurn> turns_in_range(const VoiceWindow& window, std::uint64_t after, std::uint64_t through);

// The summary text of the window's compression: its result's "summary"; none without one or when
// the result does not read.
std::optional<std::string> earlier_summary(const VoiceWindow& window);

}  // namespace tolvek::local_platform
