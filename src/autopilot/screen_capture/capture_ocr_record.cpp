/*
 * Builds the JSON performance record of a capture and passes events to one process-wide recorder.
 * Building touches no shared state; setting the recorder and sending an event meet only in the
 * recorder slot, which a mutex guards.
 */
#include "autopilot/screen_capture/capture_ocr_record.hpp"

#include <functional>
#include <mutex>

namespace tolvek::autopilot::screen_capture {
namespace {

std::mutex recorder_mutex;
std::function<void(boost::json::object)>& recorder() {
  static std::function<void(boost::json::object)> r;
  return r;
}

}  // namespace

boost::json::object capture_ocr_record(const CaptureOcrFacts& facts) {
  boost::json::object record;
  record["schemaVersion"] = 1;
  record["eventType"] = "capture_ocr";
  // A negative time becomes 0, since casting -1 would wrap to 18446744073709551615.
  record["timestampUnixMs"] = facts.timestamp_unix_ms < 0 ? std::uint64_t{0}
                                                          : static_cast<std::uint64_t>(facts.timestamp_unix_ms);
  record["captureMode"] = records::capture_mode_as_str(facts.mode);
  record["recognitionEngine"] = facts.recognition_engine;
  if (facts.image_encoded) {
    record["imageBytes"] = static_cast<std::uint64_t>(facts.image_bytes);
  } else {
    record["imageBytes"] = nullptr;
  }
  record["imageEncoded"] = facts.image_encoded;
  record["ocrMs"] = facts.ocr_ms;
  // Having a count decides the status, not its size: 0 blocks is still "ok" with count 0.
  record["status"] = facts.block_count ? "ok" : "error";
  if (facts.block_count) {
    record["textBlockCount"] = static_cast<std::uint64_t>(*facts.block_count);
  } else {
    record["textBlockCount"] = nullptr;
  }
  return record;
}

void set_performance_recorder(std::function<void(boost::json::object)> r) {
  std::lock_guard lock(recorder_mutex);
  recorder() = std::move(r);
}

void record_performance_event(boost::json::object event) {
  std::function<void(boost::json::object)> r;
  {
    std::lock_guard lock(recorder_mutex);
    // The copy is called after the lock is released, so a slow recorder holds up no other thread
    // here and may itself call set_performance_recorder.
    r = recorder();
  }
  if (r) r(std::move(event));
}

}  // namespace tolvek::autopilot::screen_capture
