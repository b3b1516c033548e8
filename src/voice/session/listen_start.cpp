/*
 * Takes a Listen session from the page's request to running tasks. start_checked works in steps:
 * the account and demo checks, the session's installation in the store, the detector search, the
 * audio input, then spawn_session_tasks, with StartedSession carrying what the tasks need. The
 * store's operation lock covers the installation and the audio start but is free between them, so
 * the start compares the store with its own session id again afterwards. An error before the
 * installation is simply returned; a later one also goes through fail_listen_session if the
 * session is still there. copy_speech_progress then feeds question detection beside the session.
 */
#include "voice/session/listen_start.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <system_error>

#include "base/error_codes.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/log.hpp"
#include "platform/error_codes.hpp"
#include "platform/platform.hpp"
#include "records/listen_payloads.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/level_meter.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_stop.hpp"
#include "voice/session/listen_timing.hpp"
#include "voice/session/listen_watches.hpp"
#include "voice/session/session_diagnostics.hpp"
#include "voice/session/transcription.hpp"
#include "voice/session/transcription_languages.hpp"
#include "voice/pipeline/vad.hpp"

namespace tolvek::voice {
namespace {

constexpr std::size_t kRecentHistoryPairs = 3;

// Keeps the newest entries, which stand at the end: of five, the first two are erased and the last
// three stay in order.
std::vector<SessionHistoryTurn> last_pairs(std::vector<SessionHistoryTurn> history) {
  // The size check also guards the subtraction: with two entries, `end() - 3` would lie before
  // `begin()`.
  if (history.size() > kRecentHistoryPairs)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kRecentHistoryPairs));
  return history;
}

boost::asio::awaitable<VoiceStatus> status_now(VoiceStore& store) {
  auto reading = store.state.with_locked([](const VoiceState& s) { return clone_voice_status(s.status); });
  co_return co_await std::move(reading);
}

// The id is compared as well, because a session stopped during the start may have been followed by
// another one, which this start must leave alone.
bool still_running(const VoiceState& state, const std::string& id) {
  return state.running && state.running->id == id;
}

// The speech detector's model file, or the text that fails the start.
Result<std::filesystem::path> find_speech_detector(const ListenStartServices& services) {
  if (!services.resolve_resource) return fail(std::string(kDetectorMissing));
  auto resolved = services.resolve_resource(kVadModelResource);
  if (!resolved) return fail(std::string(kDetectorNotLocated) + resolved.error());
  std::error_code ec;
  // With `ec` the call reports a file system error instead of throwing; an unreadable path and a
  // directory both count as missing.
  if (!std::filesystem::is_regular_file(*resolved, ec) || ec) return fail(std::string(kDetectorMissing));
  return *resolved;
}

// Everything the start made for its session that the tasks are handed at the end.
struct StartedSession {
  std::string id;
  base::Uuid account;
  std::optional<std::string> demo;
  std::optional<std::string> language;
  std::vector<SessionHistoryTurn> recent_history;
  runtime::WatchReceiver<bool> stop;
  runtime::WatchReceiver<bool> finishing;
  std::shared_ptr<ListenEventGate> answer_gate = std::make_shared<ListenEventGate>();
  // Both channel ends are optional so that spawn_session_tasks can let go of them: a sender left
  // here would keep the channel open.
  std::optional<runtime::Sender<SpeechPipelineEvent>> events_tx;
  std::optional<runtime::Receiver<SpeechPipelineEvent>> events_rx;
};

// Copies where the speech pipeline stands into question detection's state, whenever the pipeline
// says it changed and at least every 100 ms (a change between a copy and the next wait would else
// wait for the next one), until the session stops.
constexpr std::chrono::milliseconds kProgressLook{100};

