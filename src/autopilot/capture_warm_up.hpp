#pragma once
// Readying the capture path once the workspace is on screen, so that the user's first capture costs
// what the later ones do. Other folders include this header for it.

#include <chrono>

namespace tolvek::desktop {
class App;
}

namespace tolvek::autopilot {

// How long after the workspace is shown the warm-up begins: the page finishes its own start first.
inline constexpr std::chrono::milliseconds kCaptureWarmUpDelay{1500};

// Returns at once. After kCaptureWarmUpDelay, off the main thread: the OCR engine with its language
// data and the recognition's one-time set-up (screen_capture::warm_screen_capture, on the blocking
// pool; no screen is read, no window touched), and the signed-in platform session that a capture
// checks first (when the platform is configured). Failures are dropped: the capture does the same
// work again and answers its own failure.
void warm_capture_path(desktop::App& app);

}  // namespace tolvek::autopilot
