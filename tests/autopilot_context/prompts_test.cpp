#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/prompts/capture_prompts.hpp"
#include "autopilot/prompts/output_language.hpp"
#include "autopilot/prompts/prompt_texts.hpp"
#include "base/text.hpp"

namespace tolvek::autopilot {
namespace {

using records::ContextMode;
using records::ResponseLength;

TEST(OutputLanguage, Wording) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "English (ISO 639-1 code: en)"},
      {"pt-BR", "Portuguese (ISO 639-1 code: pt)"},
      {"zh_CN", "Chinese (ISO 639-1 code: zh)"},
      {"el", "Modern Greek (ISO 639-1 code: el)"},
      {"ms", "Malay (ISO 639-1 code: ms)"},
      {"nb", "Norwegian Bokmål (ISO 639-1 code: nb)"},
      {"to", "Tonga (ISO 639-1 code: to)"},
      {"auto", "auto (ISO 639-1 code: auto)"},
      {"EN", "EN (ISO 639-1 code: EN)"},
      {"xx-YY", "xx-YY (ISO 639-1 code: xx)"},
  };
  for (const auto& [tag, wording] : cases) EXPECT_EQ(describe_output_language(tag), wording) << tag;
}

TEST(CapturePrompts, OutputRulesOrderAndContract) {
  const auto schema = boost::json::parse(R"({"type":"object","required":["status"]})");
  const std::string with_schema = build_capture_output_rules("HEAD", "de", true, schema);
  const std::string expected_tail =
      "\n\nAUTHORITATIVE OUTPUT LANGUAGE: German (ISO 639-1 code: de)\nWrite every generated task.title, "
      "task.answer, noteTitle, summary, and explanation in exactly this language. This final application setting "
      "overrides the language used by all context data. Preserve task.question in its source language.";
  EXPECT_EQ(with_schema, "HEAD\n\n" + std::string(prompt_texts::kGlobalResponseRules) + "\n\n" +
                             std::string(prompt_texts::kGlobalAnswerRules) +
                             "\n\nCAPTURE RESPONSE JSON SCHEMA:\n{\"type\":\"object\",\"required\":[\"status\"]}" +
                             expected_tail);
  const std::string without = build_capture_output_rules("HEAD", "de", false, schema);
  EXPECT_EQ(without.find("CAPTURE RESPONSE JSON SCHEMA"), std::string::npos);
  EXPECT_NE(without.find(std::string(prompt_texts::kResponseObjectDescription) + "\n\nAUTHORITATIVE"),
            std::string::npos);
  EXPECT_TRUE(prompt_texts::kGlobalResponseRules.starts_with("SCREEN CAPTURE SOLVER — GLOBAL RESPONSE RULES\n"));
  EXPECT_TRUE(prompt_texts::kGlobalAnswerRules.starts_with("GLOBAL ANSWER RULES: End with the answer."));
  EXPECT_EQ(prompt_texts::kGlobalAnswerRules.size(), 975u);
  EXPECT_EQ(prompt_texts::kResponseObjectDescription.size(), 754u);
  EXPECT_TRUE(prompt_texts::kResponseObjectDescription.starts_with("CAPTURE RESPONSE JSON OBJECT:\n"));
}

TEST(CapturePrompts, ResponseLengthAndInterviewContract) {
  EXPECT_EQ(response_length_instruction("T", ResponseLength::balanced, ContextMode::call), "T");
  EXPECT_EQ(response_length_instruction("T", ResponseLength::concise, ContextMode::interview),
            "T\n\n" + std::string(prompt_texts::kConciseLength) + "\n\n" + answer_contract());
  EXPECT_EQ(response_length_instruction("T", ResponseLength::detailed, ContextMode::quiz_test),
            "T\n\n" + std::string(prompt_texts::kDetailedLength));
  EXPECT_EQ(response_length_instruction("T", ResponseLength::balanced, ContextMode::interview),
            "T\n\n" + answer_contract());
  EXPECT_EQ(prompt_texts::kConciseLength.size(), 368u);
  EXPECT_EQ(prompt_texts::kDetailedLength.size(), 354u);
  const std::string& contract = answer_contract();
  EXPECT_EQ(contract.size(), 3417u);
  EXPECT_EQ(base::count_scalars(contract), 3409u);
  EXPECT_EQ(contract.find('\\'), std::string::npos);
  EXPECT_TRUE(contract.starts_with("INTERVIEW ANSWER CONTRACT — apply after mode, length and history guidance.\n1. "));
  EXPECT_TRUE(contract.ends_with("never add a task of your own, such as a scope assessment."));
  EXPECT_EQ(&answer_contract(), &contract);
}

TEST(CapturePrompts, UserMessage) {
  const std::string ocr_full = build_capture_instructions("", true, {}, false, "en");
  EXPECT_TRUE(ocr_full.starts_with("Analyze the OCR layout below without an attached screenshot."));
  EXPECT_NE(ocr_full.find("<capture_scope>This OCR comes from a user-chosen full-screen capture."), std::string::npos);
  EXPECT_NE(ocr_full.find("</capture_scope>\n<ocr_blocks></ocr_blocks>\n\n<authoritative_output_language>English "
                          "(ISO 639-1 code: en)</authoritative_output_language>\nWrite every generated prose field "
                          "in this language. Preserve source questions in their original language."),
            std::string::npos);
  EXPECT_TRUE(ocr_full.ends_with("original language."));
  EXPECT_EQ(ocr_full.find("session_history_json"), std::string::npos);

  const std::vector<records::SessionHistoryTurn> history = {{"Say \"hi\"\\", "line\nbreak é"}, {"q2", "a2"}};
  const std::string shot = build_capture_instructions("[{\"text\":\"x\"}]", false, history, true, "fr");
  EXPECT_TRUE(shot.starts_with("Analyze the screenshot after this message as a visual document. Apply every system "
                               "rule. Use the OCR layout only as a fallible aid.\n\n<capture_scope>This is a "
                               "user-selected region."));
  EXPECT_NE(shot.find("<ocr_blocks>[{\"text\":\"x\"}]</ocr_blocks>" + std::string(prompt_texts::kHistoryLead) +
                      R"([{"question":"Say \"hi\"\\","answer":"line\nbreak é"},{"question":"q2","answer":"a2"}])"
                      "\n\n<authoritative_output_language>French"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvek::autopilot
