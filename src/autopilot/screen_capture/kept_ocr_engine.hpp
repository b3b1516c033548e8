#pragma once
// The OCR engine that the captures of the process share. Loading a language's data takes longer
// than reading a screen, so the engine is made once (by the start-up warm-up, or else by the first
// capture) and made again only when the language it would be made for may have changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/ocr/ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {

using os::ocr::OcrBackend;
using os::ocr::OcrEngine;

// Not thread-safe: its owner holds it behind the capture runs' lock, the engine's every use included.
class KeptOcrEngine {
 public:
  // The engine for the first of the user's languages that has an installed OCR language, as
  // create_ocr_engine makes it: the kept one when it comes from this backend and neither the user's
  // languages nor the installed ones have changed since it was made; otherwise a new one, which is
  // kept instead. Fails with the unavailability message, and then keeps nothing.
  Result<OcrEngine*> engine(OcrBackend& platform);

  // Forgets the engine, so that the next use makes a new one. For an engine that failed: one whose
  // recognition overran its time limit refuses all further work.
  void drop();

 private:
  // What the engine was made from. Installed languages that cannot be listed never match.
  struct Origin {
    std::uint64_t backend = 0;
    std::vector<std::string> user_languages;
    std::optional<std::vector<std::string>> installed;
    bool operator==(const Origin&) const = default;
  };
  static Origin origin_of(OcrBackend& platform);

  std::optional<Origin> origin_;
  std::unique_ptr<OcrEngine> engine_;
};

}  // namespace tolvek::autopilot::screen_capture
