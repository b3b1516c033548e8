/*
 * Runs a session's speech pipeline and the loops that watch it. The polling loops check the stop
 * flag, read shared state, work out how long nothing can fall due, and sleep that long in a race
 * with the flag, so a stop wakes them early. watch_speech_pipeline spawns the audio watches and
 * then runs the pipeline itself. The watches know their session by id, and the store is changed
 * after that id is matched, so one that outlives its session leaves the next one alone.
 */
#include "voice/session/listen_watches.hpp"

#include <algorithm>

#include "desktop/app.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_stop.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice {
namespace {

// Upper bound for one sleep. The time of the last sound is polled, so this also bounds how stale a
// watch's view of it can get.
constexpr std::chrono::nanoseconds kLongestLook = std::chrono::seconds(1);

// Races a change of the stop flag against a sleep; true when the stop flag changed (or went).
boost::asio::awaitable<bool> stop_changed_within(runtime::WatchReceiver<bool>& stop, ListenClock& clock,
                                                 std::chrono::nanoseconds wait) {
  // Named, never temporaries inside a co_await: g++ 12 destroys those twice.
  auto changed = stop.changed();
  auto slept = clock.sleep(wait, SleepKind::slice);
  // The argument order fixes the index tested below: 0 is the stop flag, 1 the sleep.
  auto raced = runtime::select(std::move(changed), std::move(slept));
  auto winner = co_await std::move(raced);
  co_return winner.index() == 0;
}

// Until the stop flag changes (true), the first audible sample comes or `wait` passes (false).
boost::asio::awaitable<bool> stop_changed_or_heard_within(runtime::WatchReceiver<bool>& stop, CaptureLinkState& link,
                                                          ListenClock& clock, std::chrono::nanoseconds wait) {
  auto changed = stop.changed();
  auto heard = link.first_heard.notified();
  auto slept = clock.sleep(wait, SleepKind::slice);
  auto raced = runtime::select(std::move(changed), std::move(heard), std::move(slept));
  auto winner = co_await std::move(raced);
  // A sound and a timeout both give false, so the caller has to look at link.heard again to tell
  // them apart.
  co_return winner.index() == 0;
}

// Sets or clears the silent-audio warning of the running session; true when it changed and was shown.
boost::asio::awaitable<bool> show_silent_audio_warning(desktop::App& app, const std::string& session_id, bool silent) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return false;
  auto marking = store->state.with_locked([&](VoiceState& s) {
    std::optional<VoiceStatus> marked;
    if (!s.running || s.running->id != session_id) return marked;
    // A different warning counts as not shown. Clearing therefore leaves it alone, while setting
    // replaces it.
    const bool shown = s.status.warning == kSystemAudioSilent;
    // Already in the wanted state: nothing is written, and the empty result below prevents a
    // repeated emit.
    if (shown == silent) return marked;
    if (silent)
      s.status.warning = std::string(kSystemAudioSilent);
    else
      s.status.warning.reset();
    marked = clone_voice_status(s.status);
    return marked;
  });
  const std::optional<VoiceStatus> changed = co_await std::move(marking);
  if (!changed) co_return false;
  (void)emit_voice_status_changed(app, *changed);
  co_return true;
}

// Time left of a limit, clamped at both ends. With a limit of 8 s and a start at 10 s, now = 15 s
// leaves 3 s, 18 s or later leaves 0, and a reading before the start leaves the full 8 s. The
// limit must not be negative, since the unsigned cast would make it enormous.
std::chrono::nanoseconds left_of(std::chrono::nanoseconds limit, std::uint64_t since, std::uint64_t now) {
  const std::uint64_t elapsed = now > since ? now - since : 0;
  const auto limit_ns = static_cast<std::uint64_t>(limit.count());
  return std::chrono::nanoseconds(elapsed >= limit_ns ? 0 : limit_ns - elapsed);
}

}  // namespace

