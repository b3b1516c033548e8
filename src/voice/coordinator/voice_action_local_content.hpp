#pragma once
// What a voice cloud action carries of the Listen session's words, which exist only on this machine:
// the window of the session's local transcript that its kind may send (an answer the newest turns
// within 2000 characters, a detection 12 turns of lead-in and the turns after the last one already
// looked at, a compression the turns after the last compressed one; never more than 100 turns),
// the kept result of the detection an answer refers to, and the session's latest kept compression.
// The whole goes into the request's `local_content` just before the request is sent.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "records/cloud_action.hpp"
#include "records/transcript.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kInputTooLarge = "INPUT_TOO_LARGE";
inline constexpr std::string_view kQuestionNotAvailable = "QUESTION_NOT_AVAILABLE";

inline constexpr std::size_t kVoiceWindowTurns = 100;
// Characters (Unicode scalar values, not bytes) of an answer's transcript.
inline constexpr std::size_t kAnswerWindowChars = 2000;
inline constexpr std::uint64_t kDetectionLeadInTurns = 12;

// The characters of a UTF-8 text: its bytes that start a character.
std::size_t unicode_scalar_count(std::string_view text);

// Cuts the turns (ascending seq) to what an action of `kind` over the seqs after `after_seq` through
// `through_seq` may carry. "INPUT_TOO_LARGE" when a detection or a compression would carry more than
// 100 turns.
Result<std::vector<records::SpokenTurn>> trim_transcript_window(std::vector<records::SpokenTurn> turns,
                                                                 records::ActionKind kind, std::uint64_t after_seq,
                                                                 std::uint64_t through_seq);

// Where the content is read from: the data folder, its file system and the pool the transcript read
// blocks on.
struct VoiceContentFiles {
  runtime::Executor blocking;
  base::FileSystem* fs = nullptr;
  std::filesystem::path data_dir;
};

// Stores the request's local content: none for a request with a text; otherwise the transcript
// window of the owner's transcript of `session_id`, the detection named by `audio.question` and the
// session's latest compression covering no turn past `through_seq` (answers and compressions only).
// Every failure leaves the request as it was. The transcript's own header names its project; its
// owner and session must be the owner's and the request's.
boost::asio::awaitable<Status> build_voice_action_local_content(VoiceContentFiles files,
                                                                records::ActionRequest& request, base::Uuid owner);
// The same in the application's data folder, on its blocking pool.
boost::asio::awaitable<Status> build_voice_action_local_content(desktop::App& app, records::ActionRequest& request,
                                                                base::Uuid owner);

}  // namespace tolvek::voice
