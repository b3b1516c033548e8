#pragma once
// The stream of one Listen answer: how the settled snapshot of a voice action reads (ready, gone for
// good, not completed), the "answer" text read out of the model's JSON output while it is still
// arriving, and the progress handler that shows that text in the workspace at most every 50 ms.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "records/cloud_action.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice {

using base::kResultExpired;
inline constexpr std::string_view kActionNotAdmitted = "ACTION_NOT_ADMITTED";

struct AnswerReady {
  records::ActionSnapshot snapshot;
};
// No result exists and none will come for this action.
struct AnswerUnavailable {
  std::string code;
};
// The action has not completed.
struct AnswerNotCompleted {
  std::string code;
};
using AnswerSnapshotOutcome = std::variant<AnswerReady, AnswerUnavailable, AnswerNotCompleted>;

AnswerSnapshotOutcome start_answer_stream(records::ActionSnapshot snapshot);

// The text of the first "answer" member of `output` as far as it has arrived, decoded. Nothing when
// the member has not begun. The text stops before an escape or a UTF-8 sequence that is cut off or
// malformed, so it never holds half a character.
std::optional<std::string> answer_stream_events(std::string_view output);

// One piece of a voice action's stream: a text piece (none for a notice) and whether the output
// starts over.
struct StreamDelta {
  std::optional<std::string> text;
  bool reset = false;
};
using StreamDeltaHandler = std::function<void(const StreamDelta&)>;

inline constexpr std::uint64_t kAnswerExtractionPeriodNs = 50'000'000;

// Sends "voice-answer-progress" for the answer's note title and text; its failure is ignored.
using AnswerProgressEmitter = std::function<Status(std::string_view note_title, std::string_view text)>;

// The progress of one streamed answer; a new answer (or attempt) gets a new one.
struct AnswerProgress {
  std::string buffer;
  std::optional<std::uint64_t> last_extraction;  // monotonic ns
  std::optional<std::string> last_sent_text;
  std::string note_title;
  const ListenClock* clock = nullptr;
  AnswerProgressEmitter emit;
};

// Takes one delta: buffers it and, unless the last extraction is under 50 ms old (a reset always
// passes), extracts the answer text and sends it when it differs from the text sent last.
void forward_answer_progress(AnswerProgress& progress, const StreamDelta& delta);

}  // namespace tolvek::voice
