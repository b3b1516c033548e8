// The coordinator's task: the main wait, the quiet step, the detection cycle with its deferrals and
// its single retry, and the idle branch that compresses older transcript.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/clock.hpp"
#include "voice/coordinator/listen_coordinator.hpp"
#include "voice/coordinator/live_answer.hpp"
#include "voice/coordinator/question_detection_retry.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Converts to the unit of ListenClock::now_ns(), so deadlines are plain unsigned sums: 1500ms
// becomes 1,500,000,000.
constexpr std::uint64_t ns(std::chrono::nanoseconds d) { return static_cast<std::uint64_t>(d.count()); }

// Added to the time of the window's first turn; bounds how long pending speech can hold detection
// back.
constexpr std::uint64_t kQuietWait = ns(1500ms);
// Replaces kQuietWait while a deferral is pending, and counts from quiet_until instead of the
// first turn.
constexpr std::uint64_t kDeferredQuietWait = ns(24s);
// Added to the window's last turn, both for the deadline that wakes the main wait and for the
// moment a request becomes final.
constexpr std::uint64_t kDeferralDelay = ns(5s);
constexpr std::uint64_t kCompressionMinDelay = ns(10s);
// Runs from the start of one compression to the earliest start of the next; kCompressionMinDelay
// still applies on top.
constexpr std::uint64_t kCompressionSpacing = ns(60s);

// A "decide later" result being held. after_seq ties it to its window, newest_seq shows whether
// turns have come since, deferred_at keeps the first deferral's time, and deadline brings the next
// cycle.
struct Deferral {
  std::uint64_t after_seq = 0;
  std::uint64_t newest_seq = 0;
  std::uint64_t deferred_at = 0;
  std::uint64_t deadline = 0;
};

enum class Wake { stop, turn, deadline, speech };

// Waits forever (until the race it is in ends it).
boost::asio::awaitable<void> never() {
  // The Notify is local to this coroutine, so nothing else can signal it and only cancellation
  // ends the wait.
  runtime::Notify nobody;
  co_await nobody.notified();
}

boost::asio::awaitable<void> sleep_until(ListenClock& clock, std::uint64_t until) {
  const std::uint64_t now = clock.now_ns();
  // The subtraction is unsigned, so a time already past must be caught here; it would otherwise
  // wrap into an enormous sleep.
  if (until > now) {
    auto sleeping = clock.sleep(std::chrono::nanoseconds(until - now), SleepKind::slice);
    co_await std::move(sleeping);
  }
}

boost::asio::awaitable<void> turn_wait(runtime::Notify& signal) {
  auto waiting = signal.notified();
  co_await std::move(waiting);
}

boost::asio::awaitable<void> speech_wait(runtime::WatchReceiver<SpeechProgressSnapshot>* speech) {
  if (!speech) {
    auto forever = never();
    co_await std::move(forever);
    co_return;
  }
  auto changed = speech->changed();
  // Returning on a closed watch would win each later race at once and make coordinator_step()
  // spin, so the wait parks instead.
  if (!co_await std::move(changed)) {
    auto forever = never();  // the session is gone; the stop signal ends the wait
    co_await std::move(forever);
  }
}

boost::asio::awaitable<void> deadline_wait(ListenClock& clock, std::optional<std::uint64_t> until) {
  if (!until) {
    auto forever = never();
    co_await std::move(forever);
    co_return;
  }
  auto sleeping = sleep_until(clock, *until);
  co_await std::move(sleeping);
}

