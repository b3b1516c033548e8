#include "voice/session/voice_store.hpp"

#include <exception>

#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_end.hpp"
#include "voice/session/session_diagnostics.hpp"

namespace tolvek::voice {
namespace {

Status emit_to_windows(desktop::App& app, const boost::json::value& payload) {
  try {
    app.emit(kVoiceStatusChangedEvent, payload);
    return {};
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail(std::string("the event could not be emitted"));
  }
}

// What one end confirmation task holds, behind one pointer: a coroutine that takes a large record by
// value destroys it twice when g++ 12 builds it.
struct EndConfirmationRun {
  ListenEndConfirmation confirm;
  RunningListenSession session;
  bool without_platform_lock = false;
  std::shared_ptr<std::promise<void>> done;
};

boost::asio::awaitable<void> confirm_then_signal(desktop::App& app, std::shared_ptr<EndConfirmationRun> run) {
  // The promise is kept however the task ends: confirmed, failed or cancelled at the program's end.
  struct Signal {
    std::shared_ptr<std::promise<void>> done;
    ~Signal() { done->set_value(); }
  } signal{run->done};
  try {
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto confirming = run->confirm(app, run->session, run->without_platform_lock);
    co_await std::move(confirming);
  } catch (...) {
    // Its own failures are reported inside; a cancellation ends it here.
  }
}

}  // namespace

VoiceStore::VoiceStore() : stop_generation_(runtime::make_watch<std::uint64_t>(0).first) {}

void VoiceStore::bump_stop_generation() { stop_generation_.send(stop_generation_.borrow() + 1); }

runtime::WatchReceiver<std::uint64_t> VoiceStore::subscribe_stop_generation() const {
  return stop_generation_.subscribe();
}

std::shared_ptr<VoiceStore> new_voice_store() {
  auto store = std::make_shared<VoiceStore>();
  store->confirm_end = confirm_listen_end;
  return store;
}

Status emit_voice_status_changed(desktop::App& app, const VoiceStatus& status) {
  if (status.session_id) {
    const std::optional<std::string_view> error =
        status.error ? std::optional<std::string_view>(*status.error) : std::nullopt;
    record_voice_telemetry(app, *status.session_id, status.phase, error, false);
  }
  boost::json::value payload;
  try {
    payload = records::voice_status_response(status);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  auto store = app.managed<VoiceStore>();
  if (store && store->emitter) return store->emitter(app, payload);
  return emit_to_windows(app, payload);
}

void raise_listen_stop(RunningListenSession& session) {
  if (session.answer_gate) session.answer_gate->close();
  if (session.stop_signal.receiver_count() > 0) session.stop_signal.send(true);
}

std::optional<SpeechPipelineInput> take_listen_workers(CaptureSlot& slot) {
  auto taken = slot.with_locked([](std::optional<SpeechPipelineInput>& input) {
    std::optional<SpeechPipelineInput> handle = std::move(input);
    input.reset();
    return handle;
  });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

boost::asio::awaitable<void> await_listen_stopped(desktop::App& app, std::optional<SpeechPipelineInput> input) {
  if (!input) co_return;
  auto held = std::make_shared<std::optional<SpeechPipelineInput>>(std::move(input));
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto release = runtime::spawn_blocking_on(app.blocking().executor(), [held]() { held->reset(); });
  (void)co_await std::move(release);
}

std::shared_future<void> start_end_confirmation(desktop::App& app, const VoiceStore& store,
                                                RunningListenSession session, bool without_platform_lock) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended = done->get_future().share();
  if (!store.confirm_end) {
    done->set_value();
    return ended;
  }
  auto run = std::make_shared<EndConfirmationRun>(
      EndConfirmationRun{store.confirm_end, std::move(session), without_platform_lock, std::move(done)});
  app.workers().spawn_task(confirm_then_signal(app, std::move(run)));
  return ended;
}

}  // namespace tolvek::voice
