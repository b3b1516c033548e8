/*
 * Reads and writes single quiz options and lists of them, leaving the strict field rules to the
 * codec. The text readers work at the current position of a caller's reader, so they fit inside a
 * larger parse.
 */
#include "records/quiz_option.hpp"

namespace tolvek::records {

Result<QuizOption> quiz_option_parse(json::TextReader& reader) {
  return json::read_at<QuizOption>(reader);
}

Result<QuizOption> quiz_option_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<QuizOption>(value, mode);
}

Result<QuizOptions> quiz_options_parse(json::TextReader& reader) {
  return json::read_at<QuizOptions>(reader);
}

Result<QuizOptions> quiz_options_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<QuizOptions>(value, mode);
}

// Fixes the mode to buffered, so callers holding such a value cannot pick the wrong one.
Result<QuizOptions> quiz_options_from_content(const boost::json::value& value) {
  return json::from_value<QuizOptions>(value, json::ValueMode::buffered);
}

void quiz_option_to_json(json::TextWriter& writer, const QuizOption& option) { json::write(writer, option); }
void quiz_options_to_json(json::TextWriter& writer, const QuizOptions& options) { json::write(writer, options); }
// Appends to `out` and keeps what it already holds.
void quiz_option_to_json(std::string& out, const QuizOption& option) { json::append_text(out, option); }
// The only writer here that reports failure, so the status must be checked before the output
// counts as complete.
Status quiz_option_to_json(json::Sink& sink, const QuizOption& option, json::Style style) {
  return json::write_to(sink, option, style);
}
boost::json::value quiz_option_to_value(const QuizOption& option) { return json::to_value(option); }
boost::json::value quiz_options_to_value(const QuizOptions& options) { return json::to_value(options); }

}  // namespace tolvek::records
