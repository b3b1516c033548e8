#include "autopilot/screen_capture/kept_ocr_engine.hpp"

#include "autopilot/screen_capture/ocr_recognition.hpp"

namespace tolvek::autopilot::screen_capture {

KeptOcrEngine::Origin KeptOcrEngine::origin_of(OcrBackend& platform) {
  Origin origin;
  origin.backend = platform.serial();
  origin.user_languages = platform.user_languages();
  if (auto installed = platform.available_recognizer_languages()) origin.installed = std::move(*installed);
  return origin;
}

Result<OcrEngine*> KeptOcrEngine::engine(OcrBackend& platform) {
  Origin now = origin_of(platform);
  if (engine_ && origin_ == now && now.installed) return engine_.get();
  // The old engine goes back to its backend first, which may hand it out again later (for a second
  // pass in its language, or when the user's language changes back).
  drop();
  auto made = TRY(create_ocr_engine(platform));
  engine_ = std::move(made);
  origin_ = std::move(now);
  return engine_.get();
}

void KeptOcrEngine::drop() {
  engine_.reset();
  origin_.reset();
}

}  // namespace tolvek::autopilot::screen_capture
