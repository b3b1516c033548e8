/*
 * Reads the transcript window out of a request's local content and answers queries on it.
 * read_voice_window checks every turn and both references, and the first bad one refuses the whole
 * window. turns_in_range and earlier_summary then work on the finished window and report no
 * errors. The kept results stay unparsed text until needed, so a broken compression result does
 * not stop the window from being read.
 */
#include "local_platform/voice_window.hpp"

#include <boost/json/parse.hpp>

#include "base/error_codes.hpp"
#include "local_platform/json_answers.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;

// The JSON parser stores ordinary whole numbers as signed and only those too large for that as
// unsigned, so both kinds must be accepted. Negative numbers and ones written as 5.0 give none.
std::optional<std::uint64_t> whole_number(const bj::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->as_uint64();
  if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
  return std::nullopt;
}

const bj::string* text_of(const bj::object& object, std::string_view key) {
  const bj::value* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

Result<VoiceTurn> read_turn(const bj::value& value) {
  const bj::object* turn = value.if_object();
  if (!turn) return invalid_body();
  const auto seq = whole_number(turn->if_contains("seq"));
  const auto start = whole_number(turn->if_contains("start_ms"));
  const auto end = whole_number(turn->if_contains("end_ms"));
  const bj::string* source = text_of(*turn, "source");
  const bj::string* text = text_of(*turn, "text");
  // Turn number 0 is refused because no range could reach it: even a range starting after 0 begins
  // at 1.
  if (!seq || *seq == 0 || !start || !end || !source || !text) return invalid_body();
  if (*source != "system" && *source != "microphone") return invalid_body();
  return VoiceTurn{*seq, *source == "microphone", *start, *end, std::string(*text)};
}

// Three outcomes: a failure for a malformed reference, an empty optional for an absent or null
// one, and a filled one when both strings are there.
Result<std::optional<ResultReference>> read_reference(const bj::object& content, std::string_view key) {
  const bj::value* value = content.if_contains(key);
  if (!value || value->is_null()) return std::optional<ResultReference>{};
  const bj::object* reference = value->if_object();
  const bj::string* id = reference ? text_of(*reference, "action_id") : nullptr;
  const bj::string* result = reference ? text_of(*reference, "result") : nullptr;
  if (!id || !result) return invalid_body();
  return std::optional<ResultReference>(ResultReference{std::string(*id), std::string(*result)});
}

}  // namespace

Result<VoiceWindow> read_voice_window(const std::optional<bj::value>& local_content) {
  VoiceWindow window;
  if (!local_content || local_content->is_null()) return window;
  const bj::object* content = local_content->if_object();
  if (!content) return invalid_body();
  if (const bj::value* transcript = content->if_contains("transcript"); transcript && !transcript->is_null()) {
    const bj::array* turns = transcript->if_array();
    if (!turns) return invalid_body();
    for (const bj::value& item : *turns) {
      // TRY leaves the function with the turn's error, so a partly filled window is never
      // returned.
      VoiceTurn turn = TRY(read_turn(item));
      // The turns come oldest first, each once: anything else is not a window of one transcript.
      if (!window.turns.empty() && turn.seq <= window.turns.back().seq) return invalid_body();
      window.turns.push_back(std::move(turn));
    }
  }
  // Only the shape of the reference is checked here; whether its result text is valid JSON is not.
  window.detection = TRY(read_reference(*content, "detection"));
  window.compression = TRY(read_reference(*content, "compression"));
  return window;
}

// With turns 3, 4 and 5, after 3 and through 5 gives 4 and 5. Equal bounds give an empty list. The
// turns are copied, so the result does not depend on the window's lifetime.
std::vector<VoiceTurn> turns_in_range(const VoiceWindow& window, std::uint64_t after, std::uint64_t through) {
  std::vector<VoiceTurn> out;
  for (const VoiceTurn& turn : window.turns)
    if (turn.seq > after && turn.seq <= through) out.push_back(turn);
  return out;
}

// An unreadable result gives none, the same as no compression, so callers cannot tell the two
// apart.
std::optional<std::string> earlier_summary(const VoiceWindow& window) {
  if (!window.compression) return std::nullopt;
  boost::system::error_code ec;
  const bj::value result = bj::parse(window.compression->result, ec);
  const bj::object* object = ec ? nullptr : result.if_object();
  const bj::string* summary = object ? text_of(*object, "summary") : nullptr;
  if (!summary) return std::nullopt;
  // The text is copied because `result` ends with this function.
  return std::string(*summary);
}

}  // namespace tolvek::local_platform
