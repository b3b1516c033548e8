#pragma once
// The performance record of one completed capture.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/capture_mode.hpp"

namespace tolvek::autopilot::screen_capture {

struct CaptureOcrFacts {
  std::int64_t timestamp_unix_ms = 0;
  records::CaptureMode mode = records::CaptureMode::selection;
  std::string_view recognition_engine;
  bool image_encoded = false;
  std::size_t image_bytes = 0;            // meaningful when image_encoded
  std::uint64_t ocr_ms = 0;
  std::optional<std::size_t> block_count;  // empty when the recognition failed
};

boost::json::object capture_ocr_record(const CaptureOcrFacts& facts);

// The recorder of performance events. Until the capture analysis installs its log, events go to
// the recorder set here, or nowhere.
void set_performance_recorder(std::function<void(boost::json::object)> recorder);
void record_performance_event(boost::json::object event);

}  // namespace tolvek::autopilot::screen_capture