// The first of: a change of the stop signal (`stop_closed` tells whether it was its closing), the turn
// signal, the deadline, a change of the speech progress.
boost::asio::awaitable<Wake> wait_any(CoordinatorRun& run, std::optional<std::uint64_t> deadline,
                                      runtime::WatchReceiver<SpeechProgressSnapshot>* speech, bool& stop_closed) {
  auto stopping = runtime::raised(run.stop);
  auto turning = turn_wait(*run.turn_signal);
  auto timing = deadline_wait(*run.host->clock, deadline);
  auto speaking = speech_wait(speech);
  // The first to complete cancels the others. The variant's index follows the order of the
  // operands, so the switch below must change with it.
  auto race = std::move(stopping) || std::move(turning) || std::move(timing) || std::move(speaking);
  auto winner = co_await std::move(race);
  switch (winner.index()) {
    case 0:
      stop_closed = !std::get<0>(winner);
      co_return Wake::stop;
    case 1:
      co_return Wake::turn;
    case 2:
      co_return Wake::deadline;
    default:
      co_return Wake::speech;
  }
}

// A stop wake can also be a change to false; only a closed signal or a true value ends the task.
bool stopping(const CoordinatorRun& run, bool closed) { return closed || run.stop.borrow(); }

enum class Step { go, stop };

// Alternates between waiting for turns, letting the speaker settle and classifying the open
// window. Its own fields belong to this one coroutine and need no lock, whereas the turn queue is
// shared and is reached through with_locked. It holds references to the run, which must outlive
// it.
class DetectionLoop {
 public:
  explicit DetectionLoop(CoordinatorRun& run) : run_(run), host_(*run.host) {
    // Already due at the start, so the first compression waits only for the 10 s minimum.
    next_compression_at_ = host_.clock->now_ns();
  }

  boost::asio::awaitable<void> run() {
    for (;;) {
      auto waiting = main_wait();
      if (!co_await std::move(waiting)) co_return;
      auto settling = coordinator_step();
      if (co_await std::move(settling) == Step::stop) co_return;
      for (;;) {
        // Each call of cycle() starts with one retry in hand; the retry itself happens inside that
        // call.
        retry_used_ = false;
        auto cycling = cycle();
        const Next next = co_await std::move(cycling);
        if (next == Next::exit) co_return;
        if (next == Next::idle) {
          auto idling = idle();
          if (!co_await std::move(idling)) co_return;
          break;
        }
        // Next::settle: a new quiet step, then straight into the next cycle.
        auto resettling = coordinator_step();
        if (co_await std::move(resettling) == Step::stop) co_return;
      }
    }
  }

 private:
  enum class Next { exit, idle, settle };

  std::uint64_t now() const { return host_.clock->now_ns(); }

  // False when the task ends.
  boost::asio::awaitable<bool> main_wait() {
    // Set by idle() when it used up a turn signal. Without this the turn would sit until another
    // signal came.
    if (run_now_) {
      run_now_ = false;
      co_return true;
    }
    for (;;) {
      std::optional<std::uint64_t> deadline;
      // Without a deferral there is no deadline, and only a turn or the stop signal ends the wait.
      if (deferral_) deadline = deferral_->deadline;
      bool closed = false;
      auto waiting = wait_any(run_, deadline, nullptr, closed);
      const Wake wake = co_await std::move(waiting);
      // A stop change that does not end the task goes round the loop and waits again.
      if (wake != Wake::stop) co_return true;
      if (stopping(run_, closed)) co_return false;
    }
  }

