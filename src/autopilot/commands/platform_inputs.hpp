#pragma once
// What the platform route sends to a cloud action: the capture (or the questions to answer again)
// with the project's context as one JSON text, and the check of a cloud action's answer.

#include <string>
#include <string_view>
#include <vector>

#include "autopilot/commands/command_args.hpp"
#include "base/result.hpp"
#include "context/context.hpp"
#include "desktop/command.hpp"
#include "records/analysis_source.hpp"
#include "records/ocr_block.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kCaptureNotAvailable = "CAPTURE_NOT_AVAILABLE";
inline constexpr std::string_view kCaptureIdMismatch = "CAPTURE_MISMATCH";
inline constexpr std::size_t kCloudExcerptBudget = 6000;

struct LoadedContext;

// The eight members in order, as compact JSON text. `ocr_json` is the blocks' JSON array text;
// `query` what the excerpts are chosen for.
std::string cloud_capture_input(const LoadedContext& loaded, std::string_view ocr_json, std::string_view query,
                                const std::vector<records::SessionHistoryTurn>& history);

void cloud_input_command(desktop::CommandCall& call, CloudInputArgs args);
void regeneration_input_command(desktop::CommandCall& call, RegenerationInputArgs args);
void cloud_result_command(desktop::CommandCall& call, CloudResultArgs args);

}  // namespace tolvek::autopilot
