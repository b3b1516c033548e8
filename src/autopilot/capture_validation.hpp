#pragma once
// The rules every capture answer must pass before the workspace sees it, whether it came from a
// provider (own key) or from a cloud action (platform route). Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "autopilot/provider_target.hpp"
#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_batch.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::autopilot {

// Error codes of answers that the page receives.
using base::kInvalidAiResult;
inline constexpr std::string_view kInvalidQuizSelection = "INVALID_QUIZ_SELECTION";
inline constexpr std::string_view kInvalidActionSource = "INVALID_ACTION_SOURCE";

// Ok, or the first rule broken ("noteTitle is empty", "task 2 has an empty title", ...).
Status validate_capture_batch(const records::ModelCaptureBatch& batch);

// A provider's answer text read, shaped and validated; failures name the provider.
Result<records::ModelCaptureBatch> parse_model_capture_batch(const ProviderRequestTarget& target,
                                                              std::string_view text);

// A cloud action's result text checked and turned into the stored result.
Result<records::CaptureResult> validate_cloud_capture_result(std::string capture_id,
                                                              std::optional<records::CaptureMillis> generation_ms,
                                                              std::string_view result,
                                                              const records::AnalysisSource& source);

}  // namespace tolvek::autopilot
