/*
 * Gathers the local words and earlier results that a voice action sends along, and stores them in
 * the request as one JSON object. The transcript is read on the blocking pool with a range that
 * suits the action's kind, then cut exactly by the trimming function. After that come the kept
 * detection that an answer refers to and, for some kinds, the latest compression. The request's
 * content is assigned in the last step, so a failure on the way leaves it untouched.
 */
#include "voice/coordinator/voice_action_local_content.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "base/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/transcript_reader.hpp"
#include "voice/coordinator/transcript_store.hpp"
#include "voice/session/voice_failures.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;

// A header line is far shorter: its project id is at most 1 KiB, escaped at most six-fold.
constexpr std::size_t kHeaderReadCap = 64 * 1024;

// The project the transcript's header line names; empty when the line cannot be read, so that the
// reader, which checks the header again, reports why.
std::string header_project(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string head;
  std::array<char, 4096> buffer{};
  // Reads in 4 KiB steps until a newline turns up. The cap is tested before each read, so the text
  // can end slightly above it, and a file without any newline is not read whole.
  while (head.size() < kHeaderReadCap && head.find('\n') == std::string::npos) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is tried again; the end of the file or another error ends the
    // loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t end = head.find('\n');
  // Without a newline the header is incomplete, and a partial line is not parsed.
  if (end == std::string::npos) return {};
  std::string_view line(head.data(), end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto header = records::read_transcript_header(line);
  return header ? header->project_id : std::string();
}

std::string_view source_text(records::TurnSource source) {
  return source == records::TurnSource::microphone ? "microphone" : "system";
}

bj::object turn_object(const records::SpokenTurn& turn) {
  bj::object out;
  out["event_id"] = base::to_string(turn.id);
  out["seq"] = turn.seq;
  out["source"] = source_text(turn.source);
  out["start_ms"] = turn.start_ms;
  out["end_ms"] = turn.end_ms;
  out["text"] = turn.text;
  return out;
}

bj::object reference_object(const base::Uuid& action, const std::string& result) {
  bj::object out;
  out["action_id"] = base::to_string(action);
  // The result is placed as a string, as it was kept; JSON inside it is not parsed or nested.
  out["result"] = result;
  return out;
}

// The "through_seq" of a kept compression's result: the last turn it covers.
Result<std::uint64_t> compression_through(const std::string& result) {
  boost::system::error_code ec;
  const bj::value parsed = bj::parse(result, ec);
  const bj::object* object = ec ? nullptr : parsed.if_object();
  const bj::value* through = object ? object->if_contains("through_seq") : nullptr;
  if (through) {
    // Boost.JSON stores an integer that fits the signed type as signed and only larger ones as
    // unsigned, so 42 arrives through the second test. A negative number, a fraction, a string or
    // a missing field is an invalid result.
    if (const auto* u = through->if_uint64()) return *u;
    if (const auto* i = through->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return fail(std::string(base::kInvalidAiResult));
}

// The session's latest compression as a reference, when it covers no turn past `through_seq`.
Result<std::optional<bj::object>> latest_compression(const VoiceContentFiles& files, const base::Uuid& owner,
                                                     const base::Uuid& session, std::uint64_t through_seq) {
  auto pointer = TRY(cloud_actions::read_compression_pointer(*files.fs, files.data_dir, owner, session));
  // No pointer means that the session has no compression yet, which is no error. A pointer whose
  // content is gone, or has no result, is one.
  if (!pointer) return std::optional<bj::object>{};
  auto saved = TRY(cloud_actions::read_local_action_content(*files.fs, files.data_dir, owner, *pointer));
  if (!saved) return storage_unavailable();
  if (!saved->result) return fail(std::string(base::kInvalidAiResult));
  const std::uint64_t covered = TRY(compression_through(*saved->result));
  // With `through_seq` 40, a compression covering turns up to 55 is left out, since it would bring
  // in words from after the action's range.
  if (covered > through_seq) return std::optional<bj::object>{};
  return std::optional<bj::object>(reference_object(*pointer, *saved->result));
}

}  // namespace

std::size_t unicode_scalar_count(std::string_view text) {
  // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped. A two-byte letter such as
  // C3 A9 counts once, for its first byte. The count is right only for valid UTF-8.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Result<std::vector<records::SpokenTurn>> trim_transcript_window(std::vector<records::SpokenTurn> turns,
                                                                 records::ActionKind kind, std::uint64_t after_seq,
                                                                 std::uint64_t through_seq) {
  // Done first, so that "newest" below means the newest turn within the action's range and not of
  // the whole session.
  std::erase_if(turns, [through_seq](const records::SpokenTurn& turn) { return turn.seq > through_seq; });
  const std::size_t n = turns.size();
  // The index of the first of the newest 100 turns: 30 for 130 turns, 0 for 100 or fewer.
  const std::size_t newest_hundred = n > kVoiceWindowTurns ? n - kVoiceWindowTurns : 0;
  // The turns at or before `after_seq`: those an earlier action of the session already covered.
  const auto covered = [&] {
    // The binary search relies on ascending sequence numbers. For turns 9 to 30 and `after_seq` 20
    // it stops at turn 21, which gives 12 covered turns.
    auto past = std::upper_bound(turns.begin(), turns.end(), after_seq,
                                 [](std::uint64_t seq, const records::SpokenTurn& turn) { return seq < turn.seq; });
    return static_cast<std::size_t>(past - turns.begin());
  };
  std::size_t first = 0;
  switch (kind) {
    case records::ActionKind::live_answer: {
      // Newest first while the sum stays within the budget; the newest turn goes whatever its length,
      // and the walk stops at the first turn that does not fit, even if an older one would.
      std::size_t stop = n;
      std::size_t sum = 0;
      while (stop > 0) {
        // For lengths of 900, 800 and 500, newest first, the sums are 900, 1700 and 2200: the
        // third exceeds 2000, so two turns go. A newest turn of 2500 goes alone.
        const std::size_t with = sum + unicode_scalar_count(turns[stop - 1].text);
        if (with > kAnswerWindowChars && stop != n) break;
        sum = with;
        --stop;
      }
      // Many short turns could fit the character budget, so the limit of 100 turns applies as
      // well.
      first = std::max(stop, newest_hundred);
      break;
    }
    case records::ActionKind::question_detection: {
      const std::size_t c = covered();
      // Keeps up to 12 covered turns before the new ones as context; with 12 or fewer covered, the
      // window starts at the first turn.
      first = c > kDetectionLeadInTurns ? c - kDetectionLeadInTurns : 0;
      break;
    }
    case records::ActionKind::context_compression:
      first = covered();
      break;
    case records::ActionKind::text:
    case records::ActionKind::screen:
    case records::ActionKind::document:
    case records::ActionKind::summary:
      first = newest_hundred;
      break;
  }
  turns.erase(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(first));
  // Only a detection or a compression can get here with too many, as the other kinds start at the
  // newest hundred or later. 12 turns of lead-in and 90 new ones make 102 and are refused, not
  // shortened.
  if (turns.size() > kVoiceWindowTurns) return fail(std::string(kInputTooLarge));
  return turns;
}

boost::asio::awaitable<Status> build_voice_action_local_content(VoiceContentFiles files,
                                                                records::ActionRequest& request, base::Uuid owner) {
  // Comes before the session and folder checks, so a request with a text succeeds without either
  // and loses any content set before.
  if (request.text) {
    request.local_content.reset();
    co_return Status{};
  }
  if (!request.session_id) co_return fail(std::string(base::kInvalidBody));
  if (!files.fs || files.data_dir.empty() || !files.blocking) co_return storage_unavailable();
  const base::Uuid session = *request.session_id;
  // Without audio the range is open at both ends: it starts after 0, before the first turn, and
  // has no upper bound.
  const std::uint64_t after_seq = request.audio ? request.audio->after_seq : 0;
  const std::uint64_t through_seq = request.audio ? request.audio->through_seq : UINT64_MAX;

  TurnRangeRequest range;
  range.path = transcript_file_path(files.data_dir, owner, session);
  range.session_id = session;
  range.owner = owner;
  range.through = through_seq;
  switch (request.kind) {
    case records::ActionKind::question_detection:
      // For `after_seq` 20 this asks for the turns after 8, so that turns 9 to 20 are there as the
      // lead-in the trimming keeps. The test before the subtraction stops small values from
      // wrapping.
      range.window = TurnsAfter{after_seq > kDetectionLeadInTurns ? after_seq - kDetectionLeadInTurns : 0};
      break;
    case records::ActionKind::context_compression:
      range.window = TurnsAfter{after_seq};
      break;
    default:
      range.window = RecentTurns{kVoiceWindowTurns};
      break;
  }
  // The job owns its range and fills in the project before reading; both steps touch the file, so
  // both run on the blocking pool.
  auto read = [range = std::move(range)]() mutable {
    range.project_id = header_project(range.path);
    return read_transcript_turns(range);
  };
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto reading = runtime::spawn_blocking_on(files.blocking, std::move(read));
  auto outcome = co_await std::move(reading);
  // The first check is for a job that did not run to its end, the second for a transcript that
  // could not be read.
  if (!outcome) co_return fail(std::move(outcome.error()));
  if (!*outcome) co_return fail(std::move(outcome->error()));
  auto trimmed = trim_transcript_window(std::move(**outcome), request.kind, after_seq, through_seq);
  if (!trimmed) co_return fail(std::move(trimmed.error()));

  bj::value detection = nullptr;
  if (request.audio && request.audio->question) {
    const base::Uuid& question = request.audio->question->action_id;
    auto saved = cloud_actions::read_local_action_content(*files.fs, files.data_dir, owner, question);
    if (!saved) co_return fail(std::move(saved.error()));
    // A detection that was named but has no kept result fails the whole build instead of being
    // sent as null.
    if (!*saved || !(*saved)->result) co_return fail(std::string(kQuestionNotAvailable));
    detection = reference_object(question, *(*saved)->result);
  }

  // Stays null for the other kinds and when no compression fits the range; the key is still
  // present in the content.
  bj::value compression = nullptr;
  if (request.kind == records::ActionKind::live_answer || request.kind == records::ActionKind::context_compression) {
    auto latest = latest_compression(files, owner, session, through_seq);
    if (!latest) co_return fail(std::move(latest.error()));
    if (*latest) compression = std::move(**latest);
  }

  bj::array transcript;
  transcript.reserve(trimmed->size());
  for (const records::SpokenTurn& turn : *trimmed) transcript.push_back(turn_object(turn));
  bj::object content;
  content["transcript"] = std::move(transcript);
  content["detection"] = std::move(detection);
  content["compression"] = std::move(compression);
  // The only assignment of new content, made once every read has succeeded.
  request.local_content = bj::value(std::move(content));
  co_return Status{};
}

boost::asio::awaitable<Status> build_voice_action_local_content(desktop::App& app, records::ActionRequest& request,
                                                                base::Uuid owner) {
  // The data folder starts empty. That does no harm to a request with a text or without a session,
  // because the other overload answers both before it looks at the folder.
  VoiceContentFiles files{app.blocking().executor(), &base::posix_file_system(), {}};
  // A request with a text, or without a session, is settled before any folder is looked for.
  if (!request.text && request.session_id) {
    auto dir = app.app_data_dir();
    if (!dir) co_return storage_unavailable();
    files.data_dir = std::move(*dir);
  }
  auto building = build_voice_action_local_content(std::move(files), request, owner);
  co_return co_await std::move(building);
}

}  // namespace tolvek::voice
