/*
 * Runs one Listen session from the speech pipeline's messages until it is stopped, fails or its
 * channel closes. SessionTask::loop takes one message at a time and handle passes it on: the ready
 * message opens the transcript and the platform session and starts the helper tasks, turns are
 * stored, shown and given to question detection, and capture notices change the status. Handlers
 * run one after another, so the task's own members need no lock, while the shared VoiceState is
 * reached through with_locked. The stop flag ends the loop, and run then stops the coordinator.
 */
#include "voice/session/listen_session_task.hpp"

#include <optional>
#include <variant>

#include "base/clock.hpp"
#include "desktop/app.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_end.hpp"
#include "voice/session/listen_opening.hpp"
#include "voice/session/listen_stop.hpp"
#include "voice/session/listen_timing.hpp"
#include "voice/session/listen_watches.hpp"
#include "voice/session/listen_worker.hpp"
#include "voice/coordinator/transcript_reader.hpp"
#include "voice/coordinator/transcript_store.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice {
namespace {

// Whether the task goes on after a message.
enum class Next : std::uint8_t { go_on, end };

// Runs as the opening's install hook. The id is compared and the session set in one locked step,
// so a Listen that replaced this one cannot receive its state. The result false makes the opening
// end the new session.
boost::asio::awaitable<bool> install_shared_state(desktop::App* app, std::string session_id,
                                                  std::shared_ptr<ListenSharedState> state) {
  auto store = app->managed<VoiceStore>();
  if (!store) co_return false;
  auto installing = store->state.with_locked([&](VoiceState& s) {
    if (!s.running || s.running->id != session_id) return false;
    s.running->session = std::make_shared<PlatformSessionControl>(*app, std::move(state));
    return true;
  });
  co_return co_await std::move(installing);
}

boost::asio::awaitable<void> show_listen_limit(desktop::App& app, const std::string& session_id,
                                               const LeaseExpiry& limit) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return;
  // The status is changed and cloned under the lock but sent after it is released, so sending does
  // not hold up other users of the state. A Listen with another id leaves the status alone and
  // sends nothing.
  auto showing = store->state.with_locked([&](VoiceState& s) {
    std::optional<VoiceStatus> changed;
    if (s.running && s.running->id == session_id) {
      s.status.listen_limit = records::ListenLimit{limit.limit_minutes, limit.anchor, limit.until_expiry};
      changed = clone_voice_status(s.status);
    }
    return changed;
  });
  const std::optional<VoiceStatus> shown = co_await std::move(showing);
  if (shown) (void)emit_voice_status_changed(app, *shown);
}

// Owns what lives as long as one session: the inputs, the local transcript and the coordinator.
// The transcript is set by the ready message, so a turn that arrives earlier fails the session.
// The coordinator stays null when no factory is given or the stop is already raised.
class SessionTask {
 public:
  explicit SessionTask(std::shared_ptr<ListenSessionInputs> in) : in_(std::move(in)), app_(*in_->app) {}

  boost::asio::awaitable<void> run() {
    auto looping = loop();
    co_await std::move(looping);
    // Finishing the current answer stops the capture, which closes the channel, while the answer
    // is still being produced: question detection is left to deliver it and end the Listen itself.
    // Anything that ends the session meanwhile (a stop, a failure, that very end) raises the stop.
    if (coordinator_ && in_->finishing.borrow() && !in_->stop.borrow()) {
      // Which side wins does not matter: the coordinator is stopped below in both cases.
      auto stopped = runtime::raised(in_->stop);
      auto finished = coordinator_->ended();
      auto raced = runtime::select(std::move(stopped), std::move(finished));
      (void)co_await std::move(raced);
    }
    // However the session ends (stopped, failed, its channel gone), question detection ends with it
    // before the task does: nothing of the session keeps running after it.
    if (coordinator_) {
      auto stopping = coordinator_->stop();
      co_await std::move(stopping);
    }
  }

