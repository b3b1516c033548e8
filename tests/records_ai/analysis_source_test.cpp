/*
 * Pins how the records for an analysis source and a session history turn cross the JSON boundary.
 * Parsed values go through the from_value readers, whose results or exact error texts are
 * compared, and the writers are checked against literal output. The command argument tests expect
 * the same reader messages behind a prefix that names the argument and the command. The errors
 * carry no line or column, because the readers start from a value that is already parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/value_reader.hpp"
#include "records/analysis_source.hpp"

namespace tolvek::records {
namespace {

const std::string kProviders = "expected one of `groq`, `openai`, `openrouter`, `gemini`, `alibaba`";

TEST(AnalysisSourceRecord, Reads) {
  const AnalysisSource source{"gpt-x", AiProvider::openai};
  // Five spellings give one record: the keys in either order, an unknown key that is ignored, an
  // array in the order model then provider, and a provider written as a single-key map with a null
  // payload.
  for (std::string text : {R"({"model":"gpt-x","provider":"openai"})", R"({"provider":"openai","model":"gpt-x"})",
                           R"({"model":"gpt-x","provider":"openai","extra":[1,{}]})", R"(["gpt-x","openai"])",
                           R"({"model":"gpt-x","provider":{"openai":null}})"}) {
    auto read = analysis_source_from_value(json::parse(text).value());
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, source) << text;
  }
  // A blank model name is kept as it is, neither trimmed nor refused.
  EXPECT_EQ(analysis_source_from_value(json::parse(R"({"model":" ","provider":"groq"})").value()).value().model, " ");

  // Array length has two messages: one element is too few and names the struct and its 2 elements,
  // while three elements are too many and report the full length 3. Provider names are case
  // sensitive, so `OpenAI` is unknown.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"model":"m","provider":"OpenAI"})", "unknown variant `OpenAI`, " + kProviders},
      {R"({"model":"m","provider":{"openai":null,"groq":null}})", "invalid value: map, expected map with a single key"},
      {R"({"model":"m","provider":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"provider":"groq"})", "missing field `model`"},
      {R"({"model":"m"})", "missing field `provider`"},
      {R"({"model":1,"provider":"groq"})", "invalid type: integer `1`, expected a string"},
      {R"(["m"])", "invalid length 1, expected struct AnalysisSource with 2 elements"},
      {R"(["m","groq","x"])", "invalid length 3, expected fewer elements in array"},
      {R"("m")", "invalid type: string \"m\", expected struct AnalysisSource"},
  };
  for (const auto& [text, error] : failures) {
    auto read = analysis_source_from_value(json::parse(text).value());
    // Ends the test on an unexpected success, so error() is not asked of a result that holds a
    // value.
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(AnalysisSourceRecord, HistoryTurns) {
  EXPECT_EQ(session_history_turn_from_value(json::parse(R"(["q","a"])").value()).value(),
            (SessionHistoryTurn{"q", "a"}));
  // The question is fine, so the failure comes from the answer, and the message does not name the
  // field.
  EXPECT_EQ(session_history_turn_from_value(json::parse(R"({"answer":5,"question":"q"})").value()).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(session_history_turn_from_value(json::parse(R"([])").value()).error(),
            "invalid length 0, expected struct SessionHistoryTurn with 2 elements");
  EXPECT_EQ(session_history_turn_from_value(json::parse(R"(null)").value()).error(),
            "invalid type: null, expected struct SessionHistoryTurn");
}

TEST(AnalysisSourceRecord, Writers) {
  std::string out;
  analysis_source_to_json(out, {"m\"1", AiProvider::openrouter});
  EXPECT_EQ(out, R"({"model":"m\"1","provider":"openrouter"})");
  std::string turns;
  session_history_to_json(turns, {});
  EXPECT_EQ(turns, "[]");
  // Emptied so that the comparisons below see the second result alone, including the one that
  // checks the value path against the text path.
  turns.clear();
  session_history_to_json(turns, {{"q1", "a\n1"}, {"q2", "a2"}});
  EXPECT_EQ(turns, R"([{"question":"q1","answer":"a\n1"},{"question":"q2","answer":"a2"}])");
  EXPECT_EQ(json::serialize(session_history_to_value({{"q1", "a\n1"}, {"q2", "a2"}})), turns);
  std::string one;
  session_history_turn_to_json(one, {"q", "a"});
  EXPECT_EQ(one, json::serialize(session_history_turn_to_value({"q", "a"})));
}

TEST(AnalysisSourceRecord, CommandArguments) {
  // The parsed arguments sit in a named local, so they outlive the call that reads them through
  // the payload.
  auto source = [](std::string_view text) {
    auto args = json::parse(text).value();
    return analysis_source_command_arg("autopilot_cloud_result", "source", json::CommandPayload::of(args));
  };
  EXPECT_EQ(source(R"({"source":{"model":"m","provider":"gemini"}})").value(),
            (AnalysisSource{"m", AiProvider::gemini}));
  EXPECT_EQ(source(R"({"result":"x"})").error(),
            "invalid args `source` for command `autopilot_cloud_result`: command autopilot_cloud_result missing "
            "required key source");
  EXPECT_EQ(source(R"({"source":{"model":"m","provider":"Groq"}})").error(),
            "invalid args `source` for command `autopilot_cloud_result`: unknown variant `Groq`, " + kProviders);

  auto history = [](std::string_view text) {
    auto args = json::parse(text).value();
    return session_history_command_arg("voice_start", "sessionHistory", json::CommandPayload::of(args));
  };
  EXPECT_EQ(history(R"({"sessionHistory":[]})").value(), std::vector<SessionHistoryTurn>{});
  // One list may mix the array and object forms, and the extra key `x` is ignored.
  EXPECT_EQ(history(R"({"sessionHistory":[["q","a"],{"question":"q2","answer":"a2","x":1}]})").value(),
            (std::vector<SessionHistoryTurn>{{"q", "a"}, {"q2", "a2"}}));
  EXPECT_EQ(history(R"({"sessionHistory":{}})").error(),
            "invalid args `sessionHistory` for command `voice_start`: invalid type: map, expected a sequence");
  // One bad element fails the whole argument, and the message does not say which element it was.
  EXPECT_EQ(history(R"({"sessionHistory":[["q","a"],{"question":"q","answer":2}]})").error(),
            "invalid args `sessionHistory` for command `voice_start`: invalid type: integer `2`, expected a string");
  EXPECT_EQ(history(R"({})").error(),
            "invalid args `sessionHistory` for command `voice_start`: command voice_start missing required key "
            "sessionHistory");
}

}  // namespace
}  // namespace tolvek::records