// Ends by itself once `stop` is raised, at the latest one wait later. It shares ownership of both
// states, so neither can go away while it sleeps.
boost::asio::awaitable<void> copy_speech_progress(std::shared_ptr<SpeechProgress> progress,
                                                  std::shared_ptr<CoordinatorState> state,
                                                  runtime::WatchReceiver<bool> stop) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    const SpeechProgressSnapshot now{progress->queued_through_ms.load(std::memory_order_acquire),
                                     progress->transcribed_through_ms.load(std::memory_order_acquire),
                                     progress->speech_active.load(std::memory_order_acquire)};
    // Sent only on a difference, so that the 100 ms look does not wake the watch's receivers when
    // nothing has moved.
    if (state->speech.borrow() != now) state->speech.send(now);
    // Looked at after the copy: if the pipeline's change wins the race below while the stop is
    // raised, that change is still passed on before the task ends.
    if (stop.borrow()) co_return;
    timer.expires_after(kProgressLook);
    auto changed = progress->changed.notified();
    auto looked = timer.async_wait(boost::asio::use_awaitable);
    auto stopping = runtime::raised(stop);
    auto raced = runtime::select(std::move(changed), std::move(looked), std::move(stopping));
    auto winner = co_await std::move(raced);
    // The index follows the order given to select: 0 is the pipeline's change, 1 the timer, 2 the
    // stop. The first two both go round to copy again.
    if (winner.index() == 2) co_return;
  }
}

// Spawns the pipeline watch, the progress copy and the session task, which meet only in the shared
// objects made here. The tasks outlive this call, so whatever they need of `args` and `s` is
// copied or moved into them, never referenced.
void spawn_session_tasks(desktop::App& app, const std::shared_ptr<const ListenStartServices>& services,
                         const VoiceStartArgs& args, StartedSession& s, CaptureSource capture,
                         std::uint32_t sample_rate, std::filesystem::path detector,
                         std::shared_ptr<ListenClock> clock) {
  desktop::App* app_ptr = &app;
  const std::string id = s.id;
  auto progress = std::make_shared<SpeechProgress>();
  {
    // A demo session's pipeline hears the recording its demo input is fed; an ordinary one the
    // computer's output. Both are transcribed the same way.
    auto context = std::make_shared<TranscriptionContext>();
    context->app = app_ptr;
    context->session_id = *base::parse_uuid_hyphenated(id);
    context->owner = s.account;
    context->language = s.language;
    context->stopping.emplace(s.stop);
    context->session_state = [app_ptr, id]() { return running_listen_session_by_id(*app_ptr, id); };
    // Copied before the next line moves `capture` away; the watch keeps this link while the
    // pipeline owns the source.
    auto link = capture.state;
    // The capture sits in a shared optional, so copies of the closure below would all refer to the
    // one source instead of needing a copy of it.
    auto source = std::make_shared<std::optional<CaptureSource>>(std::move(capture));
    auto watch = std::make_shared<PipelineWatch>(PipelineWatch{
        .app = app_ptr,
        .session_id = id,
        .link = link,
        .stop = s.stop,
        .finishing = s.finishing,
        .clock = clock,
        // The meter ends with the session; the App outlives every session's tasks.
        .level_emitter = main_window_level_emitter(std::shared_ptr<desktop::App>(app_ptr, [](desktop::App*) {})),
        .system_audio = !s.demo,
        .run_pipeline = [context, detector = detector.string(), source, events = *s.events_tx, progress,
                         stop = s.stop, sample_rate]() mutable {
          // The first call takes the source and empties the optional, so this closure may run only
          // once; a second call would have nothing to dereference.
          CaptureSource taken = std::move(**source);
          source->reset();
          return run_speech_pipeline(std::const_pointer_cast<const TranscriptionContext>(context), detector,
                                     std::move(taken), events, progress, stop, sample_rate);
        },
    });
    app.workers().spawn_task(watch_speech_pipeline(std::move(watch)));
  }
  // Gives up the start's own sender. The channel can then close, which ends the session task, as
  // soon as the remaining holders are gone: the pipeline and, for a demo, the running record.
  s.events_tx.reset();

  auto coordinator_state = std::make_shared<CoordinatorState>(CoordinatorRecords{.history = s.recent_history});
  auto detection = std::make_shared<runtime::Notify>();
  app.workers().spawn_task(copy_speech_progress(progress, coordinator_state, s.stop));
  SessionCoordinatorStart start_coordinator;
  // Without the service `start_coordinator` stays an empty function, and the session runs without
  // question detection.
  if (services->question_detection) {
    // Called later, when the platform session is open and its shared state exists. The coordinator
    // state, turn signal and clock captured here are the same objects the session task receives,
    // so committed turns reach the coordinator.
    start_coordinator = [app_ptr, starter = services->question_detection, id, project = args.project_id, demo = s.demo,
                         account = s.account, coordinator_state, detection, finishing = s.finishing,
                         gate = s.answer_gate, clock](std::shared_ptr<ListenSharedState> session) {
      return starter(*app_ptr, QuestionDetectionStart{
                                   .session_id = id,
                                   .project_id = project,
                                   .demo_scenario_id = demo,
                                   .account = account,
                                   .session = std::move(session),
                                   .state = coordinator_state,
                                   .turn_signal = detection,
                                   .finishing = finishing,
                                   .clock = clock,
                                   .answer_gate = gate,
                               });
    };
  }
  auto inputs = std::make_shared<ListenSessionInputs>(ListenSessionInputs{
      .app = app_ptr,
      .session_id = id,
      .project_id = args.project_id,
      .owner = s.account,
      .events = std::move(*s.events_rx),
      .finishing = s.finishing,
      .stop = s.stop,
      .coordinator_state = coordinator_state,
      .detection = detection,
      .start_coordinator = std::move(start_coordinator),
      .clock = clock,
      .demo_question = services->demo_question,
  });
  // The receiver has been moved into the inputs, which makes the session task the channel's single
  // reader.
  s.events_rx.reset();
  app.workers().spawn_task(run_listen_session(std::move(inputs)));
}