  // Waits until the speaker has paused: never before `quiet_until`, and while speech is pending up
  // to 1.5 s after the window's first turn (24 s with a deferral pending) unless the window is full.
  boost::asio::awaitable<Step> coordinator_step() {
    // Subscribed ahead of the first reading, so progress that changes between a reading and the
    // wait can still wake it.
    runtime::WatchReceiver<SpeechProgressSnapshot> speech = run_.state->speech.subscribe();
    for (;;) {
      if (run_.stop.borrow()) co_return Step::stop;
      struct Quiet {
        std::optional<std::uint64_t> quiet_until;
        bool wait_for_speech = false;
        std::optional<std::uint64_t> first_turn_at;
      };
      auto reading = run_.state->with_locked([this](const CoordinatorRecords& r) {
        const TurnQueue& queue = r.queue;
        Quiet seen;
        if (!queue.quiet_until) return seen;
        seen.quiet_until = queue.quiet_until;
        const SpeechProgressSnapshot progress = run_.state->speech.borrow();
        // Speech is pending while active, or when its pending end lies beyond both the last queued
        // turn and the settled mark. With 4000 and 4500 for those, 5200 is pending and 4500 is
        // not.
        const bool pending =
            progress.active || progress.pending_until_ms > std::max(queue.latest_end_ms, progress.settled_until_ms);
        std::optional<DetectionWindow> window = detection_window(queue);
        // A full window does not wait for pending speech; only quiet_until still holds it back.
        if (pending) seen.wait_for_speech = !window || !window->at_capacity;
        if (window) seen.first_turn_at = window->first_turn_at;
        return seen;
      });
      const Quiet seen = co_await std::move(reading);
      if (!seen.quiet_until) co_return Step::go;
      const std::uint64_t quiet = *seen.quiet_until;
      const bool wait_for_speech = seen.wait_for_speech;
      const std::optional<std::uint64_t> first_turn_at = seen.first_turn_at;
      // With the first turn at 10 s and quiet_until at 10.8 s the limit is 11.5 s, or 34.8 s while
      // a deferral is pending.
      const std::uint64_t limit = deferral_ ? quiet + kDeferredQuietWait : first_turn_at.value_or(quiet) + kQuietWait;
      const std::uint64_t at = now();
      std::uint64_t until = 0;
      // Tested before the limit, so it holds even when the limit lies earlier: first turn at 10 s
      // and quiet_until at 12 s give a limit of 11.5 s, yet the step goes on at 12 s.
      if (at < quiet)
        until = quiet;
      else if (wait_for_speech && at < limit)
        until = limit;
      else
        co_return run_.stop.borrow() ? Step::stop : Step::go;
      bool closed = false;
      // Whatever wakes it, unless the task must stop, the loop reads the queue and the progress
      // again, because both may have moved.
      auto waiting = wait_any(run_, until, &speech, closed);
      const Wake wake = co_await std::move(waiting);
      if (wake == Wake::stop && stopping(run_, closed)) co_return Step::stop;
    }
  }

  void mark_classified(TurnQueue& queue, const DetectionWindow& window) {
    // The mark is one past the newest classified turn and never moves back: newest_seq 5 leaves a
    // mark of 8 alone. Turns that arrived during the request stay above it.
    queue.handled_mark = std::max(queue.handled_mark, window.newest_seq + 1);
  }

  boost::asio::awaitable<void> fail_listen(std::string code) {
    auto failing = host_.fail_listen_from_coordinator(std::move(code));
    co_await std::move(failing);
  }

