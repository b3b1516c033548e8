#pragma once
// What one run of the capture thread is asked to do, what it gives back, and what it runs on.

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/capture/own_windows.hpp"
#include "os/capture/screen_rect.hpp"
#include "os/ocr/ocr_backend.hpp"
#include "records/capture_mode.hpp"
#include "records/ocr_block.hpp"

namespace tolvek::autopilot::screen_capture {

using os::ocr::OcrBackend;
using records::CaptureMode;

struct CaptureRequest {
  CaptureMode mode = CaptureMode::selection;
  bool probe = false;         // only check that the screen can be read and OCR is available
  bool stealth = false;       // the overlay must be kept out of screen sharing, or the capture fails
  bool encode_image = false;  // also give the area as a PNG image
};

struct CaptureOutput {
  std::vector<std::uint8_t> png;  // empty unless encode_image was set
  std::vector<records::OcrBlock> blocks;
  std::chrono::steady_clock::time_point selected_at;  // when the area was fixed
  std::uint64_t ocr_ms = 0;                            // the recognition alone
};

// What a run uses beyond the request. Empty members mean the system's own.
struct CaptureEnvironment {
  OcrBackend* ocr = nullptr;
  // Receives the performance record of each completed capture.
  std::function<void(boost::json::object)> record_performance;
  // The name of the OCR engine in performance records.
  std::string recognition_engine = "tesseract";
  os::capture::OwnWindowTimings window_timings;
  // Told the area of the screen a run has read, each time it reads one.
  std::function<void(const os::capture::ScreenRect&)> screen_read;
};

}  // namespace tolvek::autopilot::screen_capture
