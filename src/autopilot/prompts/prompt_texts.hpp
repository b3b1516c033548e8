#pragma once
// The fixed texts of the capture prompts, quoted byte for byte where other code or tests rely on them.

#include <string_view>

namespace tolvek::autopilot::prompt_texts {

extern const std::string_view kGlobalResponseRules;
extern const std::string_view kGlobalAnswerRules;
extern const std::string_view kResponseObjectDescription;
extern const std::string_view kConciseLength;
extern const std::string_view kDetailedLength;
extern const std::string_view kInterviewAnswerContract;
extern const std::string_view kHistoryLead;
extern const std::string_view kPromptHeadTemplate;

}  // namespace tolvek::autopilot::prompt_texts