// A success is not always a new session: the answer may be the status of one that was already
// running, or the one left by a stop during the start.
boost::asio::awaitable<Result<VoiceStatus>> start_checked(desktop::App& app, std::shared_ptr<VoiceStore> store,
                                                          std::shared_ptr<const VoiceStartArgs> args,
                                                          std::shared_ptr<const ListenStartServices> services) {
  // The signed-in account, and the one the page expects.
  auto reading = services->signed_in_account ? services->signed_in_account(app) : platform::current_session_status(app);
  Result<std::string> account_text = co_await std::move(reading);
  if (!account_text) co_return fail(account_text.error());
  auto account = base::parse_uuid(*account_text);
  if (!account) co_return fail(std::string(platform::kInvalidAuthResponse));
  // A request without an owner skips this comparison and runs for whichever account is signed in.
  if (args->owner && *args->owner != *account) co_return fail(std::string(base::kAccountChanged));
  const bool demo = args->demo_scenario_id.has_value();
  if (demo) {
    if (!services->demo_scenario) co_return fail(std::string(kDemoScenarioUnavailable));
    Status prepared = services->demo_scenario(app, *account, args->project_id, *args->demo_scenario_id);
    if (!prepared) co_return fail(prepared.error());
  }

  std::optional<StartedSession> started;
  std::shared_ptr<ListenClock> clock = services->clock ? services->clock : system_listen_clock();
  {
    // Held from the check to the installation, so of two simultaneous starts the second waits,
    // finds the first one's session and answers with its status.
    auto operation = co_await store->operation_lock.lock();
    auto checking = store->state.with_locked([](const VoiceState& s) -> std::optional<VoiceStatus> {
      if (s.running) return clone_voice_status(s.status);
      return std::nullopt;
    });
    // A session runs already: its status is the answer.
    if (std::optional<VoiceStatus> already = co_await std::move(checking)) co_return std::move(*already);
    auto id = base::new_uuid_v4_string();
    if (!id) co_return fail(id.error());
    // Still empty here. The running record and this start share it, and it is filled once the
    // audio input has started.
    auto slot = std::make_shared<CaptureSlot>();
    auto [finish_tx, finish_rx] = runtime::make_watch(false);
    auto [stop_tx, stop_rx] = runtime::make_watch(false);
    auto [events_tx, events_rx] = runtime::make_bounded_channel<SpeechPipelineEvent>(kSessionEvents);
    started.emplace(StartedSession{
        .id = std::move(*id),
        .account = *account,
        .demo = args->demo_scenario_id,
        .language = std::nullopt,
        .recent_history = services->recent_history ? services->recent_history(args->session_history)
                                                   : last_pairs(args->session_history),
        .stop = std::move(stop_rx),
        .finishing = std::move(finish_rx),
        .events_tx = events_tx,
        .events_rx = std::move(events_rx),
    });
    StartedSession& s = *started;
    begin_listen_startup_timing(s.id);

    ListenProjectContext context;
    // Read before the store is touched, so a failure here can return at once with no "connecting"
    // status to undo.
    if (services->project_context) {
      auto read = services->project_context(app, args->project_id);
      if (!read) co_return fail(read.error());
      context = std::move(*read);
    }
    s.language = find_transcription_language(context.language);
    session_telemetry_snapshot(app, s.id, *account, context.mode, demo);

    VoiceStatus initial = default_voice_status();
    initial.active = true;
    initial.ai_configured = true;
    initial.cloud_configured = true;
    initial.phase = std::string(kPhaseConnecting);
    initial.session_id = s.id;
    initial.demo_scenario_id = s.demo;
    // The record gets the sending ends of the stop and finishing flags, the tasks the receiving
    // ones. Only a demo also gets an event sender.
    RunningListenSession running{s.id, s.demo, slot, std::move(stop_tx), std::move(finish_tx), nullptr,
                                 demo ? std::optional<runtime::Sender<SpeechPipelineEvent>>(events_tx) : std::nullopt,
                                 false, s.answer_gate};
    // Status and running record change in one locked step, so no reader sees the one without the
    // other.
    auto installing = store->state.with_locked([&initial, &running](VoiceState& state) {
      state.status = clone_voice_status(initial);
      state.running.reset();
      state.running.emplace(std::move(running));
    });
    co_await std::move(installing);
    // Not fatal: the session is in the store and its tasks follow; the page catches up with the next
    // status change, and a start that ended here would leave "connecting" with nothing behind it.
    if (auto emitted = emit_voice_status_changed(app, initial); !emitted)
      TOLVEK_LOG_DIAGNOSTIC("Could not show the Listen start: {}", emitted.error());
  }

  StartedSession& s = *started;
  // A demo's recording goes through the same speech detector as captured audio.
  std::filesystem::path detector;
  {
    // A stop already raised takes the same path as a missing detector; the store then decides
    // which answer is given.
    Result<std::filesystem::path> found = s.stop.borrow() ? Result<std::filesystem::path>(fail(std::string(kVoiceAssistantStopped)))
                                                          : find_speech_detector(*services);
    if (!found) {
      auto now = status_now(*store);
      VoiceStatus current = co_await std::move(now);
      // Another session id means that this session is gone: its failure must not be written over
      // the status that replaced it.
      if (current.session_id != s.id) co_return current;
      auto failing = fail_listen_session(app, s.id, found.error());
      co_await std::move(failing);
      co_return fail(found.error());
    }
    detector = std::move(*found);
    mark_listen_startup_phase(s.id, "detector");
  }

  std::optional<CaptureSource> capture;
  std::uint32_t sample_rate = 0;
  std::shared_ptr<CaptureSlot> slot;
  {
    // The lock was free during the detector search, so the session has to be looked up again
    // before any audio is started for it.
    auto operation = co_await store->operation_lock.lock();
    auto finding = store->state.with_locked([&s, &slot](const VoiceState& state) -> std::optional<VoiceStatus> {
      if (!still_running(state, s.id)) return clone_voice_status(state.status);
      slot = state.running->capture_slot;
      return std::nullopt;
    });
    // The session has gone meanwhile: the status that followed it is the answer.
    if (std::optional<VoiceStatus> gone = co_await std::move(finding)) co_return std::move(*gone);
    std::optional<Result<SpeechPipelineInput>> input;
    if (demo) {
      input.emplace(speech_pipeline_config());
    } else {
      // Behind a pointer: the pool's results must be default-constructible, and a start abandoned
      // while it runs drops its capture wherever the result lands, which stops it again.
      auto starting = runtime::spawn_blocking_on(app.blocking().executor(), [options = services->capture] {
        return std::make_shared<Result<SpeechPipelineInput>>(start_system_audio_input(options));
      });
      auto started = co_await std::move(starting);
      // This `started` is the pool's result and hides the session record of that name. Two
      // failures meet in `input`: the pool's own, and the capture's inside the pointed-to result.
      if (started)
        input.emplace(std::move(**started));
      else
        input.emplace(fail(started.error()));
    }
    if (!*input) {
      const std::string error = input->error();
      // Called with the operation lock held, unlike the detector's failure above, so
      // fail_listen_session must not wait for that lock.
      auto failing = fail_listen_session(app, s.id, error);
      co_await std::move(failing);
      co_return fail(error);
    }
    if (!demo && services->onboarding_progress) services->onboarding_progress(app);
    SpeechPipelineInput& ready = **input;
    sample_rate = ready.sample_rate;
    mark_listen_startup_phase(s.id, "capture");
    // The rate and the source are taken out before `ready` is moved into the slot; the source goes
    // to the pipeline, the rest stays with the running record.
    capture.emplace(std::move(ready.source));
    (void)slot->with_locked([&ready](std::optional<SpeechPipelineInput>& held) {
      held.reset();
      held.emplace(std::move(ready));
    });
  }

  // The lock has been released again, so a stop may have come in between. One that comes after
  // this check is met by the tasks themselves, which hold the stop flag.
  auto checking = store->state.with_locked([&s](const VoiceState& state) { return still_running(state, s.id); });
  const bool current = co_await std::move(checking);
  if (!current) {
    // No task has been spawned yet, so the start itself takes the workers out of the slot and
    // waits for them before it answers.
    auto stopping = await_listen_stopped(app, take_listen_workers(*slot));
    co_await std::move(stopping);
    auto now = status_now(*store);
    co_return co_await std::move(now);
  }
  spawn_session_tasks(app, services, *args, s, std::move(*capture), sample_rate, std::move(detector), clock);
  // Read afresh, because the tasks just spawned may already have changed the status.
  auto now = status_now(*store);
  co_return co_await std::move(now);
}

}  // namespace

// Not a coroutine itself: it returns start_checked's awaitable, and nothing runs until that is
// awaited. `app` is held by reference and must live until then and through the whole start.
boost::asio::awaitable<Result<VoiceStatus>> start_listen(desktop::App& app, std::shared_ptr<VoiceStore> store,
                                                         VoiceStartArgs args,
                                                         std::shared_ptr<const ListenStartServices> services) {
  // The arguments go into the frame behind a pointer: a coroutine that takes a large record by value
  // and ends before its first suspension once corrupted the heap.
  return start_checked(app, std::move(store), std::make_shared<const VoiceStartArgs>(std::move(args)),
                       std::move(services));
}

std::vector<desktop::CommandEntry> listen_commands(std::shared_ptr<const ListenStartServices> services) {
  // The closure shares ownership of the services, which therefore live as long as the command
  // entry does.
  StartListen start = [services](desktop::App& app, std::shared_ptr<VoiceStore> store, VoiceStartArgs args) {
    return start_listen(app, std::move(store), std::move(args), services);
  };
  return {voice_start_command(std::move(start)), voice_stop_command(stop_listen)};
}

}  // namespace tolvek::voice
