#include "autopilot/screen_capture/capture_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "autopilot/screen_capture/capture_ocr_record.hpp"
#include "autopilot/screen_capture/desktop_snapshot.hpp"
#include "autopilot/screen_capture/kept_ocr_engine.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "autopilot/screen_capture/warm_up_page.hpp"
#include "base/clock.hpp"
#include "os/capture/crop.hpp"
#include "os/capture/desktop_grab.hpp"
#include "os/capture/kept_window_contents.hpp"
#include "os/capture/png_encode.hpp"
#include "os/capture/selection_overlay.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using namespace os::capture;

// Serialises every run in the process. It carries no data, so a run that ends abnormally leaves
// nothing behind but a free lock.
std::mutex& capture_lock() {
  static std::mutex lock;
  return lock;
}

// The engine every run shares; used only under the capture lock. Never destroyed: at the exit of
// the process a warm-up may still be reading with it, and the memory goes with the process anyway.
KeptOcrEngine& kept_ocr_engine() {
  static auto* kept = new KeptOcrEngine;
  return *kept;
}

// The capture's blocks read with the shared engine, which is made afresh for the next run when it
// failed (an engine that overran its time limit refuses all further work).
Result<std::vector<records::OcrBlock>> recognize_with_kept_engine(OcrBackend& platform, OcrEngine& engine,
                                                                  const CapturedImageView& image) {
  auto blocks = recognize_capture_blocks(platform, engine, image);
  if (!blocks) kept_ocr_engine().drop();
  return blocks;
}

constexpr std::int32_t kProbeSide = 64;

OcrBackend& platform_of(const CaptureEnvironment& environment) {
  return environment.ocr ? *environment.ocr : system_ocr_backend();
}

CapturedImageView view_of(const CapturedImage& image) {
  return CapturedImageView{image.width, image.height, image.pixels};
}

Result<CaptureOutput> run_probe(XDisplay& display, std::optional<DesktopSnapshot>& snapshot,
                                const CaptureEnvironment& environment) {
  auto monitor = TRY(monitor_rect_under_cursor(display));
  const ScreenRect patch{monitor.left, monitor.top, std::min(monitor.right, monitor.left + kProbeSide),
                         std::min(monitor.bottom, monitor.top + kProbeSide)};
  auto image = TRY(crop_snapshot_to_rgba(*snapshot, patch));
  snapshot.reset();
  OcrBackend& platform = platform_of(environment);
  OcrEngine* engine = TRY(kept_ocr_engine().engine(platform));
  TRY(recognize_with_kept_engine(platform, *engine, view_of(image)));
  CaptureOutput output;
  output.selected_at = std::chrono::steady_clock::now();
  return output;
}

struct ThreadCall {
  const CaptureRequest* request;
  const CaptureEnvironment* environment;
  std::optional<Result<CaptureOutput>> result;  // empty when the worker ended abnormally
};

void* capture_thread_main(void* data) {
  auto* call = static_cast<ThreadCall*>(data);
  // Thread names are cut to 15 bytes.
  const std::string name(kCaptureThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
  try {
    call->result = screen_capture_worker(*call->request, *call->environment);
  } catch (...) {
    call->result.reset();
  }
  return nullptr;
}

}  // namespace

