/*
 * Converts transcript headers and spoken turns to and from JSON text. Each reader takes one whole
 * record per call and hands a parse failure back in its result.
 */
#include "records/transcript.hpp"

namespace tolvek::records {

std::string transcript_header_to_json(const TranscriptHeader& header) { return json::to_text(header); }
std::string spoken_turn_to_json(const SpokenTurn& turn) { return json::to_text(turn); }
Result<TranscriptHeader> read_transcript_header(std::string_view line) {
  return json::from_text<TranscriptHeader>(line);
}
Result<SpokenTurn> read_spoken_turn(std::string_view line) { return json::from_text<SpokenTurn>(line); }

}  // namespace tolvek::records
