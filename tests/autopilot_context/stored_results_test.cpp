/*
 * Checks how AI results are decoded, rebuilt and indexed, and the fixed schema used for rewriting
 * prose. Failures come back as short codes or messages in the error value, and the tests compare
 * them exactly, so callers can tell the cases apart. Input is judged as a whole: one unusable
 * question or session rejects the entire list. Accepted text keeps its spaces, since blank checks
 * don't trim what is stored.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "autopilot/prompts/prose_schema.hpp"
#include "autopilot/results/session_index.hpp"
#include "autopilot/results/stored_results.hpp"
#include "json/writer.hpp"

namespace tolvek::autopilot {
namespace {

TEST(VoiceTurnDecision, DecisionsAndQuestionCounts) {
  // A fragment without braces, so that the same question list can be joined to different
  // decisions.
  const std::string one = R"("questions":[{"noteTitle":"T","question":"Q?"}])";
  EXPECT_EQ(decode_ai_result(R"({"decision":"answer",)" + one + "}"),
            VoiceTurnDecision(AnswerNow{{{"T", "Q?"}}}));
  EXPECT_EQ(decode_ai_result(R"({"decision":"defer","questions":[]})"), VoiceTurnDecision(DeferAnswer{}));
  EXPECT_EQ(decode_ai_result(R"({"decision":"none","questions":[]})"), VoiceTurnDecision(NoAnswer{}));
  // The decision and the list must agree: "answer" needs a question and "defer" must have none.
  // Decision names are case-sensitive, and broken JSON gives the same code as a broken rule.
  for (std::string bad : {R"({"decision":"Answer",)" + one + "}", std::string(R"({"decision":"answer","questions":[]})"),
                          R"({"decision":"defer",)" + one + "}", std::string("not json"),
                          std::string(R"({"decision":"later","questions":[]})")}) {
    const auto decoded = decode_ai_result(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error(), "INVALID_AI_RESULT");
  }
}

TEST(ActionSourceResult, BuildsASpokenCaptureResult) {
  records::ActionSnapshot snapshot;
  snapshot.id = *base::parse_uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  snapshot.source = records::ActionSource{records::AiProvider::openai, "gpt-x"};
  snapshot.result = R"({"answer":"  spaced answer \n"})";
  const auto result = read_action_source(snapshot, {"Note", "What?"});
  ASSERT_TRUE(result) << result.error();
  // The id is written in lower case whatever the case of the parsed text, and the single task
  // reuses it.
  EXPECT_EQ(result->capture_id, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  ASSERT_EQ(result->tasks.size(), 1u);
  EXPECT_EQ(result->tasks[0].id, result->capture_id);
  EXPECT_EQ(result->tasks[0].answer, "  spaced answer \n");
  EXPECT_EQ(result->tasks[0].kind, records::CaptureTaskKind::spoken);
  EXPECT_EQ(result->tasks[0].title, "Note");
  EXPECT_EQ(result->note_title, "Note");
  EXPECT_EQ(result->analysis_source.model, "gpt-x");
  EXPECT_FALSE(result->generation_ms);

  // The answer consists of line breaks alone, which counts as no answer.
  auto blank = snapshot;
  blank.result = R"({"answer":"\n\n"})";
  EXPECT_EQ(read_action_source(blank, {"N", "Q"}).error(), "INVALID_AI_RESULT");
  auto expired = snapshot;
  expired.result.reset();
  EXPECT_EQ(read_action_source(expired, {"N", "Q"}).error(), "RESULT_EXPIRED");
  // Built from the expired snapshot, so both result and source are absent. The missing source is
  // the one reported, and it has to take precedence over the missing result.
  auto neither = expired;
  neither.source.reset();
  EXPECT_EQ(read_action_source(neither, {"N", "Q"}).error(), "ACTION_SOURCE_UNAVAILABLE");
}

TEST(RegenerationQuestions, EncodedAsOcrBlocks) {
  // A question is passed on as an OCR block with full confidence and a box from 0,0 to 1,1, its
  // outer spaces kept.
  EXPECT_EQ(*validate_regeneration_questions({" keep spaces "}),
            R"([{"text":" keep spaces ","confidence":1.0,"box":[0.0,0.0,1.0,1.0]}])");
  EXPECT_EQ(validate_regeneration_questions({}).error(), "INVALID_REGENERATION_QUESTIONS");
  EXPECT_EQ(validate_regeneration_questions({"one", "   "}).error(), "INVALID_REGENERATION_QUESTIONS");
}

TEST(SessionIndex, KeysAndFailures) {
  auto parse = [](const char* text) { return boost::json::parse(text).as_array(); };
  auto index_of = [&](const char* text) {
    auto array = parse(text);
    return index_sessions_by_id(std::vector<boost::json::value>(array.begin(), array.end()));
  };
  EXPECT_TRUE(index_of("[]")->empty());
  // Five entries give four keys: the second "a" replaces the first, so n is 2. Ids are compared
  // exactly, which keeps "A", "" and " a" as keys of their own.
  const auto index = index_of(R"([{"id":"a","n":1},{"id":"A","x":{}},{"id":"a","n":2},{"id":""},{"id":" a"}])");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 4u);
  EXPECT_EQ(index->at("a").at("n"), 2);
  EXPECT_TRUE(index->at("A").as_object().contains("x"));
  EXPECT_TRUE(index->contains(""));
  EXPECT_TRUE(index->contains(" a"));
  // One bad entry fails the whole index, even between two good ones as in the last case.
  for (const char* bad : {R"([{"id":"a"},{"id":3}])", R"([{"id":null}])", R"([{"name":"x"}])", R"(["a"])",
                          R"([{"id":"a"},[1]])", R"([{"id":"a"},{"nope":1},{"id":"c"}])"}) {
    const auto failed = index_of(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error(), "Invalid session id");
  }
}

TEST(ProseSchema, FixedShape) {
  const std::string text = json::serialize(build_humanizer_response_schema());
  // Compared as text, so the order of members counts as well as their values. The list of kinds is
  // the same as in the capture schema test, and a new kind would affect both.
  EXPECT_EQ(text,
            R"({"type":"object","additionalProperties":false,"required":["noteTitle","summary","tasks"],)"
            R"("properties":{"noteTitle":{"type":"string"},"summary":{"type":"string"},"tasks":{"type":"array",)"
            R"("items":{"type":"object","additionalProperties":false,"required":["id","kind","title","answer"],)"
            R"("properties":{"id":{"type":"string"},"kind":{"type":"string","enum":["spoken","quiz","code",)"
            R"("math","writing","analysis","general"]},"title":{"type":"string"},"answer":{"type":"string"}}}}}})");
  EXPECT_EQ(text, json::serialize(build_humanizer_response_schema()));
}

}  // namespace
}  // namespace tolvek::autopilot
