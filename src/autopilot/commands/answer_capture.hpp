#pragma once
// Answering a capture on the own-key route, with the streamed text on the page's progress channel,
// and its cancellation.

#include <boost/asio/awaitable.hpp>

#include "autopilot/pipeline/capture_analysis.hpp"
#include "autopilot/commands/command_args.hpp"
#include "desktop/command.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kAnalysisCancelled = "Analysis was cancelled";

// Registers the run, races the pipeline against its cancellation signal and gives the slot back.
boost::asio::awaitable<Result<records::CaptureResult>> run_capture_analysis_task(desktop::App& app,
                                                                               std::shared_ptr<AutopilotStore> store,
                                                                               CaptureAnalysisInput input);

void answer_capture_command(desktop::CommandCall& call, AnswerCaptureArgs args);

}  // namespace tolvek::autopilot