  // Makes one detection request and acts on its decision. The loop repeats only for the retry,
  // which is admitted anew and reads the window again, so it may cover newer turns. `exit` ends
  // the task, `settle` asks for a quiet step and another cycle, and `idle` goes back towards the
  // main wait.
  boost::asio::awaitable<Next> cycle() {
    for (;;) {
      if (run_.finish.borrow()) {
        auto finishing = host_.finish_listen_from_coordinator();
        co_await std::move(finishing);
        co_return Next::exit;
      }
      auto admitting = host_.await_rate_limit_slot(VoiceWindow::question_detection, run_.stop);
      Status admitted = co_await std::move(admitting);
      if (!admitted) {
        if (!run_.stop.borrow()) {
          auto failing = fail_listen(admitted.error());
          co_await std::move(failing);
        }
        co_return Next::exit;
      }

      // Read after the admission wait, which can take time, so that turns arriving meanwhile are
      // included.
      auto reading = run_.state->with_locked([](const CoordinatorRecords& r) { return detection_window(r.queue); });
      std::optional<DetectionWindow> window = co_await std::move(reading);
      if (!window) {
        deferral_.reset();
        co_return Next::idle;
      }

      std::optional<DeferReason> reason;
      const DeferReason full = window->at_capacity ? DeferReason::capacity : DeferReason::quiet;
      // A different after_seq means the deferral belongs to an earlier window and no longer
      // applies.
      if (deferral_ && deferral_->after_seq != window->after_seq) deferral_.reset();
      if (deferral_) {
        // With the last turn at 20 s the request is final from 25 s on. The time comes from the
        // fresh window, so a new turn pushes that moment back. New turns before it, in a window
        // that is not full, lead to a request that may be deferred again.
        if (now() >= window->last_turn_at + kDeferralDelay)
          reason = full;
        else if (window->newest_seq == deferral_->newest_seq)
          co_return Next::idle;  // nothing new yet: the deferral's deadline brings the next cycle
        else if (window->at_capacity)
          reason = DeferReason::capacity;
      } else if (window->at_capacity) {
        reason = DeferReason::capacity;
      }

      auto building = host_.build_question_context();
      Result<std::string> context = co_await std::move(building);
      if (!context) {
        auto failing = fail_listen(context.error());
        co_await std::move(failing);
        co_return Next::exit;
      }

      // A new id for each pass; it also links the logged decision and any answers to this
      // detection.
      auto id = base::new_uuid_v4();
      if (!id) {
        auto failing = fail_listen(id.error());
        co_await std::move(failing);
        co_return Next::exit;
      }
      records::ActionRequest request;
      request.id = *id;
      request.kind = records::ActionKind::question_detection;
      request.session_id = run_.session_uuid;
      records::AudioInput audio;
      audio.context = std::move(*context);
      audio.after_seq = window->after_seq;
      audio.through_seq = window->newest_seq + 1;
      // Tells the model that this is the last call for the window; a deferral in reply is then
      // treated as classified below.
      audio.final = reason.has_value();
      request.audio = std::move(audio);

      DetectionDecisionContext decision_context;
      decision_context.session_id = run_.session_uuid;
      decision_context.action_id = *id;
      decision_context.after_seq = window->after_seq;
      // The log keeps the newest turn itself, while the request carries one past it: 7 here
      // against 8 there.
      decision_context.through_seq = window->newest_seq;
      decision_context.at_capacity = window->at_capacity;
      decision_context.final_call = reason;
      decision_context.request_started = now();

      StreamDeltaHandler ignore = [](const StreamDelta&) {};
      auto running = host_.run_voice_cloud_action(std::move(request), run_.stop, std::move(ignore), std::nullopt);
      Result<records::ActionSnapshot> ran = co_await std::move(running);
      // Counted for failed and stopped runs too, so it has to stay ahead of the stop check.
      host_.record_rate_limit_admission(VoiceWindow::question_detection);
      if (run_.stop.borrow()) co_return Next::exit;

      // Measured before the branches below, which may reset the deferral.
      if (deferral_) decision_context.deferred_for = std::chrono::nanoseconds(now() - deferral_->deferred_at);

      SortedRun sorted = sort_voice_run(std::move(ran));
      // Outside a demo only a hard failure ends Listen. The first retryable one waits and repeats
      // the pass; after that, or for the remaining kind, the window is given up and listening goes
      // on.
      if (auto* failed = std::get_if<RunFailure>(&sorted)) {
        if (run_.demo || failed->kind == FailureClass::hard) {
          auto failing = fail_listen(failed->code);
          co_await std::move(failing);
          co_return Next::exit;
        }
        if (failed->kind == FailureClass::retryable && !retry_used_) {
          retry_used_ = true;
          auto waiting = coordinator_retry_wait(failed->code, run_.stop, *host_.clock);
          if (co_await std::move(waiting) == RetryVerdict::stop) co_return Next::exit;
          continue;
        }
        log_detection_decision(host_, decision_context, "unavailable", 0, failed->code, base::unix_ms_now());
        // Marking the failed window keeps the next cycle from sending the same turns again.
        auto marking = run_.state->with_locked(
            [this, &window](CoordinatorRecords& r) { mark_classified(r.queue, *window); });
        co_await std::move(marking);
        deferral_.reset();
        auto updating = host_.coordinator_status_update(failed->code, "listening", std::nullopt);
        co_await std::move(updating);
        co_return Next::idle;
      }

      const records::ActionSnapshot& snapshot = std::get<records::ActionSnapshot>(sorted);
      auto decoded = host_.decode_detection ? host_.decode_detection(*snapshot.result)
                                            : decode_detection_result(*snapshot.result);
      if (!decoded) {
        auto failing = fail_listen("INVALID_AI_RESULT");
        co_await std::move(failing);
        co_return Next::exit;
      }
      retry_used_ = false;

      switch (decoded->decision) {
        case records::VoiceTurnDecision::answer_now: {
          log_detection_decision(host_, decision_context, "answer", decoded->questions.size(), std::nullopt,
                                 base::unix_ms_now());
          // The window is marked only after its questions are dealt with. The arguments are passed
          // by reference and live in this frame until the await completes.
          auto answering = answer_detected_questions(run_, decoded->questions, *window, *id);
          if (co_await std::move(answering) == AnsweringOutcome::ended) co_return Next::exit;
          auto marking = run_.state->with_locked(
              [this, &window](CoordinatorRecords& r) { mark_classified(r.queue, *window); });
          co_await std::move(marking);
          deferral_.reset();
          // Goes straight to a quiet step, so turns that came in while answering are picked up
          // without a further signal.
          co_return Next::settle;
        }
        case records::VoiceTurnDecision::nothing_to_answer: {
          log_detection_decision(host_, decision_context, "none", 0, std::nullopt, base::unix_ms_now());
          auto marking = run_.state->with_locked(
              [this, &window](CoordinatorRecords& r) { mark_classified(r.queue, *window); });
          co_await std::move(marking);
          deferral_.reset();
          co_return Next::settle;
        }
        // Leaves the switch for the deferral handling shared below.
        case records::VoiceTurnDecision::decide_later:
          break;
      }

      log_detection_decision(host_, decision_context, "defer", 0, std::nullopt, base::unix_ms_now());
      if (reason) {
        // A final request cannot be deferred again: the window counts as classified.
        auto marking = run_.state->with_locked(
            [this, &window](CoordinatorRecords& r) { mark_classified(r.queue, *window); });
        co_await std::move(marking);
        deferral_.reset();
        co_return Next::settle;
      }
      // A repeated deferral keeps the first time but moves the deadline: deferred at 20 s and
      // again at 23 s with the last turn at 22 s gives 20 s and 27 s.
      const std::uint64_t deferred_at = deferral_ ? deferral_->deferred_at : now();
      deferral_ = Deferral{window->after_seq, window->newest_seq, deferred_at, window->last_turn_at + kDeferralDelay};
      // Turns may have arrived during the request. If the newest one changed, another cycle
      // follows now instead of at the deadline.
      auto rereading = run_.state->with_locked([](const CoordinatorRecords& r) { return detection_window(r.queue); });
      const std::optional<DetectionWindow> fresh = co_await std::move(rereading);
      if (fresh && fresh->newest_seq != window->newest_seq) co_return Next::settle;
      co_return Next::idle;
    }
  }

