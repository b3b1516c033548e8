#pragma once
// The front door of screen capture. Every request runs on a thread of its own
// ("tolvek-screen-capture") under one process-wide lock, so captures and probes never overlap;
// the caller (a blocking worker, never the main thread) waits until that thread has ended.

#include <string_view>

#include "autopilot/screen_capture/capture_request.hpp"
#include "base/result.hpp"

namespace tolvek::autopilot::screen_capture {

inline constexpr std::string_view kCaptureThreadName = "tolvek-screen-capture";
inline constexpr std::string_view kCaptureThreadFailedMessage = "The screen capture thread failed";
inline constexpr std::string_view kEncodeFailedPrefix = "Could not encode screen capture: ";

// A capture of the area the mode asks for: the text blocks of the area, and its PNG image when
// encode_image is set. `stealth` is whether Stealth is on in the settings.
Result<CaptureOutput> capture_screen_text(CaptureMode mode, bool stealth, bool encode_image);
Result<CaptureOutput> capture_screen_text(CaptureMode mode, bool stealth, bool encode_image,
                                          const CaptureEnvironment& environment);

// Whether a capture and its OCR would work here: that the display lets us read the screen (one
// pixel of it is read) and that an OCR engine for the user's languages can be had. Reads nothing of
// the screen's contents and recognises no image. Fails with a capture's own message, or with the
// OCR unavailability message.
Status capture_probe_ocr();
Status capture_probe_ocr(const CaptureEnvironment& environment);

// Readies what the first capture would otherwise pay for: the OCR engine with its language data and
// the recognition's one-time set-up, by reading a page drawn for it as large as the monitor under the
// pointer (full HD when the display cannot say), with a row of text across its whole width, so that
// the recognition's buffers are as large as a capture of that monitor needs. Captures and probes
// share that engine; it is made again only when the user's or the installed OCR languages change, or
// after it failed. Asks the display for the monitor's size only: reads no pixel of the screen and
// touches no window. Under the capture lock, so it never overlaps a capture (one that
// comes meanwhile waits for it, as it would have waited for the same work of its own). Any thread
// but the main one.
Status warm_screen_capture();
Status warm_screen_capture(const CaptureEnvironment& environment);

}  // namespace tolvek::autopilot::screen_capture
