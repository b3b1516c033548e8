/*
 * Builds capture answers as JSON text, sends them through parsing and validation, and pins the
 * exact error text that comes back. The first test parses and validates in two separate steps, so
 * the order of the rules shows without any provider wording. The second goes through the provider
 * entry point, where a prefix tells which stage failed. The third covers the cloud entry point,
 * which adds a check of the analysis source and turns the batch into a stored result. One text
 * builder feeds all three, so each case differs from a valid answer only where it means to.
 */
#include <gtest/gtest.h>

#include <string>

#include "autopilot/capture_validation.hpp"

namespace tolvek::autopilot {
namespace {

using records::AnalysisSource;

// A valid answer text with one task; `task` and `top` are spliced in to vary it.
std::string answer(const std::string& task_fields, const std::string& status = "ok",
                   const std::string& title = "Note", const std::string& summary = "S",
                   const std::string& tasks_override = "") {
  // An empty override means the default single task, so a case that wants no tasks must pass "[]".
  // With an override, task_fields is ignored.
  std::string tasks = tasks_override.empty()
                          ? "[{\"id\":\"t1\",\"title\":\"T\",\"kind\":\"quiz\",\"question\":\"Q\",\"answer\":\"A\"" +
                                task_fields + "}]"
                          : tasks_override;
  // The arguments are pasted in without escaping, so they must already be valid inside a JSON
  // string. The three ignored regions are counted again in the cloud result test.
  return "{\"status\":\"" + status + "\",\"tasks\":" + tasks + ",\"noteTitle\":\"" + title + "\",\"summary\":\"" +
         summary + "\",\"ignoredRegions\":[\"ad\",\"menu\",\"clock\"]}";
}

// The leading comma lets this text follow the last field of the default task. Both arguments are
// raw JSON arrays.
std::string quiz(const std::string& options, const std::string& selected) {
  return ",\"quiz\":{\"options\":" + options + ",\"selectedOptionIds\":" + selected + "}";
}

// The PARSE prefix keeps a parse failure from passing as a rule failure, so a malformed case
// cannot match an expected rule message by accident.
std::string check(const std::string& text) {
  auto batch = records::model_capture_batch_from_text(text);
  if (!batch) return "PARSE " + batch.error();
  auto valid = validate_capture_batch(*batch);
  return valid ? "ok" : valid.error();
}

// A row that breaks two rules shows which one is tested first: a blank title with no tasks reports
// the title, and a task with a blank title and an empty answer reports the title too. Task numbers
// in the messages count from 1.
TEST(CaptureBatchValidation, RulesInTheirOrder) {
  const std::string two = R"([{"id":"A","text":"x"},{"id":"B","text":"y"}])";
  const std::string id32(32, 'a');
  // Thirty-two two-byte characters make 64 bytes. This id passes while 33 ASCII letters fail, so
  // the limit of 32 counts characters and not bytes.
  std::string wide32;
  for (int i = 0; i < 32; ++i) wide32 += "é";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {answer(""), "ok"},
      {answer("", "ok", "  ", "S", "[]"), "noteTitle is empty"},
      {answer("", "ok", "N", "S", "[]"), "status ok requires at least one task"},
      {answer(quiz(two, "[]")), "ok"},
      {answer(quiz(two, R"(["B"])")), "ok"},
      {answer(quiz(R"([{"id":"A","text":"x"}])", "[]")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz(R"([{"id":"A","text":"x"},{"id":"A","text":"y"}])", "[]")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz("[{\"id\":\"" + id32 + "\",\"text\":\"x\"},{\"id\":\"b\",\"text\":\"y\"}]", "[]")), "ok"},
      {answer(quiz("[{\"id\":\"" + id32 + "a\",\"text\":\"x\"},{\"id\":\"b\",\"text\":\"y\"}]", "[]")),
       "INVALID_QUIZ_SELECTION"},
      {answer(quiz("[{\"id\":\"" + wide32 + "\",\"text\":\"x\"},{\"id\":\"opt-1_2\",\"text\":\"y\"}]", "[]")), "ok"},
      {answer(quiz(R"([{"id":"a b","text":"x"},{"id":"b","text":"y"}])", "[]")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz(R"([{"id":"a.b","text":"x"},{"id":"b","text":"y"}])", "[]")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz(R"([{"id":"","text":"x"},{"id":"b","text":"y"}])", "[]")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz(R"([{"id":"a","text":"\u00a0 "},{"id":"b","text":"y"}])", "[]")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz(two, R"(["A","A"])")), "INVALID_QUIZ_SELECTION"},
      {answer(quiz(two, R"(["C"])")), "INVALID_QUIZ_SELECTION"},
      {answer("", "ok", "N", "S",
              R"([{"id":"1","title":"T","kind":"code","question":"Q","answer":"A"},{"id":"2","title":" ","kind":"code","question":"Q","answer":""}])"),
       "task 2 has an empty title"},
      // the quiz is tested before the fields
      {answer("", "ok", "N", "S",
              R"([{"id":"","title":"T","kind":"quiz","question":"Q","answer":"A","quiz":{"options":[],"selectedOptionIds":[]}}])"),
       "INVALID_QUIZ_SELECTION"},
      {answer("", "ok", "N", "S", R"([{"id":"1","title":"T","kind":"code","question":"\t","answer":"A"}])"),
       "task 1 has an empty question"},
      {answer("", "needs_recapture", "N", "S"), "status needs_recapture must not contain tasks"},
      {answer("", "needs_recapture", "N", "  ", "[]"), "status needs_recapture requires a non-empty summary"},
      {answer("", "needs_recapture", "N", "blurry", "[]"), "ok"},
      {answer("", "text_only", "N", "S"), "status text_only must not contain tasks"},
      {answer("", "text_only", "N", "", "[]"), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.text), c.expected) << c.text;
}

// The prefix separates text that is no JSON, JSON of the wrong shape, and a well-formed batch that
// breaks a rule. Only the last carries the validator's own message unchanged.
TEST(ProviderAnswerParsing, ThreePrefixesNameTheProvider) {
  auto target = [](AiProvider p) { return ProviderRequestTarget{.provider = p, .model = "m"}; };
  auto prose = parse_model_capture_batch(target(AiProvider::openrouter), "Sure! Here is the answer.");
  ASSERT_FALSE(prose);
  EXPECT_TRUE(prose.error().starts_with("OpenRouter returned invalid JSON capture data: ")) << prose.error();
  auto shape = parse_model_capture_batch(target(AiProvider::gemini), R"({"tasks":[]})");
  ASSERT_FALSE(shape);
  EXPECT_TRUE(shape.error().starts_with("Google AI returned invalid structured capture data: ")) << shape.error();
  // Position 1 is just after the opening brace, so the answer stays valid JSON and fails only for
  // its unknown key.
  auto extra = parse_model_capture_batch(target(AiProvider::alibaba), answer("").insert(1, "\"extra\":1,"));
  ASSERT_FALSE(extra);
  EXPECT_TRUE(extra.error().starts_with("Alibaba Cloud returned invalid structured capture data: ")) << extra.error();
  auto rule = parse_model_capture_batch(target(AiProvider::groq), answer("", "ok", ""));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error(), "Groq returned incomplete capture data: noteTitle is empty");
  // code fences are not removed
  auto fenced = parse_model_capture_batch(target(AiProvider::openai), "```json\n" + answer("") + "\n```");
  ASSERT_FALSE(fenced);
  EXPECT_TRUE(fenced.error().starts_with("OpenAI returned invalid JSON capture data: "));
  auto ok = parse_model_capture_batch(target(AiProvider::openai), answer(""));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->tasks.at(0).question, "Q");
}

