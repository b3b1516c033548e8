#pragma once
// What the onboarding asks of the screen capture: whether a capture and its OCR work here, and the
// phrase an OCR-unavailable message starts with. Other folders include this header for them.

#include "autopilot/screen_capture/capture_thread.hpp"    // IWYU pragma: export
#include "autopilot/screen_capture/ocr_recognition.hpp"   // IWYU pragma: export
