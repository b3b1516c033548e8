#pragma once
// The texts that tell a model what to do with a screen capture: the rule sections closing the system
// prompt, the response length with the interview answer contract, and the user message that carries
// the capture. Plain concatenation; nothing here fails.

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "records/analysis_source.hpp"
#include "records/enums.hpp"

namespace tolvek::autopilot {

// The head followed by the global response rules, the global answer rules, the response contract
// (the schema as compact JSON when the model is sent it, else the written description) and the
// authoritative output language, each after a blank line.
std::string build_capture_output_rules(std::string_view head, std::string_view output_language,
                                       bool schema_in_prompt, const boost::json::value& response_schema);

// The text with the response-length rule (concise or detailed; nothing for balanced) and, in
// interview mode, the interview answer contract appended, each after a blank line.
std::string response_length_instruction(std::string_view text, records::ResponseLength length,
                                        records::ContextMode mode);

// The user message of a capture request: task lead, capture scope, OCR layout, the session history
// as untrusted JSON data (when there is any) and the output language.
std::string build_capture_instructions(std::string_view ocr_layout, bool full_screen,
                                       const std::vector<records::SessionHistoryTurn>& history,
                                       bool screenshot_attached, std::string_view output_language);

}  // namespace tolvek::autopilot
