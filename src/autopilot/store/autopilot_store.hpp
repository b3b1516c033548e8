#pragma once
// The capture-analysis store: what survives from one capture command to the next while the user
// captures and answers (the AI workspace once read, the active capture, the prepared analysis, the
// analysis in flight, the platform's mode prompts, the preparation lock and the HTTP client of the
// own-key route). Nothing in it is written to disk. Beside it, the process-wide capture slot that
// admits one screen capture at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "http/client.hpp"
#include "records/autopilot_profile.hpp"
#include "records/capture_mode.hpp"
#include "records/capture_payloads.hpp"
#include "records/enums.hpp"
#include "records/ocr_block.hpp"
#include "runtime/guarded.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/watch.hpp"

namespace tolvek::desktop {
class App;
class Window;
}

namespace tolvek::autopilot {

using Clock = std::chrono::steady_clock;

using base::kCaptureInProgress;
inline constexpr std::string_view kCaptureMismatch = "The captured content does not match this request";
inline constexpr std::string_view kCaptureUnavailable = "The captured content is no longer available";
inline constexpr std::chrono::seconds kActiveCaptureLifetime{600};
inline constexpr std::chrono::seconds kCaptureSlotTakeOver{300};
inline constexpr std::chrono::seconds kModePromptLifetime{300};

struct CaptureRecord {
  records::CaptureMillis capture_ms = 0;
  records::CaptureMillis recognition_ms = 0;
  Clock::time_point captured_at{};
  std::string id;
  std::vector<std::uint8_t> screenshot;
  std::vector<records::OcrBlock> blocks;
  records::CaptureMode mode = records::CaptureMode::selection;
};

struct PreparedAnalysis {
  std::string system_prompt_head;
  std::string output_language;
  records::ResponseLength response_length = records::ResponseLength::balanced;
  records::ContextMode context_mode = records::ContextMode::interview;
};

struct AutopilotState {
  std::optional<std::uint64_t> prepared_key;
  std::optional<records::AutopilotProfile> workspace;
  std::optional<CaptureRecord> active_capture;
  std::optional<PreparedAnalysis> prepared;
  std::optional<std::string> prepared_mode_prompt;
};

// The sending side of the cancellation signal of the analysis in flight; `run` tells the runs apart.
struct ActiveAnalysis {
  std::uint64_t run = 0;
  std::unique_ptr<runtime::WatchSender<bool>> sender;
};

// The analysis in flight, if any, and how many runs have registered so far.
struct AnalysisSlot {
  std::optional<ActiveAnalysis> active;
  std::uint64_t runs = 0;
};

// What one answer run keeps to give its registration back: its run number and a receiving side.
struct AnalysisSlotGuard {
  std::uint64_t run = 0;
  runtime::WatchReceiver<bool> receiver;
};

struct ModePromptEntry {
  Clock::time_point fetched_at{};
  std::map<std::string, std::string> prompts;
};

// What the capture command needs of the application shell: whether the settings ask for Stealth,
// and cloaking a window. Set at start-up; the defaults ask for no Stealth and cloak directly.
struct CaptureWindowHooks {
  std::function<bool(const desktop::App&)> stealth_requested;
  std::function<Status(desktop::Window&, bool cloaked)> set_cloaked;
};

class AutopilotStore {
 public:
  explicit AutopilotStore(runtime::Executor executor);

  // Reached only in short steps, never across a wait.
  runtime::Locked<AutopilotState> state;

  runtime::Locked<AnalysisSlot> analysis;

  // Held across a fetch, so that concurrent preparations share one.
  runtime::Serialized<std::optional<ModePromptEntry>> mode_prompts;

  runtime::Semaphore preparation_lock{1};

  http::Client client;

  CaptureWindowHooks window_hooks;
};

std::shared_ptr<AutopilotStore> make_autopilot_store(desktop::App& app);

// "capture-", the process id, "-" and the Unix time in nanoseconds (0 before 1970).
std::string new_capture_id();

// The slot's holder id, shared by the capture command and its capture job; the slot is released
// when the last sharer lets go.
class CaptureSlotGuard {
 public:
  explicit CaptureSlotGuard(std::uint64_t id) : id_(id) {}
  CaptureSlotGuard(const CaptureSlotGuard&) = delete;
  CaptureSlotGuard& operator=(const CaptureSlotGuard&) = delete;
  ~CaptureSlotGuard();
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
};

// Takes the capture slot (taking over a holder 300 seconds old or older) or fails with
// "CAPTURE_IN_PROGRESS".
Result<std::shared_ptr<CaptureSlotGuard>> begin_capture_guard();
// Releases the slot when it still holds the id.
void clear_active_capture_if_matches(std::uint64_t id);
// Tests: moves the holder's instant into the past.
void age_capture_slot_for_test(Clock::duration by);

// Takes the active capture out for an answer when its id matches and it is younger than 600 s.
Result<CaptureRecord> take_active_capture(AutopilotStore& store, std::string_view capture_id,
                                          Clock::time_point now = Clock::now());
// Stores a capture as the active one and starts its 600-second expiry.
void store_active_capture(desktop::App& app, AutopilotStore& store, CaptureRecord record);
// Removes the capture when it is still the active one.
void expire_active_capture(AutopilotStore& store, std::string_view capture_id);

// Registers a new analysis run, cancelling and closing the signal of any earlier one.
AnalysisSlotGuard register_capture_analysis(AutopilotStore& store);
// Cancels and forgets the analysis in flight; true when one was registered and still listened.
bool cancel_capture_analysis(AutopilotStore& store);
// Forgets the registration when it is still the guard's own run.
void release_capture_analysis_slot(AutopilotStore& store, const AnalysisSlotGuard& guard);

}  // namespace tolvek::autopilot
