#pragma once
// Answering one captured screen with the provider the user reaches with their own key: preparation,
// provider target, the capture taken from the store, the prompts, the primary attempt, a
// screenshot-based fallback when the text-only answer asks for it, and the run's performance record.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "autopilot/capture_stream/capture_request.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "base/result.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::autopilot {

enum class InputStrategy : unsigned char { ocr_only, vision_direct, vision_fallback };

// "ocr_only", "vision_direct", "vision_fallback".
boost::json::value input_strategy_name(InputStrategy strategy);

std::vector<std::string_view> collect_block_texts(const std::vector<records::OcrBlock>& blocks);

struct CaptureAnalysisInput {
  std::string project_id;
  std::vector<records::SessionHistoryTurn> history;  // already bounded
  AnswerTextSink progress;
  std::string capture_id;
};

// The instructions, the job section and the project-document excerpts chosen for the query text.
// Blocking: files and documents.
Result<std::string> build_documents_block(const desktop::App& app, const std::string& project_id,
                                          const std::string& query, const std::string& instructions);

boost::asio::awaitable<Result<records::CaptureResult>> run_capture_analysis(desktop::App& app, AutopilotStore& store,
                                                                          CaptureAnalysisInput input);

}  // namespace tolvek::autopilot