 private:
  boost::asio::awaitable<void> loop() {
    for (;;) {
      // The flag only ever turns true, and a sender gone means the session is over too. Waited for as
      // a level, so a raise is never lost to the race with the next message.
      if (in_->stop.borrow()) co_return;
      auto stopped = runtime::raised(in_->stop);
      auto received = in_->events.receive();
      // Index 0 is the stop and index 1 a received message, in the order of the arguments. An
      // empty message means that the channel has closed.
      auto raced = runtime::select(std::move(stopped), std::move(received));
      auto winner = co_await std::move(raced);
      if (winner.index() == 0) co_return;
      std::optional<SpeechPipelineEvent> event = std::move(std::get<1>(winner));
      if (!event) co_return;
      auto handling = handle(*event);
      if (co_await std::move(handling) == Next::end) co_return;
    }
  }

  // The message stays in the caller's frame: records taken by value into a coroutine that may end
  // without suspending are destroyed twice by g++ 12.
  boost::asio::awaitable<Next> handle(SpeechPipelineEvent& event) {
    if (auto* ready = std::get_if<PipelineReady>(&event)) {
      auto starting = on_start(ready->reply);
      co_return co_await std::move(starting);
    }
    if (std::holds_alternative<PipelineListening>(event)) {
      auto activating = on_activated();
      co_await std::move(activating);
      co_return Next::go_on;
    }
    if (auto* turn = std::get_if<WorkerTranscribed>(&event)) {
      auto storing = on_turn(*turn);
      co_return co_await std::move(storing);
    }
    // The last kind is taken without a test, so std::get throws if the variant gains a kind that
    // is not handled above.
    auto& notice = std::get<PipelineCaptureStatus>(event);
    auto showing = on_notice(notice.status);
    co_await std::move(showing);
    co_return Next::go_on;
  }

  boost::asio::awaitable<void> fail_session(std::string text) {
    auto failing = fail_listen_session(app_, in_->session_id, std::move(text));
    co_await std::move(failing);
  }

  // Answers the pipeline with the error and fails the Listen unless it is stopping.
  boost::asio::awaitable<Next> refuse_start(runtime::OneShotSender<Status>& reply, std::string error) {
    (void)reply.send(fail(error));
    // The reply got its own copy of the error, so the text can be moved into the failure here.
    if (!in_->stop.borrow()) {
      auto failing = fail_session(std::move(error));
      co_await std::move(failing);
    }
    co_return Next::end;
  }

