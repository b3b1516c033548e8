/*
 * Admits one screen capture at a time, holds the finished capture until it is taken or expires,
 * and tracks the analysis that can be cancelled. A capture takes the slot with begin_capture_guard
 * and is stored with store_active_capture; take_active_capture then hands it out once, and
 * register_capture_analysis opens a cancellation signal for a run. Captures and runs carry an id
 * or number, and a late release or expiry compares it first, so it leaves a successor alone.
 */
#include "autopilot/store/autopilot_store.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "providers/provider_clients.hpp"
#include "runtime/timer.hpp"

namespace tolvek::autopilot {
namespace {

// `counter` only grows, so a former holder's id cannot be mistaken for the present one after a
// take-over.
struct CaptureSlot {
  std::mutex lock;
  std::uint64_t counter = 0;
  std::optional<std::pair<std::uint64_t, Clock::time_point>> holder;
};

CaptureSlot& capture_slot() {
  static CaptureSlot slot;
  return slot;
}

}  // namespace

AutopilotStore::AutopilotStore(runtime::Executor executor) : client(providers::make_analysis_client(std::move(executor))) {}

std::shared_ptr<AutopilotStore> make_autopilot_store(desktop::App& app) {
  return std::make_shared<AutopilotStore>(app.workers().executor());
}

std::string new_capture_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("capture-{}-{}", static_cast<long long>(::getpid()), ns < 0 ? 0 : ns);
}

CaptureSlotGuard::~CaptureSlotGuard() { clear_active_capture_if_matches(id_); }

Result<std::shared_ptr<CaptureSlotGuard>> begin_capture_guard() {
  CaptureSlot& slot = capture_slot();
  std::lock_guard lock(slot.lock);
  const Clock::time_point now = Clock::now();
  if (slot.holder) {
    const auto held = std::max(Clock::duration::zero(), now - slot.holder->second);
    // Held for 299 s the slot refuses; at 300 s it passes to the caller, so a capture that hangs
    // does not block later ones for good.
    if (held < kCaptureSlotTakeOver) return fail(std::string(kCaptureInProgress));
    TOLVEK_LOG_DIAGNOSTIC("A capture held the slot for {:.1f}s; taking it over",
                          std::chrono::duration<double>(held).count());
  }
  const std::uint64_t id = ++slot.counter;
  slot.holder.emplace(id, now);
  return std::make_shared<CaptureSlotGuard>(id);
}

void clear_active_capture_if_matches(std::uint64_t id) {
  CaptureSlot& slot = capture_slot();
  std::lock_guard lock(slot.lock);
  if (slot.holder && slot.holder->first == id) slot.holder.reset();
}

void age_capture_slot_for_test(Clock::duration by) {
  CaptureSlot& slot = capture_slot();
  std::lock_guard lock(slot.lock);
  if (slot.holder) slot.holder->second -= by;
}

Result<CaptureRecord> take_active_capture(AutopilotStore& store, std::string_view capture_id, Clock::time_point now) {
  return store.state.with_locked_ignoring_poison([capture_id, now](AutopilotState& state) -> Result<CaptureRecord> {
    auto& active = state.active_capture;
    if (!active) return fail(std::string(kCaptureUnavailable));
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - active->captured_at);
    // Age is checked before the id, so an expired capture is dropped whatever id is asked for. A
    // mismatch below leaves the capture in place for the request it belongs to.
    if (age >= kActiveCaptureLifetime) {
      active.reset();
      return fail(std::string(kCaptureUnavailable));
    }
    if (active->id != capture_id) return fail(std::string(kCaptureMismatch));
    CaptureRecord taken = std::move(*active);
    active.reset();
    return taken;
  });
}

void expire_active_capture(AutopilotStore& store, std::string_view capture_id) {
  store.state.with_locked_ignoring_poison([capture_id](AutopilotState& state) {
    if (state.active_capture && state.active_capture->id == capture_id) state.active_capture.reset();
  });
}

void store_active_capture(desktop::App& app, AutopilotStore& store, CaptureRecord record) {
  std::string id = record.id;
  store.state.with_locked_ignoring_poison(
      [&record](AutopilotState& state) { state.active_capture = std::move(record); });
  // Holds the store weakly: a test's App may go before the timer fires.
  auto expiry = [weak = std::weak_ptr<AutopilotStore>(app.managed<AutopilotStore>()),
                 id = std::move(id)]() -> boost::asio::awaitable<void> {
    co_await runtime::sleep_for(kActiveCaptureLifetime);
    if (auto found = weak.lock()) expire_active_capture(*found, id);
  };
  // The lambda is passed uncalled: co_spawn keeps it alive, and with it the captures the coroutine
  // reads after its wait. The timer is not cancelled when the capture is taken or replaced; it
  // then finds no matching id.
  boost::asio::co_spawn(app.workers().executor(), std::move(expiry), boost::asio::detached);
}

// The receiver exists before the run is registered, so a cancel that comes at once already finds a
// listener. The swap and the signal to the earlier run happen under one lock, so two registrations
// cannot both be active.
AnalysisSlotGuard register_capture_analysis(AutopilotStore& store) {
  auto [sender, receiver] = runtime::make_watch<bool>(false);
  const std::uint64_t run = store.analysis.with_locked_ignoring_poison([&sender](AnalysisSlot& slot) {
    const std::uint64_t registered = ++slot.runs;
    std::optional<ActiveAnalysis> earlier = std::move(slot.active);
    slot.active.emplace(ActiveAnalysis{registered, std::make_unique<runtime::WatchSender<bool>>(std::move(sender))});
    if (earlier && earlier->sender) {
      if (earlier->sender->receiver_count() > 0) earlier->sender->send(true);
      earlier->sender.reset();
    }
    return registered;
  });
  return AnalysisSlotGuard{run, std::move(receiver)};
}

bool cancel_capture_analysis(AutopilotStore& store) {
  return store.analysis.with_locked_ignoring_poison([](AnalysisSlot& slot) {
    std::optional<ActiveAnalysis> taken = std::move(slot.active);
    // A moved-from optional still counts as set, so it has to be cleared explicitly.
    slot.active.reset();
    if (!taken || !taken->sender) return false;
    bool listened = false;
    if (taken->sender->receiver_count() > 0) {
      taken->sender->send(true);
      listened = true;
    }
    taken->sender.reset();
    return listened;
  });
}

// When run 1 finishes after run 2 has registered, the numbers differ and run 2 stays cancellable.
void release_capture_analysis_slot(AutopilotStore& store, const AnalysisSlotGuard& guard) {
  store.analysis.with_locked_ignoring_poison([&guard](AnalysisSlot& slot) {
    if (slot.active && slot.active->run == guard.run) slot.active.reset();
  });
}

}  // namespace tolvek::autopilot
