#pragma once
// Until the AI records' QuizOption is merged here: the same record (strict; `id` then `text`).

#include <string>

#include "json/codec.hpp"

namespace tolvek::records {

struct QuizOption {
  std::string id;
  std::string text;

  friend bool operator==(const QuizOption&, const QuizOption&) = default;
};

constexpr auto json_record(std::type_identity<QuizOption>) {
  namespace j = tolvek::json;
  return j::record<QuizOption>("QuizOption", j::required("id", &QuizOption::id),
                               j::required("text", &QuizOption::text))
      .strict();
}

}  // namespace tolvek::records
