/*
 * Connects question detection to one running Listen session. The host built here is a bundle of
 * callbacks: detection calls them to run voice actions, change the session's status, build
 * contexts and show answers, and each passes the call on to the voice, autopilot or cloud-action
 * code. The callbacks hold the App by reference, so it must outlive them, and keep their own
 * copies of the session's ids and account, because the start record is gone once detection runs.
 * The start function builds the host first and then moves the rest of that record into a pooled
 * task.
 */
#include "app/listen_coordinator_host.hpp"

#include "autopilot/analysis_context.hpp"
#include "base/fs.hpp"
#include "cloud_actions/voice_follow.hpp"
#include "desktop/app.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/voice_answer_events.hpp"
#include "voice/coordinator/voice_cloud_actions.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/demo/voice_demo_commands.hpp"

namespace tolvek::app {
namespace {

// The platform run of one voice action through the program's cloud-action client.
voice::VoicePlatformRun platform_run(desktop::App& app, base::Uuid owner) {
  // The owner is copied and the App only referenced, so the returned callable may outlive this
  // call but not the App.
  return [&app, owner](const records::ActionRequest& request, bool resume, voice::StopSignal& stop,
                       voice::StopSignal& close, const voice::StreamDeltaHandler& on_delta, bool& rejected) {
    // The inner handler packs text and reset flag into one StreamDelta and holds on_delta by
    // reference, so the caller's handler must stay alive until the action has sent its last delta.
    return cloud_actions::drive_voice_action(
        app, owner, request, resume, stop, close,
        [&on_delta](const std::string& text, bool reset) { on_delta(voice::StreamDelta{text, reset}); }, rejected);
  };
}

// Phase, transcript and error of the running session, shown when it is still this session.
boost::asio::awaitable<void> update_status(desktop::App& app, std::string session_id, std::optional<std::string> error,
                                           std::string phase, std::optional<std::string> transcript) {
  // The parameters are taken by value because the coroutine's frame must own them across the
  // suspension below, where references to a caller's strings could dangle.
  auto store = app.managed<voice::VoiceStore>();
  if (!store) co_return;
  auto updating = store->state.with_locked([&](voice::VoiceState& s) {
    std::optional<voice::VoiceStatus> changed;
    // The id is compared under the store's lock, so a late update from a session that has ended or
    // been replaced changes nothing and emits nothing.
    if (s.running && s.running->id == session_id) {
      s.status.phase = std::move(phase);
      // An absent transcript keeps the one already shown, while a present but empty one replaces
      // it.
      if (transcript) s.status.transcript = std::move(*transcript);
      // Without a new error, retained_error decides what stays from the status as it is now, with
      // the new phase already set; moving this above the phase assignment would let it judge by
      // the old phase.
      s.status.error = error ? std::move(error) : voice::retained_error(s.status);
      changed = voice::clone_voice_status(s.status);
    }
    return changed;
  });
  // The event goes out from the copy made under the lock, after the lock is released, so emitting
  // does not hold up others who need the voice state.
  const std::optional<voice::VoiceStatus> shown = co_await std::move(updating);
  if (shown) (void)voice::emit_voice_status_changed(app, *shown);
}

// A context built on the blocking pool (it reads the project's documents); its error unchanged.
template <typename F>
boost::asio::awaitable<Result<std::string>> built_off_task(desktop::App& app, F build) {
  // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
  // is what build itself answered. Both kinds of failure reach the caller as one plain error.
  auto building = runtime::spawn_blocking_on(app.blocking().executor(), std::move(build));
  Result<Result<std::string>> built = co_await std::move(building);
  if (!built) co_return fail(built.error());
  co_return std::move(*built);
}

}  // namespace

// Fills the host field by field from the start record, which is only read here, so the caller can
// still move its members afterwards. Everything a callback needs later is copied into its capture.
std::shared_ptr<voice::CoordinatorHost> listen_coordinator_host(desktop::App& app,
                                                                const voice::QuestionDetectionStart& start) {
  auto host = std::make_shared<voice::CoordinatorHost>();
  host->session_id = start.session_id;
  host->project_id = start.project_id;
  host->demo_scenario_id = start.demo_scenario_id;
  host->owner = start.account;
  host->clock = start.clock;

  // Without a data directory every action fails at its attempt with the storage code; the session
  // still answers nothing rather than failing here.
  auto data_dir = app.app_data_dir();
  voice::VoiceSessionBinding binding;
  binding.session = start.session;
  binding.files = voice::VoiceActionFiles{&base::posix_file_system(),
                                          data_dir ? *data_dir : std::filesystem::path(), start.account,
                                          app.blocking().executor()};
  binding.platform_run = platform_run(app, start.account);
  // The heartbeat keeps only a weak pointer, so its capture does not prolong the session. Once the
  // session state is gone, lock() gives null and the renewal fails as cancelled.
  std::weak_ptr<voice::ListenSharedState> session = start.session;
  // This lambda is itself a coroutine, and its captures live in the closure, not in the
  // coroutine's frame, so the stored callable must outlive every renewal it starts.
  binding.heartbeat = [&app, session]() -> boost::asio::awaitable<Status> {
    auto state = session.lock();
    if (!state) co_return fail(std::string(base::kActionCancelled));
    auto renewing = voice::renew_listen_lease(app, std::move(state));
    co_return co_await std::move(renewing);
  };
  // The binding is moved away here, so all of its fields have to be set before this call.
  voice::bind_voice_cloud_actions(*host, std::move(binding));

  const std::string id = start.session_id;
  host->coordinator_status_update = [&app, id](std::optional<std::string> error, std::string phase,
                                               std::optional<std::string> transcript) {
    return update_status(app, id, std::move(error), std::move(phase), std::move(transcript));
  };
  host->fail_listen_from_coordinator = [&app, id](std::string code) {
    return voice::fail_listen_session(app, id, std::move(code));
  };
  host->finish_listen_from_coordinator = [&app, id]() {
    return voice::end_listen_and_reset_status(app, id, std::nullopt);
  };
  host->record_performance = [](boost::json::object record) {
    autopilot::record_ai_request_performance(std::move(record));
  };

  const std::string project = start.project_id;
  // The job runs on a pool thread after this callback has returned, so it carries its own copy of
  // the project id.
  host->build_question_context = [&app, project]() {
    return built_off_task(app, [&app, project] { return autopilot::build_voice_question_context(app, project); });
  };
  // Question and history are moved into the job for the same reason: the parameters end with this
  // call, the job does not.
  host->build_answer_context = [&app, project](std::string question, std::vector<records::SessionHistoryTurn> history,
                                               bool demo) {
    return built_off_task(app, [&app, project, question = std::move(question), history = std::move(history), demo] {
      return autopilot::build_voice_answer_context(app, project, question, demo, history);
    });
  };
  host->read_answer = [](records::ActionSnapshot snapshot, const records::ModelVoiceQuestion& question) {
    return autopilot::read_action_source(std::move(snapshot), question);
  };
  // Outside a demo apply_demo_question stays unset, so it has to be tested before it is called.
  if (start.demo_scenario_id) {
    const base::Uuid owner = start.account;
    const std::optional<std::string> scenario = start.demo_scenario_id;
    host->apply_demo_question = [&app, owner, project,
                                 scenario](records::ModelVoiceQuestion question) -> Result<records::ModelVoiceQuestion> {
      // A failed lookup returns here, before the question is touched. On success only the note
      // title and the question text are replaced, and the other fields stay as the model gave
      // them.
      voice::DemoQuestion shown =
          TRY(voice::demo_question_text(app, owner, project, scenario, voice::DemoQuestion{question.note_title, question.question}));
      question.note_title = std::move(shown.note_title);
      question.question = std::move(shown.question);
      return question;
    };
  }

  const voice::VoiceAnswerSession answer_session{start.session_id, start.project_id, start.account,
                                                 start.demo_scenario_id};
  host->emit_voice_answer = [&app, answer_session](const records::CaptureResult& answer, std::string_view question) {
    return voice::emit_voice_answer(app, answer_session, answer, question);
  };
  // The gate is copied into the callback, so it stays reachable after the start record is gone.
  host->emit_voice_answer_progress = [&app, answer_session, gate = start.answer_gate](std::string_view note_title,
                                                                                      std::string_view text) {
    // The status begins as success, so a delta that the gate holds back is reported as sent
    // without error, not as a failure of the answer.
    Status sent;
    auto send = [&] { sent = voice::emit_voice_answer_progress(app, answer_session, note_title, text); };
    // A stopped session shows no more of its answer, even a delta that came in with the stop.
    if (gate) (void)gate->pass(send);
    else send();
    return sent;
  };
  return host;
}

std::unique_ptr<voice::ListenCoordinator> start_session_coordinator(desktop::App& app,
                                                                    voice::QuestionDetectionStart start) {
  // The host must be built before the moves below, since it reads the same start record that they
  // empty.
  auto host = listen_coordinator_host(app, start);
  // A task of the program's pool, so that quitting cancels and drains it with the session's others
  // even when the session task is cancelled before it could stop it.
  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  auto task = app.workers().spawn_owned(voice::run_question_detection(
      std::move(host), std::move(start.state), std::move(start.turn_signal), std::move(stop_rx),
      std::move(start.finishing)));
  // The returned object holds the sending end of the stop watch and the task; the task holds the
  // receiving end, which starts at false.
  return std::make_unique<voice::ListenCoordinator>(std::move(stop_tx), std::move(task));
}

}  // namespace tolvek::app
