/*
 * Converts quiz answers between JSON and records. The two text readers accept null as no quiz,
 * while the reader from a value yields a QuizAnswer or a failure.
 */
#include "records/quiz_answer.hpp"

namespace tolvek::records {

Result<std::optional<QuizAnswer>> quiz_answer_parse(std::string_view text) {
  return json::from_text<std::optional<QuizAnswer>>(text);
}

Status quiz_answer_read(json::TextReader& reader, std::optional<QuizAnswer>& out) {
  return json::read(reader, out);
}

Result<QuizAnswer> quiz_answer_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<QuizAnswer>(value, mode);
}

boost::json::value quiz_answer_to_value(const QuizAnswer& answer) { return json::to_value(answer); }

}  // namespace tolvek::records