  // False when the task ends.
  boost::asio::awaitable<bool> idle() {
    // With a deferral pending the main wait must take over at once, since the waits below do not
    // watch its deadline.
    if (run_.demo || deferral_) co_return true;
    auto selecting = run_.state->with_locked(
        [](const CoordinatorRecords& r) { return select_compression_batch(r.queue, r.queue.compressed_through); });
    std::optional<CompressionBatch> batch = co_await std::move(selecting);
    if (!batch) co_return true;

    const std::uint64_t at = now();
    // The next start due at 100 s gives 30 s of waiting at 70 s, but 10 s at 95 s. A start already
    // past counts as 0 before the minimum applies, which avoids unsigned wrap-around.
    const std::uint64_t delay = std::max(next_compression_at_ > at ? next_compression_at_ - at : 0, kCompressionMinDelay);
    {
      bool closed = false;
      auto waiting = wait_any(run_, at + delay, nullptr, closed);
      const Wake wake = co_await std::move(waiting);
      if (wake == Wake::stop) {
        if (stopping(run_, closed)) co_return false;
        // A change to false: wait again from the main wait.
        co_return true;
      }
      // The signal is used up by this wait, so run_now_ hands it on to main_wait().
      if (wake == Wake::turn) {
        run_now_ = true;
        co_return true;
      }
    }

    // Set before the job starts, so the spacing holds however long the job takes and however it
    // ends.
    next_compression_at_ = now() + kCompressionSpacing;
    auto [cancel_tx, cancel_rx] = runtime::make_watch(false);
    auto executor = co_await boost::asio::this_coro::executor;
    CompressionHost compression = compression_host();
    // The batch above only showed that there is work; the job receives the shared state, not that
    // batch.
    auto job = runtime::spawn_on(executor, run_context_compression(std::move(cancel_rx),
                                                                   CompressionSession{run_.session_uuid, host_.owner},
                                                                   run_.state, std::move(compression)));
    for (;;) {
      auto joining = job.join();
      auto stopping_now = runtime::raised(run_.stop);
      auto turning = turn_wait(*run_.turn_signal);
      auto race = std::move(joining) || std::move(stopping_now) || std::move(turning);
      auto winner = co_await std::move(race);
      if (winner.index() == 0) co_return true;
      // Detection takes precedence over compression. The job is told to cancel and then joined, so
      // it has ended before the next cycle can start.
      cancel_tx.send(true);
      auto ending = job.join();
      (void)co_await std::move(ending);
      if (winner.index() == 2) {
        run_now_ = true;
        co_return true;
      }
      co_return false;
    }
  }

