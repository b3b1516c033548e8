#pragma once
// One answer option of a multiple-choice question read from a capture, and lists of them (the
// `options` of a quiz). Strict: keys other than `id` and `text` are refused.

#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct QuizOption {
  std::string id;
  std::string text;

  bool operator==(const QuizOption&) const = default;
};

using QuizOptions = std::vector<QuizOption>;

constexpr auto json_record(std::type_identity<QuizOption>) {
  namespace j = tolvek::json;
  return j::record<QuizOption>("QuizOption", j::required("id", &QuizOption::id),
                               j::required("text", &QuizOption::text))
      .strict();
}

// Readers. `mode` tells a parsed document from a value buffered by an enclosing union (only the
// wording of a too-long array differs).
Result<QuizOption> quiz_option_parse(json::TextReader& reader);
Result<QuizOption> quiz_option_from_value(const boost::json::value& value,
                                          json::ValueMode mode = json::ValueMode::parsed);
Result<QuizOptions> quiz_options_parse(json::TextReader& reader);
Result<QuizOptions> quiz_options_from_value(const boost::json::value& value,
                                            json::ValueMode mode = json::ValueMode::parsed);

// The `options` of a quiz inside a buffered session mutation.
Result<QuizOptions> quiz_options_from_content(const boost::json::value& value);

// Writers: compact or indented text (in memory or through a refusing sink such as the capped notes
// writer, whose first failure ends the writing), or a parsed value.
void quiz_option_to_json(json::TextWriter& writer, const QuizOption& option);
void quiz_options_to_json(json::TextWriter& writer, const QuizOptions& options);
void quiz_option_to_json(std::string& out, const QuizOption& option);
Status quiz_option_to_json(json::Sink& sink, const QuizOption& option, json::Style style);
boost::json::value quiz_option_to_value(const QuizOption& option);
boost::json::value quiz_options_to_value(const QuizOptions& options);

}  // namespace tolvek::records
