// The inputs of the platform route and the check of a cloud action's answer, through the dispatcher.
#include "command_fixture.hpp"

namespace tolvek::autopilot::test {
namespace {

using PlatformInputs = AnswerCapture;

// The blanks around the earlier question are there to be trimmed; the test below expects "Earlier
// question" without them.
bj::object cloud_args(const std::string& capture_id) {
  return bj::object{{"captureId", capture_id}, {"projectId", "project-1"},
                    {"sessionHistory", bj::array{bj::object{{"question", "  Earlier question  "}, {"answer", "Yes."}}}}};
}

TEST_F(PlatformInputs, TheCaptureBecomesTheCloudInputOnceAndOnlyForItsId) {
  EXPECT_EQ(error_of(call("autopilot_cloud_input", cloud_args("capture-1"))), "CAPTURE_NOT_AVAILABLE");
  seed_capture("capture-1", {"What is two plus two?", "Options: 3, 4"});
  // Asking with the wrong id must not consume the capture, or the correct request below would
  // fail.
  EXPECT_EQ(error_of(call("autopilot_cloud_input", cloud_args("capture-2"))), "CAPTURE_MISMATCH");

  const Reply r = call("autopilot_cloud_input", cloud_args("capture-1"));
  ASSERT_TRUE(r.ok) << r.json;
  // The reply is a JSON string whose content is itself a JSON document, so it is parsed twice.
  const std::string text = bj::value_to<std::string>(bj::parse(r.json));
  const bj::object input = bj::parse(text).as_object();
  std::vector<std::string> keys;
  for (const auto& member : input) keys.emplace_back(member.key());
  // Boost.JSON objects iterate in insertion order, so this checks the order of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ocr", "output_language", "response_length", "mode", "custom_instructions",
                                            "job_context", "project_materials", "previous_suggestions"}));
  EXPECT_EQ(input.at("ocr").as_array().size(), 2u);
  EXPECT_EQ(input.at("ocr").as_array().at(1).at("text"), "Options: 3, 4");
  EXPECT_EQ(input.at("mode"), "interview");
  EXPECT_EQ(input.at("project_materials"), bj::array{});
  EXPECT_EQ(input.at("previous_suggestions").as_array().at(0).at("question"), "Earlier question");

  EXPECT_EQ(error_of(call("autopilot_cloud_input", cloud_args("capture-1"))), "CAPTURE_NOT_AVAILABLE")
      << "the capture is consumed";
}

// An empty list and a list with nothing but blanks get the same error. An accepted question keeps
// its outer blanks: " Why four? " arrives unchanged.
TEST_F(PlatformInputs, QuestionsToAnswerAgainBecomeBlocks) {
  bj::object args{{"projectId", "project-1"}, {"questions", bj::array{}}, {"sessionHistory", bj::array{}}};
  EXPECT_EQ(error_of(call("autopilot_regeneration_input", args)), "INVALID_REGENERATION_QUESTIONS");
  args["questions"] = bj::array{"   "};
  EXPECT_EQ(error_of(call("autopilot_regeneration_input", args)), "INVALID_REGENERATION_QUESTIONS");
  args["questions"] = bj::array{" Why four? ", "And five?"};
  const Reply r = call("autopilot_regeneration_input", args);
  ASSERT_TRUE(r.ok) << r.json;
  const std::string text = bj::value_to<std::string>(bj::parse(r.json));
  // Comparing the raw text also pins what a parsed comparison would miss: `ocr` comes first, and
  // whole numbers are written as 1.0 and 0.0. Each question gets full confidence and a box over
  // the whole area.
  EXPECT_TRUE(text.starts_with(R"({"ocr":[{"text":" Why four? ","confidence":1.0,"box":[0.0,0.0,1.0,1.0]})")) << text;
}

// No capture is seeded, so the check does not depend on an active one; the capture id and
// generation time in the result are those of the arguments. Only `result` changes for the second
// call, so the error comes from the text that is not a batch.
TEST_F(PlatformInputs, ACloudAnswerIsCheckedBeforeItIsShown) {
  bj::object args{{"captureId", "capture-9"}, {"generationMs", 1200}, {"result", kBatch},
                  {"source", bj::object{{"provider", "groq"}, {"model", "qwen/qwen3.6-27b"}}}};
  const Reply ok = call("autopilot_cloud_result", args);
  ASSERT_TRUE(ok.ok) << ok.json;
  const bj::object result = bj::parse(ok.json).as_object();
  EXPECT_EQ(result.at("captureId"), "capture-9");
  EXPECT_EQ(result.at("generationMs"), 1200);
  args["result"] = "not a batch";
  EXPECT_EQ(error_of(call("autopilot_cloud_result", args)), "INVALID_AI_RESULT");
}

}  // namespace
}  // namespace tolvek::autopilot::test
