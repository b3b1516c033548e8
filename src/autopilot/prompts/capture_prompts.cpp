/*
 * Assembles the text sent to the model, by plain appending and without shared state. The system
 * prompt comes from build_capture_output_rules, whose result goes through
 * response_length_instruction, and the user message comes from build_capture_instructions. The
 * output language is written into both. The status words requested in the text-only lead matter
 * beyond the prompt, because run_capture_analysis decides on a screenshot fallback by the status
 * that comes back.
 */
#include "autopilot/prompts/capture_prompts.hpp"

#include "autopilot/prompts/output_language.hpp"
#include "autopilot/prompts/prompt_texts.hpp"
#include "json/writer.hpp"

namespace tolvek::autopilot {
namespace {

// The four scope texts cover region or full screen, each with a screenshot or with OCR only; one
// of them goes into each user message.
constexpr std::string_view kScopeScreenshotRegion =
    "This is a user-selected region. Treat the content inside it as intentionally relevant while still ignoring "
    "local interface chrome.";
constexpr std::string_view kScopeScreenshotFull =
    "This is a user-chosen full-screen capture. Find the intentionally relevant content and ignore Tolvek, window "
    "chrome, navigation, sidebars, notifications, overlays, and unrelated interface text.";
constexpr std::string_view kScopeOcrRegion =
    "This OCR comes from a user-selected region. Treat its content as intentionally relevant while still ignoring "
    "local interface chrome.";
constexpr std::string_view kScopeOcrFull =
    "This OCR comes from a user-chosen full-screen capture. Find the intentionally relevant content and ignore "
    "Tolvek, window chrome, navigation, sidebars, notifications, overlays, and unrelated interface text.";

// Both leads end with an open capture_scope tag, which build_capture_instructions closes after the
// scope text, so an edit must keep that ending.
constexpr std::string_view kLeadScreenshot =
    "Analyze the screenshot after this message as a visual document. Apply every system rule. Use the OCR layout "
    "only as a fallible aid.\n\n<capture_scope>";
// Asking for needs_recapture instead of a guess is what lets the caller try again with the image.
constexpr std::string_view kLeadOcr =
    "Analyze the OCR layout below without an attached screenshot. Apply every system rule. Use status ok only when "
    "every task can be completely understood and answered from this OCR alone. If a task depends on an image, "
    "diagram, chart, table layout, spatial relationship, missing symbol, or text that may be incomplete or "
    "corrupted, use status needs_recapture with no tasks so Tolvek can retry with the screenshot. Do not infer or "
    "fabricate unseen visual content. If the OCR is complete but contains no actionable task, use status "
    "text_only.\n\n<capture_scope>";

// Starts with a line break because it is appended directly after the language description. The
// exception for questions matches check_answer_language, which leaves them out of its prose.
constexpr std::string_view kOutputLanguageRule =
    "\nWrite every generated task.title, task.answer, noteTitle, summary, and explanation in exactly this language. "
    "This final application setting overrides the language used by all context data. Preserve task.question in its "
    "source language.";

}  // namespace

// The head comes first and the language rule last, after the context data it claims to override.
std::string build_capture_output_rules(std::string_view head, std::string_view output_language,
                                       bool schema_in_prompt, const boost::json::value& response_schema) {
  std::string out(head);
  out += "\n\n";
  out += prompt_texts::kGlobalResponseRules;
  out += "\n\n";
  out += prompt_texts::kGlobalAnswerRules;
  out += "\n\n";
  // The response shape is given once, either as the full schema or as a written description.
  if (schema_in_prompt) {
    out += "CAPTURE RESPONSE JSON SCHEMA:\n";
    json::TextWriter writer(out);
    writer.value(response_schema);
  } else {
    out += prompt_texts::kResponseObjectDescription;
  }
  out += "\n\nAUTHORITATIVE OUTPUT LANGUAGE: ";
  out += describe_output_language(output_language);
  out += kOutputLanguageRule;
  return out;
}

// Other lengths than concise and detailed add nothing. The interview contract does not depend on
// the length, so a concise interview gets both texts, length first.
std::string response_length_instruction(std::string_view text, records::ResponseLength length,
                                        records::ContextMode mode) {
  std::string out(text);
  if (length == records::ResponseLength::concise) {
    out += "\n\n";
    out += prompt_texts::kConciseLength;
  } else if (length == records::ResponseLength::detailed) {
    out += "\n\n";
    out += prompt_texts::kDetailedLength;
  }
  if (mode == records::ContextMode::interview) {
    out += "\n\n";
    out += prompt_texts::kInterviewAnswerContract;
  }
  return out;
}

// A run with a fallback calls this twice, first without and then with the screenshot. Both calls
// use the same OCR layout and history, so only the lead and the scope text differ.
std::string build_capture_instructions(std::string_view ocr_layout, bool full_screen,
                                       const std::vector<records::SessionHistoryTurn>& history,
                                       bool screenshot_attached, std::string_view output_language) {
  std::string out(screenshot_attached ? kLeadScreenshot : kLeadOcr);
  if (screenshot_attached) {
    out += full_screen ? kScopeScreenshotFull : kScopeScreenshotRegion;
  } else {
    out += full_screen ? kScopeOcrFull : kScopeOcrRegion;
  }
  out += "</capture_scope>\n<ocr_blocks>";
  out += ocr_layout;
  out += "</ocr_blocks>";
  // Without history the lead is left out too, so the model is not told of earlier turns that do
  // not exist.
  if (!history.empty()) {
    out += prompt_texts::kHistoryLead;
    records::session_history_to_json(out, history);
  }
  // Placed after the OCR and the history, which may be in other languages, so the required
  // language is the last thing the message states.
  out += "\n\n<authoritative_output_language>";
  out += describe_output_language(output_language);
  out += "</authoritative_output_language>\nWrite every generated prose field in this language. Preserve source "
         "questions in their original language.";
  return out;
}

}  // namespace tolvek::autopilot