boost::asio::awaitable<void> watch_speech_pipeline(std::shared_ptr<PipelineWatch> watch) {
  desktop::App& app = *watch->app;
  if (watch->level_emitter)
    app.workers().spawn_task(
        run_audio_level_meter(watch->level_emitter, watch->session_id, watch->link, watch->stop));
  // Spawned before the pipeline is awaited, because that await lasts as long as the capture does.
  // The watches run beside it and get their own stop receiver.
  app.workers().spawn_task(watch_system_audio_silence(app, watch->session_id, watch->link, watch->stop, watch->clock));
  if (watch->system_audio)
    app.workers().spawn_task(
        watch_silent_system_audio_start(app, watch->session_id, watch->link, watch->stop, watch->clock));
  auto running = watch->run_pipeline();
  Status outcome = co_await std::move(running);
  // A raised stop or finishing flag means the end was asked for, so even an error from the
  // pipeline is not reported.
  if (watch->stop.borrow()) co_return;
  if (watch->finishing.borrow()) co_return;
  // A successful outcome is a failure here too: nobody asked the capture to end, and there is no
  // error text to pass on, so a fixed one is used.
  std::string text = outcome ? std::string(kCaptureStoppedUnexpectedly) : outcome.error();
  auto failing = fail_listen_session(app, watch->session_id, std::move(text));
  co_await std::move(failing);
}

boost::asio::awaitable<void> watch_system_audio_silence(desktop::App& app, std::string session_id,
                                                        std::shared_ptr<CaptureLinkState> link,
                                                        runtime::WatchReceiver<bool> stop,
                                                        std::shared_ptr<ListenClock> clock) {
  for (;;) {
    if (stop.borrow()) co_return;
    // Reloaded on each pass, so a sound made during the sleep moves the deadline. While it is 0
    // the limit does not run and the loop just looks again a second later.
    const std::uint64_t heard = link->last_sound.load(std::memory_order_acquire);
    const std::uint64_t now = clock->now_ns();
    std::chrono::nanoseconds wait = kLongestLook;
    if (heard != 0) {
      // A clock that cannot be read (0) counts as no time passed.
      const std::chrono::nanoseconds left = now == 0 ? kSilenceLimit : left_of(kSilenceLimit, heard, now);
      if (left.count() == 0) {
        std::string reason(kStopReasonSilence);
        auto ending = end_listen_and_reset_status(app, session_id, std::move(reason));
        co_await std::move(ending);
        co_return;
      }
      // The last sleep shrinks to what is left. With the last sound at 100 s, a look at 699.5 s
      // sleeps 0.5 s and the next one at 700 s ends the session, not up to a second late.
      wait = std::min(left, kLongestLook);
    }
    auto waiting = stop_changed_within(stop, *clock, wait);
    if (co_await std::move(waiting)) co_return;
  }
}

// Passes through three phases: waiting for the link to accept audio, counting down to the warning,
// and, once warned, waiting for a sound to clear it. A sound ends the watch from whichever phase
// it is in.
boost::asio::awaitable<void> watch_silent_system_audio_start(desktop::App& app, std::string session_id,
                                                             std::shared_ptr<CaptureLinkState> link,
                                                             runtime::WatchReceiver<bool> stop,
                                                             std::shared_ptr<ListenClock> clock) {
  // The delay counts from the first look that finds the session listening (its link active).
  constexpr std::chrono::nanoseconds kActivationLook = std::chrono::milliseconds(100);
  // 0 stands for "not listening yet".
  std::uint64_t listening_since = 0;
  bool warned = false;
  for (;;) {
    if (stop.borrow()) co_return;
    // Checked before the countdown, so a sound that arrives just as the delay runs out prevents
    // the warning.
    if (link->heard.load(std::memory_order_acquire)) {
      if (warned) {
        auto clearing = show_silent_audio_warning(app, session_id, false);
        co_await std::move(clearing);
      }
      co_return;
    }
    std::chrono::nanoseconds wait = kLongestLook;
    if (listening_since == 0) {
      // Raised to at least 1, because a clock reading of 0 would look like "not listening yet" and
      // the countdown would not begin.
      if (link->accepting.load(std::memory_order_acquire)) listening_since = std::max<std::uint64_t>(clock->now_ns(), 1);
      wait = kActivationLook;
    } else if (!warned) {
      // Listening since 20 s, the warning falls due at 28 s; a look at 27.7 s sleeps the remaining
      // 0.3 s.
      const std::chrono::nanoseconds left = left_of(kSilentStartWarning, listening_since, clock->now_ns());
      if (left.count() == 0) {
        auto warning = show_silent_audio_warning(app, session_id, true);
        co_await std::move(warning);
        warned = true;
      } else {
        wait = std::min(left, kLongestLook);
      }
    }
    // Racing the first-sound notification as well lets a shown warning disappear at once instead
    // of at the next one-second look.
    auto waiting = stop_changed_or_heard_within(stop, *link, *clock, wait);
    if (co_await std::move(waiting)) co_return;
  }
}