  // Answers the pipeline once everything the session needs is open. Failures before that go
  // through refuse_start, which uses up the reply; later ones can only go through fail_session.
  // The order is transcript, platform session, limit and lease watches, coordinator, reply, and
  // last the upload of events.
  boost::asio::awaitable<Next> on_start(runtime::OneShotSender<Status>& reply) {
    auto data_dir = app_.app_data_dir();
    if (!data_dir) {
      auto refused = refuse_start(reply, data_dir.error());
      co_return co_await std::move(refused);
    }
    auto session = base::parse_uuid_hyphenated(in_->session_id);
    if (!session) {
      auto refused = refuse_start(reply, std::string(kInvalidSession));
      co_return co_await std::move(refused);
    }
    // An earlier transcript is released before the new one is opened, and a failed opening leaves
    // none behind.
    transcript_.reset();
    auto opening_transcript = open_local_transcript(app_.blocking().executor(), *data_dir, *session, in_->project_id,
                                                    in_->owner, base::system_wall_clock().now());
    auto opened_transcript = co_await std::move(opening_transcript);
    if (!opened_transcript) {
      auto refused = refuse_start(reply, opened_transcript.error());
      co_return co_await std::move(refused);
    }
    transcript_.emplace(std::move(*opened_transcript));

    auto lease_clock = std::make_shared<LeaseClock>();
    desktop::App* app = &app_;
    const std::string id = in_->session_id;
    std::optional<std::string> demo;
    if (auto store = app_.managed<VoiceStore>()) {
      // The demo scenario is copied out under the lock and only while the running record still
      // names this session. Otherwise it stays empty and the opening treats the session as a
      // regular one.
      auto reading = store->state.with_locked([&id](const VoiceState& s) {
        return s.running && s.running->id == id ? s.running->demo_scenario : std::nullopt;
      });
      demo = co_await std::move(reading);
    }
    // The hooks capture the app pointer and the id by value, not this task, because the detached
    // heartbeat keeps fail_session and may outlast the handler's frame.
    ListenOpening opening{
        .owner = in_->owner,
        .session_id = id,
        .demo_scenario_id = demo,
        .stop_flag = in_->stop,
        .finishing_flag = in_->finishing,
        .lease_clock = lease_clock,
        .app_data_dir = *data_dir,
        .clock = in_->clock,
        .install = [app, id](std::shared_ptr<ListenSharedState> state) { return install_shared_state(app, id, std::move(state)); },
        .fail_session = [app, id](std::string code) { return fail_listen_session(*app, id, std::move(code)); },
    };
    auto opening_session = open_listen_session(app_, std::move(opening));
    auto opened = co_await std::move(opening_session);
    if (!opened) {
      auto refused = refuse_start(reply, opened.error());
      co_return co_await std::move(refused);
    }

    // A demo has no limit, so it gets neither the status entry nor the timer.
    if (opened->limit) {
      auto showing = show_listen_limit(app_, id, *opened->limit);
      co_await std::move(showing);
      app_.workers().spawn_task(run_session_limit_timer(app_, id, *opened->limit, in_->stop, in_->clock));
    }
    app_.workers().spawn_task(
        watch_lease_lost(app_, id, in_->stop, opened->state->lease_lost.subscribe(), in_->detection));
    // Question detection starts before the reply, so it is in place when the pipeline learns that
    // it may go on. run stops it even if the reply below cannot be delivered.
    if (in_->start_coordinator && !in_->stop.borrow()) coordinator_ = in_->start_coordinator(opened->state);
    mark_listen_startup_phase(id, "admission");
    if (!reply.send(Status{})) co_return Next::end;

    // The state is looked up again because the Listen may have been stopped during the opening. If
    // it is gone, no upload starts, and the loop waits for the stop or the channel's end.
    auto running_state = running_listen_session_by_id(app_, id);
    std::shared_ptr<ListenSharedState> state = co_await std::move(running_state);
    if (!state) co_return Next::go_on;
    auto opening_reader = open_committed_transcript_reader(app_.blocking().executor(), *transcript_);
    auto reader = co_await std::move(opening_reader);
    if (!reader) {
      auto failing = fail_session(reader.error());
      co_await std::move(failing);
      co_return Next::end;
    }
    // Both closures of the feed share this one reader, so ready sees how far next has read. With
    // sequence 7 committed and 5 read last, ready is true; once 7 has been read it is false.
    auto shared_reader = std::make_shared<CommittedTurnReader>(std::move(*reader));
    auto committed = std::make_shared<runtime::WatchReceiver<std::uint64_t>>(transcript_->subscribe_committed());
    auto stop = std::make_shared<runtime::WatchReceiver<bool>>(in_->stop);
    runtime::Executor blocking = app_.blocking().executor();
    CommittedTurnFeed feed{
        .next = [blocking, shared_reader, stop]() { return commit_transcript_records(blocking, *shared_reader, *stop); },
        .ready = [shared_reader, committed]() { return committed->borrow() > shared_reader->last_read_seq(); },
    };
    app_.workers().spawn_task(upload_session_events(
        app_, std::move(state), std::move(feed), in_->stop,
        [app, id](std::string code) { return fail_listen_session(*app, id, std::move(code)); }));
    co_return Next::go_on;
  }

  // The text stays empty for a regular session, and the status is updated all the same. A demo
  // shows its question instead, provided that the demo_question hook is set.
  boost::asio::awaitable<void> on_activated() {
    mark_listen_activated(in_->session_id);
    std::string text;
    if (auto store = app_.managed<VoiceStore>()) {
      // The demo's question is read from the demo store inside the step: the state, then the demo store.
      auto reading = store->state.with_locked([this](const VoiceState& s) {
        std::string question;
        if (s.running && s.running->demo_scenario && in_->demo_question)
          question = in_->demo_question(app_, in_->owner, in_->project_id, *s.running->demo_scenario);
        return question;
      });
      text = co_await std::move(reading);
    }
    auto updating = update_status_with_transcript(app_, in_->session_id, std::move(text), false);
    co_await std::move(updating);
  }

