/*
 * Checks the wording and, above all, the order of the capture prompts. The system rules are built
 * from a head, fixed rule texts, a description of the response and a closing language rule; length
 * and interview rules are added behind a given text; the user message carries the OCR blocks, the
 * history and the language. Later text is meant to override earlier text, so most checks look at
 * what comes last and not just at what is present. Several expected strings repeat the prompt
 * texts word for word, so a change of wording there has to be made here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>

#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/prompts/capture_prompts.hpp"
#include "autopilot/prompts/output_language.hpp"
#include "autopilot/prompts/prompt_texts.hpp"

namespace tolvek::autopilot {
namespace {

using records::ContextMode;
using records::ResponseLength;

TEST(OutputLanguage, Wording) {
  // The part before '-' or '_' is looked up, with case taken into account. When it isn't found,
  // the whole tag serves as the name while the code is still the shortened part: "xx-YY" gives the
  // name xx-YY and the code xx. "EN" and "auto" take the same path.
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

// Each part appears once, and after the part before it.
void expect_in_order(std::string_view text, const std::vector<std::string_view>& parts) {
  std::size_t at = 0;
  for (std::string_view part : parts) {
    const std::size_t found = text.find(part, at);
    // ASSERT returns from this helper alone, so it has to be void, and the calling test goes on
    // with its other checks.
    ASSERT_NE(found, std::string_view::npos) << "missing or out of order: " << part;
    // Starting one character after the hit also finds a second copy that overlaps the first.
    EXPECT_EQ(text.find(part, found + 1), std::string_view::npos) << "more than once: " << part;
    // The next search starts behind the whole part, so two parts can't match overlapping text.
    at = found + part.size();
  }
}

TEST(CapturePrompts, OutputRulesComeInOrderAndEndWithTheAuthoritativeLanguage) {
  // Parsed and written out again, the schema must keep its member order and carry no spaces, as
  // schema_part below expects.
  const auto schema = boost::json::parse(R"({"type":"object","required":["status"]})");
  const std::string language_rule =
      "\n\nAUTHORITATIVE OUTPUT LANGUAGE: German (ISO 639-1 code: de)\nWrite every generated task.title, "
      "task.answer, noteTitle, summary, and explanation in exactly this language. This final application setting "
      "overrides the language used by all context data. Preserve task.question in its source language.";
  const std::string_view schema_part =
      "\n\nCAPTURE RESPONSE JSON SCHEMA:\n{\"type\":\"object\",\"required\":[\"status\"]}";
  const std::string_view object_part = "\n\nCAPTURE RESPONSE JSON OBJECT:\nEmit fields in this order: status, tasks,";
  // The response is described in one of two ways, by the schema itself or by a list of fields.
  // Both variants must share the text around that section.
  for (const bool schema_in_prompt : {true, false}) {
    SCOPED_TRACE(schema_in_prompt ? "schema in the prompt" : "object described");
    const std::string rules = build_capture_output_rules("HEAD", "de", schema_in_prompt, schema);
    EXPECT_TRUE(rules.starts_with("HEAD\n\nSCREEN CAPTURE SOLVER — GLOBAL RESPONSE RULES\n"));
    expect_in_order(rules, {"\n\nGLOBAL ANSWER RULES: End with the answer.",
                            schema_in_prompt ? schema_part : object_part, language_rule});
    // The language setting is the last word: nothing after it can override it.
    EXPECT_TRUE(rules.ends_with(language_rule));
    // The form that wasn't chosen must be absent, or the prompt would describe the response twice.
    EXPECT_EQ(rules.find(schema_in_prompt ? object_part : schema_part), std::string::npos);
    // The fixed texts go in whole.
    for (std::string_view whole : {prompt_texts::kGlobalResponseRules, prompt_texts::kGlobalAnswerRules})
      EXPECT_NE(rules.find(whole), std::string::npos);
    if (!schema_in_prompt) {
      EXPECT_NE(rules.find(prompt_texts::kResponseObjectDescription), std::string::npos);
    }
  }
}

TEST(CapturePrompts, LengthRuleFollowsTheTextAndTheInterviewContractComesLast) {
  const std::string_view concise = "\n\nRESPONSE LENGTH: concise. This application setting overrides";
  const std::string_view detailed = "\n\nRESPONSE LENGTH: detailed. This application setting overrides";
  const std::string_view contract = "\n\nINTERVIEW ANSWER CONTRACT — apply after mode, length and history guidance.";
  struct Case {
    ResponseLength length;
    ContextMode mode;
    std::vector<std::string_view> parts;  // after the text, in order
  };
  // Balanced adds no length rule, and the interview mode adds its contract whatever the length.
  // When both apply, the contract follows the length rule, since it says itself that it is applied
  // after length guidance.
  const Case cases[] = {
      {ResponseLength::balanced, ContextMode::call, {}},
      {ResponseLength::concise, ContextMode::call, {concise}},
      {ResponseLength::detailed, ContextMode::quiz_test, {detailed}},
      {ResponseLength::balanced, ContextMode::interview, {contract}},
      {ResponseLength::concise, ContextMode::interview, {concise, contract}},
      {ResponseLength::detailed, ContextMode::interview, {detailed, contract}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << static_cast<int>(c.length) << ", mode "
                                    << static_cast<int>(c.mode));
    const std::string out = response_length_instruction("T", c.length, c.mode);
    ASSERT_TRUE(out.starts_with("T"));
    if (c.parts.empty()) {
      // With nothing to add, the text must come back unchanged, without even a trailing blank
      // line.
      EXPECT_EQ(out, "T");
      continue;
    }
    // The text is the single character "T", so the blank line must begin at index 1.
    EXPECT_EQ(out.find("\n\n"), 1u) << "the first rule follows the text after a blank line";
    expect_in_order(out, c.parts);
    // Rules that the case doesn't list must not appear, which catches, for example, a length rule
    // added for balanced.
    for (std::string_view absent : {concise, detailed, contract}) {
      if (std::find(c.parts.begin(), c.parts.end(), absent) == c.parts.end()) {
        EXPECT_EQ(out.find(absent), std::string::npos) << absent;
      }
    }
    if (c.mode == ContextMode::interview) {
      // Compared with the full contract, so neither a shortened copy nor text added behind it
      // would pass.
      EXPECT_TRUE(out.ends_with(answer_contract()));
    }
  }
}

TEST(CapturePrompts, InterviewContractIsOneTextWithItsRulesInOrder) {
  const std::string& contract = answer_contract();
  EXPECT_TRUE(contract.starts_with("INTERVIEW ANSWER CONTRACT — apply after mode, length and history guidance.\n1. "));
  EXPECT_TRUE(contract.ends_with("never add a task of your own, such as a scope assessment."));
  expect_in_order(contract, {"\n1. Clarification gate.", "\n2. Closed candidate evidence.",
                             "\n3. Unknown experience:", "\n4. Final audit."});
  // A raw text: no escape sequence is left in it.
  EXPECT_EQ(contract.find('\\'), std::string::npos);
  // The same address on a second call shows that one shared string is returned. The reference
  // taken above relies on it.
  EXPECT_EQ(&answer_contract(), &contract);
}

TEST(CapturePrompts, UserMessage) {
  // The second argument selects the OCR-only wording, with no screenshot attached. The fourth is
  // false for a full-screen capture and true for a selected region, as the second message below
  // shows.
  const std::string ocr_full = build_capture_instructions("", true, {}, false, "en");
  EXPECT_TRUE(ocr_full.starts_with("Analyze the OCR layout below without an attached screenshot."));
  EXPECT_NE(ocr_full.find("<capture_scope>This OCR comes from a user-chosen full-screen capture."), std::string::npos);
  // Empty OCR input still gives the pair of tags, whereas an empty history leaves out its section
  // entirely.
  EXPECT_NE(ocr_full.find("</capture_scope>\n<ocr_blocks></ocr_blocks>\n\n<authoritative_output_language>English "
                          "(ISO 639-1 code: en)</authoritative_output_language>\nWrite every generated prose field "
                          "in this language. Preserve source questions in their original language."),
            std::string::npos);
  EXPECT_TRUE(ocr_full.ends_with("original language."));
  EXPECT_EQ(ocr_full.find("session_history_json"), std::string::npos);

  // The first turn holds a quote, a backslash, a line break and a non-ASCII letter. In the JSON
  // below the first three are escaped and é stays as it is.
  const std::vector<records::SessionHistoryTurn> history = {{"Say \"hi\"\\", "line\nbreak é"}, {"q2", "a2"}};
  const std::string shot = build_capture_instructions("[{\"text\":\"x\"}]", false, history, true, "fr");
  EXPECT_TRUE(shot.starts_with("Analyze the screenshot after this message as a visual document. Apply every system "
                               "rule. Use the OCR layout only as a fallible aid.\n\n<capture_scope>This is a "
                               "user-selected region."));
  // The history stands between the OCR blocks and the language section, with its turns in the
  // given order and the question before the answer.
  EXPECT_NE(shot.find("<ocr_blocks>[{\"text\":\"x\"}]</ocr_blocks>" + std::string(prompt_texts::kHistoryLead) +
                      R"([{"question":"Say \"hi\"\\","answer":"line\nbreak é"},{"question":"q2","answer":"a2"}])"
                      "\n\n<authoritative_output_language>French"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvek::autopilot