boost::asio::awaitable<void> watch_lease_lost(desktop::App& app, std::string session_id,
                                              runtime::WatchReceiver<bool> stop, runtime::WatchReceiver<bool> lease_lost,
                                              std::shared_ptr<runtime::Notify> detection) {
  // May be null. The loop then still follows the lease and signals the detection, but shows
  // nothing.
  auto store = app.managed<VoiceStore>();
  for (;;) {
    // The stop is a level: a raise this wait lost to a change of the lease is still seen here.
    if (stop.borrow()) co_return;
    auto stopped = runtime::raised(stop);
    auto lost_changed = lease_lost.changed();
    auto raced = runtime::select(std::move(stopped), std::move(lost_changed));
    auto winner = co_await std::move(raced);
    if (winner.index() == 0) co_return;
    if (!std::get<1>(winner)) co_return;  // the lease's last sender is gone
    // Reads the newest value and marks it as seen. Changes that came in quick succession are
    // handled as one, by their final state.
    const bool lost = lease_lost.borrow_and_update();
    std::optional<VoiceStatus> changed;
    if (store) {
      auto marking = store->state.with_locked([&](VoiceState& s) {
        std::optional<VoiceStatus> marked;
        if (!s.running || s.running->id != session_id) return marked;
        if (lost) {
          // The same code goes into both fields; their being equal later shows that the displayed
          // error is still the one set here.
          s.status.error = std::string(kNetworkUnavailable);
          s.status.resume_error_alt = std::string(kNetworkUnavailable);
        } else {
          // Restores the earlier error if the displayed one still equals the marker. An error
          // written by something else in the meantime differs and is kept. The marker is cleared
          // after this comparison, which needs it.
          if (s.status.error == s.status.resume_error_alt) s.status.error = s.status.resume_error;
          s.status.resume_error_alt.reset();
        }
        marked = clone_voice_status(s.status);
        return marked;
      });
      changed = co_await std::move(marking);
    }
    if (changed) (void)emit_voice_status_changed(app, *changed);
    // Signalled after the status is shown, and also when no session matched, since it depends just
    // on the lease being usable again.
    if (!lost && detection) detection->notify_one();
  }
}

boost::asio::awaitable<void> run_session_limit_timer(desktop::App& app, std::string session_id, LeaseExpiry limit,
                                                     runtime::WatchReceiver<bool> stop,
                                                     std::shared_ptr<ListenClock> clock) {
  // The conversion saturates, so a very distant expiry becomes a very long span instead of
  // overflowing.
  const auto span = std::chrono::nanoseconds(span_nanos_saturating(limit.until_expiry));
  for (;;) {
    if (stop.borrow()) co_return;
    // Recomputed from the anchor on each pass rather than by adding up sleeps, so late wake-ups do
    // not accumulate. An anchor at 5 s with 60 s until expiry fails the session at 65 s.
    const std::chrono::nanoseconds left = left_of(span, limit.anchor, clock->now_ns());
    if (left.count() == 0) {
      auto failing = fail_listen_session(app, session_id, listen_session_limit_code(limit.limit_minutes));
      co_await std::move(failing);
      co_return;
    }
    auto waiting = stop_changed_within(stop, *clock, std::min(left, kLongestLook));
    if (co_await std::move(waiting)) co_return;
  }
}

}  // namespace tolvek::voice
