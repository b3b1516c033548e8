#pragma once
// The lines of a local Listen transcript file: the header on line 1, then one `SpokenTurn` per line,
// each a compact JSON object and a line feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

inline constexpr std::uint8_t kTranscriptVersion = 1;
// A transcript file never grows past this size.
inline constexpr std::uint64_t kMaxTranscriptBytes = 64ull * 1024 * 1024;
// Longest project id a transcript header takes.
inline constexpr std::size_t kMaxTranscriptProjectIdBytes = 1024;

struct TranscriptHeader {
  std::uint8_t version = kTranscriptVersion;
  base::Uuid session_id;
  std::optional<base::Uuid> owner;
  std::string project_id;
  base::UtcTime started_at;
  bool operator==(const TranscriptHeader&) const = default;
};
constexpr auto json_record(std::type_identity<TranscriptHeader>) {
  namespace j = tolvek::json;
  using T = TranscriptHeader;
  return j::record<T>("TranscriptHeader", j::required("version", &T::version), j::required("session_id", &T::session_id),
                      j::optional("owner", &T::owner), j::required("project_id", &T::project_id),
                      j::required("started_at", &T::started_at));
}

enum class TurnSource : std::uint8_t { system, microphone };
constexpr auto json_enum(std::type_identity<TurnSource>) {
  return json::enumeration<TurnSource>({{"system", TurnSource::system}, {"microphone", TurnSource::microphone}});
}

struct SpokenTurn {
  base::Uuid id;
  std::uint64_t seq = 0;
  TurnSource source = TurnSource::system;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const SpokenTurn&) const = default;
};
constexpr auto json_record(std::type_identity<SpokenTurn>) {
  namespace j = tolvek::json;
  using T = SpokenTurn;
  return j::record<T>("SpokenTurn", j::required("id", &T::id), j::required("seq", &T::seq),
                      j::required("source", &T::source), j::required("start_ms", &T::start_ms),
                      j::required("end_ms", &T::end_ms), j::required("text", &T::text));
}

// Compact, without the line feed (the caller ends the line).
std::string transcript_header_to_json(const TranscriptHeader& header);
std::string spoken_turn_to_json(const SpokenTurn& turn);
// One line, its own line feed allowed; a string that is not valid UTF-8 fails.
Result<TranscriptHeader> read_transcript_header(std::string_view line);
Result<SpokenTurn> read_spoken_turn(std::string_view line);

}  // namespace tolvek::records