// Each error case that breaks two things shows the order of the checks by the one it reports.
TEST(CloudResultCheck, BatchFirstThenSourceThenResult) {
  const AnalysisSource source{.model = "qwen/qwen3.6-27b", .provider = AiProvider::groq};
  auto good = validate_cloud_capture_result("cap-1", 1234, answer(""), source);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->capture_id, "cap-1");
  EXPECT_EQ(good->generation_ms, 1234u);
  // The three region names come back only as a number; the response text below must not carry the
  // list.
  EXPECT_EQ(good->ignored_region_count, 3u);
  EXPECT_EQ(good->analysis_source, source);
  EXPECT_EQ(good->tasks.size(), 1u);
  EXPECT_EQ(records::capture_result_response(*good).find("ignoredRegions\""), std::string::npos);

  // Broken JSON and a wrong shape give the same code here, without the provider prefixes of the
  // other entry point.
  EXPECT_EQ(validate_cloud_capture_result("c", std::nullopt, "not json", source).error(), "INVALID_AI_RESULT");
  EXPECT_EQ(validate_cloud_capture_result("c", std::nullopt, R"({"tasks":[]})", source).error(), "INVALID_AI_RESULT");
  const AnalysisSource blank{.model = "  ", .provider = AiProvider::groq};
  EXPECT_EQ(validate_cloud_capture_result("c", std::nullopt, answer(""), blank).error(), "INVALID_ACTION_SOURCE");
  // Both the title and the source are blank, and the title is reported, so the batch is validated
  // before the source.
  EXPECT_EQ(validate_cloud_capture_result("c", std::nullopt, answer("", "ok", " "), blank).error(), "noteTitle is empty");
  EXPECT_EQ(validate_cloud_capture_result("c", std::nullopt, answer(quiz("[]", "[]")), source).error(),
            "INVALID_QUIZ_SELECTION");
}

}  // namespace
}  // namespace tolvek::autopilot