  CompressionHost compression_host() {
    CompressionHost compression;
    // The callbacks hold their own shared pointer to the host and so do not depend on this loop's
    // lifetime.
    auto host = run_.host;
    compression.await_voice_action_admission = [host](VoiceActionGroup, CancelFlag& cancel) {
      // Compression draws on the same window as detection, whatever group it names, so each one
      // uses up slots of the other.
      return host->await_rate_limit_slot(VoiceWindow::question_detection, cancel);
    };
    compression.run_voice_cloud_action = [host](records::ActionRequest request, CancelFlag& cancel) {
      return host->run_voice_cloud_action(std::move(request), cancel, [](const StreamDelta&) {}, std::nullopt);
    };
    compression.record_voice_action_use = [host](VoiceActionGroup) {
      host->record_rate_limit_admission(VoiceWindow::question_detection);
    };
    compression.fail_listen_from_coordinator = [host](std::string code) {
      return host->fail_listen_from_coordinator(std::move(code));
    };
    return compression;
  }

  CoordinatorRun& run_;
  CoordinatorHost& host_;
  bool run_now_ = false;
  std::uint64_t next_compression_at_ = 0;
  std::optional<Deferral> deferral_;
  bool retry_used_ = false;
};

}  // namespace

boost::asio::awaitable<void> run_question_detection(std::shared_ptr<CoordinatorHost> host,
                                                    std::shared_ptr<CoordinatorState> state,
                                                    std::shared_ptr<runtime::Notify> turn_signal, StopSignal stop,
                                                    runtime::WatchReceiver<bool> finish) {
  // This coroutine's frame owns the run and the loop that refers to it; both stay alive until
  // loop.run() completes.
  CoordinatorRun run{std::move(host), std::move(state), std::move(turn_signal), std::move(stop), std::move(finish),
                     base::Uuid{}, false};
  // Parsed before the loop starts, because the requests carry the UUID; an invalid id fails Listen
  // before any request is made.
  auto session = base::parse_uuid_hyphenated(run.host->session_id);
  if (!session) {
    auto failing = run.host->fail_listen_from_coordinator("INVALID_SESSION_ID");
    co_await std::move(failing);
    co_return;
  }
  run.session_uuid = *session;
  run.demo = run.host->demo_scenario_id.has_value();
  DetectionLoop loop(run);
  auto running = loop.run();
  co_await std::move(running);
}

}  // namespace tolvek::voice