  // The turn is stored first, then shown, then passed to question detection, so a turn that could
  // not be stored reaches neither of the other two.
  boost::asio::awaitable<Next> on_turn(const WorkerTranscribed& turn) {
    if (!transcript_) {
      auto failing = fail_session(std::string(kTranscriptNotInitialized));
      co_await std::move(failing);
      co_return Next::end;
    }
    record_listen_first_turn(in_->session_id, turn.end_ms,
                             turn.requested_at ? std::optional<std::uint64_t>(turn.requested_at) : std::nullopt);
    // Any source other than the microphone counts as system audio. The same choice sets the last
    // argument of the status update below.
    const records::TurnSource source =
        turn.source == AudioSource::microphone ? records::TurnSource::microphone : records::TurnSource::system;
    auto appending = append_transcript_turn(app_.blocking().executor(), *transcript_,
                                            TurnInput{turn.text, source, turn.start_ms, turn.end_ms});
    auto appended = co_await std::move(appending);
    if (!appended) {
      // While the session is stopping, a failed append ends the task without reporting a failure.
      if (!in_->stop.borrow()) {
        auto failing = fail_session(appended.error());
        co_await std::move(failing);
      }
      co_return Next::end;
    }
    auto updating = update_status_with_transcript(app_, in_->session_id, turn.text, source == records::TurnSource::microphone);
    co_await std::move(updating);
    // Detection needs both inputs; without them the turn is still stored and shown. The result is
    // dropped, so a failure here does not end the session.
    if (in_->coordinator_state && in_->detection) {
      auto committing = commit_coordinator_turn(*in_->coordinator_state, *in_->detection, turn.text, source,
                                                turn.start_ms, turn.end_ms, in_->clock->now_ns());
      (void)co_await std::move(committing);
    }
    co_return Next::go_on;
  }

  // A notice with text reports a capture problem and one without text withdraws it. Nothing is
  // changed or sent when another Listen has become the running one.
  boost::asio::awaitable<void> on_notice(std::optional<std::string>& text) {
    auto store = app_.managed<VoiceStore>();
    if (!store) co_return;
    auto noting = store->state.with_locked([this, &text](VoiceState& s) {
      std::optional<VoiceStatus> changed;
      if (!s.running || s.running->id != in_->session_id) return changed;
      if (text) {
        // Copied here and moved on the next line: in the reverse order the error would take a
        // moved-from string.
        s.status.error = *text;
        s.status.resume_error = std::move(text);
      } else {
        // The shown error is replaced only if it is still the one the notice set. If "A" was noted
        // and "B" has been shown since, "B" stays and just the note of "A" is cleared.
        if (s.status.error == s.status.resume_error) s.status.error = s.status.resume_error_alt;
        s.status.resume_error.reset();
      }
      changed = clone_voice_status(s.status);
      return changed;
    });
    const std::optional<VoiceStatus> shown = co_await std::move(noting);
    if (shown) (void)emit_voice_status_changed(app_, *shown);
  }

  // Members are initialised in the order of declaration, so in_ must stay above app_, which is
  // read from it. The coordinator comes last and is therefore destroyed first.
  std::shared_ptr<ListenSessionInputs> in_;
  desktop::App& app_;
  std::optional<LocalTranscript> transcript_;
  std::unique_ptr<ListenCoordinator> coordinator_;
};

}  // namespace

boost::asio::awaitable<void> run_listen_session(std::shared_ptr<ListenSessionInputs> inputs) {
  // The task lives in this coroutine's frame, which keeps it alive until run has completed. The
  // member coroutines rely on that, as they hold a pointer to it.
  SessionTask task(std::move(inputs));
  auto running = task.run();
  co_await std::move(running);
}

}  // namespace tolvek::voice
