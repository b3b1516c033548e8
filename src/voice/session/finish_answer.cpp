#include "voice/session/finish_answer.hpp"

#include "desktop/app.hpp"

namespace tolvek::voice {

boost::asio::awaitable<Result<VoiceStatus>> voice_finish_current_answer(desktop::App& app,
                                                                        std::shared_ptr<VoiceStore> store) {
  store->bump_stop_generation();
  auto operation = co_await store->operation_lock.lock();
  const VoiceStatus fresh = apply_voice_configuration(default_voice_status(), app);

  std::optional<SpeechPipelineInput> capture;
  std::shared_ptr<ListenSessionControl> paused_session;
  std::optional<RunningListenSession> taken;
  auto stepping = store->state.with_locked([&](VoiceState& s) {
    const bool answering = s.status.phase == kPhaseAnswering && s.running.has_value();
    if (answering) {
      s.running->finish_signal.send(true);
      if (auto handle = take_listen_workers(*s.running->capture_slot)) capture.emplace(std::move(*handle));
      paused_session = s.running->session;
      s.status.active = false;
    } else {
      if (s.running) taken.emplace(std::move(*s.running));
      s.running.reset();
      s.status = fresh;
    }
  });
  co_await std::move(stepping);

  // Awaitables are named before they are awaited: g++ 12 destroys temporaries inside a co_await twice.
  auto capture_stopped = await_listen_stopped(app, std::move(capture));
  co_await std::move(capture_stopped);

  // A failed emit is answered, but only once the stop is complete: a session taken out of the store
  // still has its capture stopped and its end confirmed, and a paused one is still paused.
  std::optional<std::string> failure;
  // Emitted while the state is held, so that no later change is shown before this one.
  auto showing = store->state.with_locked([&app, &failure](const VoiceState& s) {
    if (auto emitted = emit_voice_status_changed(app, clone_voice_status(s.status)); !emitted)
      failure = emitted.error();
  });
  co_await std::move(showing);

  if (taken) {
    raise_listen_stop(*taken);
    auto taken_stopped = await_listen_stopped(app, take_listen_workers(*taken->capture_slot));
    co_await std::move(taken_stopped);
    (void)start_end_confirmation(app, *store, std::move(*taken), false);
  }

  if (paused_session) {
    auto pausing = paused_session->send_control_action("pause", false);
    auto paused = co_await std::move(pausing);
    paused_session.reset();
    if (!paused && !failure) failure = paused.error();
  }

  auto reading = store->state.with_locked([](const VoiceState& s) { return clone_voice_status(s.status); });
  VoiceStatus final_status = co_await std::move(reading);
  if (auto emitted = emit_voice_status_changed(app, final_status); !emitted && !failure) failure = emitted.error();
  if (failure) co_return fail(std::move(*failure));
  co_return final_status;
}

}  // namespace tolvek::voice
