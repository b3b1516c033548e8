#pragma once
// The quiz of a capture task (options and the ids of the chosen ones), held here until the session
// records provide their own quiz record.

#include <string>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"
#include "records/quiz_option.hpp"

namespace tolvek::records::detail {

struct QuizAnswer {
  std::vector<QuizOption> options;
  std::vector<std::string> selected_option_ids;

  bool operator==(const QuizAnswer&) const = default;
};

constexpr auto json_record(std::type_identity<QuizAnswer>) {
  namespace j = tolvek::json;
  return j::record<QuizAnswer>("QuizAnswer", j::required("options", &QuizAnswer::options),
                               j::required("selectedOptionIds", &QuizAnswer::selected_option_ids))
      .strict();
}

}  // namespace tolvek::records::detail
