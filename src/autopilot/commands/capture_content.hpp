#pragma once
// Capturing the screen for an answer: the signed-in check, the capture slot, the workspace window
// cloaked for a selection, the capture and its text recognition on the blocking pool, and the
// capture kept in the store as the active one.

#include "autopilot/commands/command_args.hpp"
#include "base/error_codes.hpp"
#include "desktop/command.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kCaptureWindowUnavailable = "the capture window is not available";
using base::kAuthRequired;
inline constexpr std::chrono::milliseconds kCloakSettleTime{120};

void capture_content_command(desktop::CommandCall& call, CaptureContentArgs args);

}  // namespace tolvek::autopilot
