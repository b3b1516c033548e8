#include "autopilot/screen_capture/capture_thread.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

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
#include "runtime/guarded.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using namespace os::capture;

// Every run in the process, one at a time, and the engine they share, which is reachable only under
// that lock: a run holds it from its start to its end, also while its own thread reads with the
// engine. Never destroyed: at the exit of the process a warm-up may still be reading with it, and
// the memory goes with the process anyway. A run that ends abnormally leaves the engine as it was.
runtime::Locked<KeptOcrEngine>& capture_runs() {
  static auto* runs = new runtime::Locked<KeptOcrEngine>;
  return *runs;
}

// The capture's blocks read with the shared engine, which is made afresh for the next run when it
// failed (an engine that overran its time limit refuses all further work).
Result<std::vector<records::OcrBlock>> recognize_with_kept_engine(KeptOcrEngine& kept, OcrBackend& platform,
                                                                  OcrEngine& engine, const CapturedImageView& image) {
  auto blocks = recognize_capture_blocks(platform, engine, image);
  if (!blocks) kept.drop();
  return blocks;
}

// What a probe reads of the screen: the root window's first pixel, which shows that the server lets
// this client read the screen, and nothing of what the user has on it.
constexpr os::capture::ScreenRect kProbeArea{0, 0, 1, 1};

OcrBackend& platform_of(const CaptureEnvironment& environment) {
  return environment.ocr ? *environment.ocr : system_ocr_backend();
}

CapturedImageView view_of(const CapturedImage& image) {
  return CapturedImageView{image.width, image.height, image.pixels};
}

void tell_screen_read(const CaptureEnvironment& environment, const DesktopSnapshot& snapshot) {
  if (environment.screen_read) environment.screen_read(snapshot.rect);
}

// Cheap enough for every focus of a window that shows the permissions: one pixel read and thrown
// away, and the engine a capture would read with, made (or kept) as a capture makes it. No image is
// recognised, and our windows are never moved or blinked.
Result<CaptureOutput> run_probe(XDisplay& display, const CaptureEnvironment& environment, KeptOcrEngine& kept) {
  const auto pixel = TRY(grab_screen_area(display, kProbeArea));
  tell_screen_read(environment, pixel);
  TRY(kept.engine(platform_of(environment)));
  CaptureOutput output;
  output.selected_at = std::chrono::steady_clock::now();
  return output;
}

Status warm_up(const CaptureEnvironment& environment, KeptOcrEngine& kept) {
  // Long before the first capture, so that the programs beneath our windows have drawn what ours
  // cover into the contents the server keeps for them by the time a capture takes ours away.
  (void)keep_window_contents();
  // A capture of the whole monitor is the largest page the next capture is likely to read; one of
  // that size sets the recognition up for it. Only the monitor's size is asked of the display.
  const CapturedImage page = TRY(warm_up_page(warm_up_page_size()));
  OcrBackend& platform = platform_of(environment);
  OcrEngine* engine = TRY(kept.engine(platform));
  TRY(recognize_with_kept_engine(kept, platform, *engine, view_of(page)));
  return {};
}