Result<CaptureOutput> screen_capture_worker(const CaptureRequest& request, const CaptureEnvironment& environment) {
  // The process needs no package identity, and X coordinates are physical pixels already; the run
  // starts with its own connection to the display.
  auto display = TRY(XDisplay::open());

  std::optional<DesktopSnapshot> snapshot;
  if (request.probe) {
    // What a probe reads is thrown away, so our windows may be in it: they are left alone, and the
    // probe never moves them, never blinks them and never takes the keyboard from the user.
    auto taken = TRY(grab_desktop(display));
    snapshot = std::move(taken);
    return run_probe(display, snapshot, environment);
  }
  {
    auto taken = TRY(take_desktop_snapshot(display, environment.window_timings));
    snapshot = std::move(taken);
  }

  const ScreenRect area = TRY(request.mode == CaptureMode::screen_instant
                                  ? monitor_rect_under_cursor(display)
                                  : run_selection_overlay(display, *snapshot, request.mode == CaptureMode::screen,
                                                          request.stealth));
  const auto selected_at = std::chrono::steady_clock::now();

  auto image = TRY(crop_snapshot_to_rgba(*snapshot, area));
  // The full desktop is not kept alive beside the crop during the recognition.
  snapshot.reset();

  OcrBackend& platform = platform_of(environment);
  OcrEngine* engine = TRY(kept_ocr_engine().engine(platform));
  const auto started = std::chrono::steady_clock::now();
  auto blocks = recognize_with_kept_engine(platform, *engine, view_of(image));
  const auto ocr_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

  std::vector<std::uint8_t> png;
  if (request.encode_image) {
    auto encoded = encode_png(image);
    if (!encoded) return fail(std::string(kEncodeFailedPrefix) + encoded.error());
    png = std::move(*encoded);
  }

  CaptureOcrFacts facts;
  facts.timestamp_unix_ms = base::unix_ms_now();
  facts.mode = request.mode;
  facts.recognition_engine = environment.recognition_engine;
  facts.image_encoded = request.encode_image;
  facts.image_bytes = png.size();
  facts.ocr_ms = ocr_ms;
  if (blocks) facts.block_count = blocks->size();
  auto record = capture_ocr_record(facts);
  if (environment.record_performance) {
    environment.record_performance(std::move(record));
  } else {
    record_performance_event(std::move(record));
  }
  if (!blocks) return fail(blocks.error());

  CaptureOutput output;
  output.png = std::move(png);
  output.blocks = std::move(*blocks);
  output.selected_at = selected_at;
  output.ocr_ms = ocr_ms;
  return output;
}

Result<CaptureOutput> run_on_capture_thread(const CaptureRequest& request, const CaptureEnvironment& environment) {
  ThreadCall call{&request, &environment, std::nullopt};
  pthread_t thread{};
  if (const int rc = pthread_create(&thread, nullptr, capture_thread_main, &call); rc != 0) {
    return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
  }
  pthread_join(thread, nullptr);
  if (!call.result) return fail(std::string(kCaptureThreadFailedMessage));
  return std::move(*call.result);
}

Result<CaptureOutput> capture_screen_text(CaptureMode mode, bool stealth, bool encode_image,
                                          const CaptureEnvironment& environment) {
  std::lock_guard lock(capture_lock());
  return run_on_capture_thread(CaptureRequest{mode, false, stealth, encode_image}, environment);
}

Result<CaptureOutput> capture_screen_text(CaptureMode mode, bool stealth, bool encode_image) {
  return capture_screen_text(mode, stealth, encode_image, CaptureEnvironment{});
}

Status capture_probe_ocr(const CaptureEnvironment& environment) {
  std::lock_guard lock(capture_lock());
  TRY(run_on_capture_thread(CaptureRequest{CaptureMode::screen_instant, true, false, false}, environment));
  return {};
}

Status capture_probe_ocr() { return capture_probe_ocr(CaptureEnvironment{}); }

Status warm_screen_capture(const CaptureEnvironment& environment) {
  std::lock_guard lock(capture_lock());
  // Long before the first capture, so that the programs beneath our windows have drawn what ours
  // cover into the contents the server keeps for them by the time a capture takes ours away.
  (void)keep_window_contents();
  // A capture of the whole monitor is the largest page the next capture is likely to read; one of
  // that size sets the recognition up for it. Only the monitor's size is asked of the display.
  const CapturedImage page = TRY(warm_up_page(warm_up_page_size()));
  OcrBackend& platform = platform_of(environment);
  OcrEngine* engine = TRY(kept_ocr_engine().engine(platform));
  TRY(recognize_with_kept_engine(platform, *engine, view_of(page)));
  return {};
}

Status warm_screen_capture() { return warm_screen_capture(CaptureEnvironment{}); }

}  // namespace tolvek::autopilot::screen_capture
