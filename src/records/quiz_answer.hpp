#pragma once
// The multiple-choice side of one captured question: the options it offers and the ids chosen. The
// model writes these, so the record is strict: any key besides its two is refused. The two lists are
// kept as read; nothing ties the selection to the options here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/quiz_option.hpp"

namespace tolvek::records {

struct QuizAnswer {
  std::vector<QuizOption> options;
  std::vector<std::string> selected_option_ids;

  friend bool operator==(const QuizAnswer&, const QuizAnswer&) = default;
};

constexpr auto json_record(std::type_identity<QuizAnswer>) {
  namespace j = tolvek::json;
  return j::record<QuizAnswer>("QuizAnswer", j::required("options", &QuizAnswer::options),
                               j::required("selectedOptionIds", &QuizAnswer::selected_option_ids))
      .strict();
}

// The `quiz` of a capture task from JSON text: `null` is no quiz, anything else one QuizAnswer.
Result<std::optional<QuizAnswer>> quiz_answer_parse(std::string_view text);
// The same at a reader's position (inside a larger text); the reader stays after the value.
Status quiz_answer_read(json::TextReader& reader, std::optional<QuizAnswer>& out);
Result<QuizAnswer> quiz_answer_from_value(const boost::json::value& value,
                                          json::ValueMode mode = json::ValueMode::parsed);
boost::json::value quiz_answer_to_value(const QuizAnswer& answer);

}  // namespace tolvek::records