// The image's PNG, made on a thread of its own beside the recognition: both only read the image.
class BackgroundPng {
 public:
  explicit BackgroundPng(const CapturedImage& image) : image_(image) {
    try {
      thread_ = std::thread([this] {
        try {
          encoded_ = encode_png(image_);
        } catch (const std::exception& e) {
          encoded_ = fail(std::string(e.what()));
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the encoding runs when it is asked for.
    }
  }
  BackgroundPng(const BackgroundPng&) = delete;
  BackgroundPng& operator=(const BackgroundPng&) = delete;
  // A run that fails before it takes the encoding still waits for it: the thread reads the image.
  ~BackgroundPng() {
    if (thread_.joinable()) thread_.join();
  }

  Result<std::vector<std::uint8_t>> take() {
    if (!thread_.joinable()) return encode_png(image_);
    thread_.join();
    return std::move(*encoded_);
  }

 private:
  const CapturedImage& image_;
  std::optional<Result<std::vector<std::uint8_t>>> encoded_;
  std::thread thread_;
};

// The work of one run; only on the capture thread.
Result<CaptureOutput> screen_capture_worker(const CaptureRequest& request, const CaptureEnvironment& environment,
                                            KeptOcrEngine& kept) {
  // The process needs no package identity, and X coordinates are physical pixels already; the run
  // starts with its own connection to the display.
  auto display = TRY(XDisplay::open());

  if (request.probe) return run_probe(display, environment, kept);
  std::optional<DesktopSnapshot> snapshot;
  {
    auto taken = TRY(take_desktop_snapshot(display, environment.window_timings));
    snapshot = std::move(taken);
  }
  tell_screen_read(environment, *snapshot);

  const ScreenRect area = TRY(request.mode == CaptureMode::screen_instant
                                  ? monitor_rect_under_cursor(display)
                                  : run_selection_overlay(display, *snapshot, request.mode == CaptureMode::screen,
                                                          request.stealth));
  const auto selected_at = std::chrono::steady_clock::now();

  auto image = TRY(crop_snapshot_to_rgba(*snapshot, area));
  // The full desktop is not kept alive beside the crop during the recognition.
  snapshot.reset();

  // Declared after the image, so that it is done with it before the image goes.
  std::optional<BackgroundPng> encoding;
  if (request.encode_image) encoding.emplace(image);

  OcrBackend& platform = platform_of(environment);
  OcrEngine* engine = TRY(kept.engine(platform));
  const auto started = std::chrono::steady_clock::now();
  auto blocks = recognize_with_kept_engine(kept, platform, *engine, view_of(image));
  const auto ocr_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

  std::vector<std::uint8_t> png;
  if (encoding) {
    auto encoded = encoding->take();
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
  auto found_blocks = TRY(std::move(blocks));

  CaptureOutput output;
  output.png = std::move(png);
  output.blocks = std::move(found_blocks);
  output.selected_at = selected_at;
  output.ocr_ms = ocr_ms;
  return output;
}

template <class R>
struct ThreadCall {
  std::function<R()> work;
  std::optional<R> result;  // empty when the work ended abnormally
};

template <class R>
void* capture_thread_main(void* data) {
  auto* call = static_cast<ThreadCall<R>*>(data);
  // Thread names are cut to 15 bytes.
  const std::string name(kCaptureThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
  try {
    call->result = call->work();
  } catch (...) {
    call->result.reset();
  }
  return nullptr;
}

// Runs `work` on a new capture thread and waits for it.
template <class R>
R on_capture_thread(std::function<R()> work) {
  ThreadCall<R> call{std::move(work), std::nullopt};
  pthread_t thread{};
  if (const int rc = pthread_create(&thread, nullptr, capture_thread_main<R>, &call); rc != 0) {
    return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
  }
  pthread_join(thread, nullptr);
  if (!call.result) return fail(std::string(kCaptureThreadFailedMessage));
  return std::move(*call.result);
}

}  // namespace

Result<CaptureOutput> capture_screen_text(CaptureMode mode, bool stealth, bool encode_image,
                                          const CaptureEnvironment& environment) {
  const CaptureRequest request{mode, false, stealth, encode_image};
  return capture_runs().with_locked_ignoring_poison([&](KeptOcrEngine& kept) {
    return on_capture_thread<Result<CaptureOutput>>([&] { return screen_capture_worker(request, environment, kept); });
  });
}

Result<CaptureOutput> capture_screen_text(CaptureMode mode, bool stealth, bool encode_image) {
  return capture_screen_text(mode, stealth, encode_image, CaptureEnvironment{});
}

Status capture_probe_ocr(const CaptureEnvironment& environment) {
  const CaptureRequest probe{CaptureMode::screen_instant, true, false, false};
  return capture_runs().with_locked_ignoring_poison([&](KeptOcrEngine& kept) -> Status {
    TRY(on_capture_thread<Result<CaptureOutput>>([&] { return screen_capture_worker(probe, environment, kept); }));
    return {};
  });
}

Status capture_probe_ocr() { return capture_probe_ocr(CaptureEnvironment{}); }

Status warm_screen_capture(const CaptureEnvironment& environment) {
  // On capture threads like the captures', twice: the first recognition on a new capture thread
  // after the engine's first still costs more than later ones (measured: a first capture after one
  // such run took 1.1-1.5 times a later capture; after two, the same as a later one).
  return capture_runs().with_locked_ignoring_poison([&](KeptOcrEngine& kept) -> Status {
    Status warmed;
    for (int run = 0; run < 2 && warmed; ++run) warmed = on_capture_thread<Status>([&] { return warm_up(environment, kept); });
    // Of the warm-up's memory only the engine is kept for the first capture. The page read and the
    // recognition's working memory (freed, but still held by the capture threads' heap: about half
    // of it) would otherwise stay with the idle program; a capture asks for its own again, which
    // costs it a few milliseconds of page faults against its hundreds of milliseconds of reading.
    platform_of(environment).release_page_memory();
    malloc_trim(0);
    return warmed;
  });
}

Status warm_screen_capture() { return warm_screen_capture(CaptureEnvironment{}); }

}  // namespace tolvek::autopilot::screen_capture
