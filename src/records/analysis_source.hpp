#pragma once
// The provider and model that produced a capture answer, and one earlier question of a session with
// its answer. Unknown keys are skipped.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "records/enums.hpp"

namespace tolvek::records {

struct AnalysisSource {
  std::string model;
  AiProvider provider = AiProvider::groq;

  bool operator==(const AnalysisSource&) const = default;
};

struct SessionHistoryTurn {
  std::string question;
  std::string answer;

  bool operator==(const SessionHistoryTurn&) const = default;
};

constexpr auto json_record(std::type_identity<AnalysisSource>) {
  namespace j = tolvek::json;
  return j::record<AnalysisSource>("AnalysisSource", j::required("model", &AnalysisSource::model),
                                   j::required("provider", &AnalysisSource::provider));
}

constexpr auto json_record(std::type_identity<SessionHistoryTurn>) {
  namespace j = tolvek::json;
  return j::record<SessionHistoryTurn>("SessionHistoryTurn", j::required("question", &SessionHistoryTurn::question),
                                       j::required("answer", &SessionHistoryTurn::answer));
}

Result<AnalysisSource> analysis_source_from_value(const boost::json::value& value);
Result<SessionHistoryTurn> session_history_turn_from_value(const boost::json::value& value);

// Compact text appended to `out`.
void analysis_source_to_json(std::string& out, const AnalysisSource& source);
void analysis_source_to_json(json::TextWriter& writer, const AnalysisSource& source);
void session_history_turn_to_json(std::string& out, const SessionHistoryTurn& turn);
void session_history_to_json(std::string& out, const std::vector<SessionHistoryTurn>& turns);
boost::json::value session_history_turn_to_value(const SessionHistoryTurn& turn);
boost::json::value session_history_to_value(const std::vector<SessionHistoryTurn>& turns);

// The `source` argument of the platform result command and the `sessionHistory` argument of the
// capture and Listen commands; failures are the command's invalid-argument error text.
Result<AnalysisSource> analysis_source_command_arg(std::string_view command, std::string_view key,
                                                   const json::CommandPayload& args);
Result<std::vector<SessionHistoryTurn>> session_history_command_arg(std::string_view command, std::string_view key,
                                                                    const json::CommandPayload& args);

}  // namespace tolvek::records
