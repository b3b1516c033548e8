// Question answering inside a running Listen session, through the real dispatcher, the Listen and demo
// stores, the program's coordinator host and the fake platform (which scripts the question detections
// and answers every live answer): a spoken question on a private sound server gets exactly one
// "voice-answer"; question detection starts only once the platform session is open and ends with the
// session on every way it stops; a demo played through voice_demo_play is heard, transcribed and
// answered with the scenario's question.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/listen_coordinator_host.hpp"
#include "app/listen_services.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "cloud_actions/voice_recovery/voice_recovery.hpp"
#include "context/context.hpp"
#include "voice_demo/demo_wav.hpp"
#include "voice_session/listen_run_fixture.hpp"
#include "runtime/select.hpp"
#include "support/fake_platform/fake_platform_demo.hpp"
#include "support/fake_platform/fake_platform_voice_actions.hpp"
#include "support/sound_server.hpp"
#include "voice/session/speech_exit.hpp"
#include "voice/pipeline/speech_workers.hpp"
#include "voice/coordinator/voice_answer_events.hpp"
#include "voice/demo/voice_demo_commands.hpp"
#include "voice/demo/voice_demo_store.hpp"

namespace tolvek::voice::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr const char* kHeard = "what is the capital of france";
constexpr const char* kDecision =
    R"({"decision":"answer","questions":[{"noteTitle":"Capital","question":"What is the capital of France?"}]})";
constexpr const char* kScenario = "en-introduction";
constexpr const char* kScenarioQuestion =
    "Could you briefly introduce yourself and tell me about your most recent role?";

std::string shipped_recording(const char* name) {
  std::ifstream in(std::string(TOLVEK_DEMO_RECORDINGS) + "/" + name + ".wav", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program installs the cloud actions' hooks (the action store among them) before the App is set
// up; so does this base, which comes before the Listen fixture.
struct CloudActionHooksFirst {
  CloudActionHooksFirst() { cloud_actions::install_cloud_action_hooks(); }
};

class ListenJoin : private CloudActionHooksFirst, public ListenRun {
 protected:
  ListenJoin() {
    tolvek::test::install_fake_voice_answers(fake_, answers_);
    app_.manage(std::make_shared<context::ContextPresetsStore>());
    app_.manage(demo_store_);
    app_.observe_events([this](std::string_view event, const bj::value& payload) {
      std::lock_guard lock(mutex_);
      if (event == kVoiceAnswerEvent) voice_answers_.push_back(payload.as_object());
      if (event == kVoiceAnswerProgressEvent) progress_texts_.emplace_back(payload.at("text").as_string());
    });
    // The program's own demo lookups and question detection; the starter notes what it was handed.
    auto program = app::listen_start_services();
    services_->demo_scenario = program->demo_scenario;
    services_->demo_question = program->demo_question;
    services_->question_detection = [this](desktop::App& app, QuestionDetectionStart start) {
      {
        std::lock_guard lock(mutex_);
        Started noted;
        noted.session_open = start.session != nullptr && listen_.session(start.session_id).has_value();
        noted.state = start.state;
        noted.host = app::listen_coordinator_host(app, start);
        started_.push_back(std::move(noted));
      }
      return app::start_session_coordinator(app, std::move(start));
    };
    auto entries = this->entries();
    for (auto& entry : voice_demo_commands()) entries.push_back(std::move(entry));
    for (auto& entry : cloud_actions::cloud_voice_commands()) entries.push_back(std::move(entry));
    table_.emplace(std::move(entries));
  }
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
    ASSERT_TRUE(server_.set_default_sink("speakers"));
  }

  struct Started {
    bool session_open = false;
    std::weak_ptr<CoordinatorState> state;
    std::shared_ptr<CoordinatorHost> host;  // another host of the session, as the program builds it
  };
  std::vector<Started> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<bj::object> voice_answers() {
    std::lock_guard lock(mutex_);
    return voice_answers_;
  }
  std::vector<std::string> progress_texts() {
    std::lock_guard lock(mutex_);
    return progress_texts_;
  }
  // The question detection of the one session started, once it runs.
  std::weak_ptr<CoordinatorState> running_detection() {
    EXPECT_TRUE(waits_for([&] { return started().size() == 1; }));
    auto all = started();
    if (all.empty()) return {};
    EXPECT_TRUE(all[0].session_open) << "question detection started before the platform session was open";
    return all[0].state;
  }
  // Nothing of the session runs any more: its task, its question detection and the progress copy all
  // held the detection state and have let it go.
  static bool ended(const std::weak_ptr<CoordinatorState>& state) { return state.expired(); }

  // The demo scenario prepared for the signed-in account and the test's project.
  void prepare_demo() {
    demo_.set_scenarios({{kScenario, kScenarioQuestion, base64_of(shipped_recording(kScenario))}});
    auto prepared = call("voice_demo_prepare", bj::object{{"owner", kAccountA}, {"projectId", "project-1"}});
    ASSERT_TRUE(prepared.ok) << prepared.json;
  }
  std::string start_listening(bj::object args) {
    auto started = answered("voice_start", std::move(args));
    const std::string id = text_of(started, "sessionId");
    EXPECT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
    return id;
  }
  void speak(const std::string& text) {
    auto wav = tolvek::test::make_speech_wav(server_.dir(), text, kRate, 2);
    ASSERT_TRUE(wav) << "espeak-ng or sox failed";
    tolvek::test::Playback playing(tolvek::test::play_wav(*wav, "speakers"));
    EXPECT_EQ(playing.wait(), 0);
  }
  // What the session went through, for a failure's message: its statuses and the voice actions.
  std::string story() {
    std::string out;
    for (const auto& status : statuses())
      out += "status " + text_of(status, "phase") + " [" + text_of(status, "error") + "] " + text_of(status, "transcript") +
             " " + bj::serialize(status.at("stopReason")) + "\n";
    for (const auto& request : answers_->requests()) out += "action " + bj::serialize(request) + "\n";
    return out;
  }
  std::size_t voice_actions(const char* kind) {
    std::size_t n = 0;
    for (const auto& request : answers_->requests()) n += request.at("kind") == kind;
    return n;
  }

  // The id of the one live answer the platform was asked for, once it was asked.
  std::string answer_action_id() {
    std::string id;
    EXPECT_TRUE(waits_for([&] {
      for (const auto& request : answers_->requests())
        if (tolvek::test::FakeVoiceAnswers::is_answer(request)) id = std::string(request.at("id").as_string());
      return !id.empty();
    })) << story();
    return id;
  }
  std::size_t cancels_of(const std::string& action_id) {
    return fake_.count("DELETE", std::string(tolvek::test::FakePlatform::kApiPrefix) + "ai/actions/" + action_id);
  }
  // A spoken question whose answer streams slowly, once the platform was asked to answer it.
  std::string ask_with_a_slow_answer() {
    answers_->set_answer_pace(std::chrono::milliseconds(250), 8);
    speak("What is the capital of France? I would really like to know.");
    return answer_action_id();
  }

  std::shared_ptr<tolvek::test::FakeVoiceAnswers> answers_ = std::make_shared<tolvek::test::FakeVoiceAnswers>();
  std::shared_ptr<DemoStore> demo_store_ = new_demo_store([](const desktop::App&, std::string_view) {
    return Result<std::string>(R"({"mode":"interview","output_language":"en"})");
  });
  tolvek::test::FakeDemoPlatform demo_{fake_};
  tolvek::test::PrivateSoundServer server_;
  std::vector<Started> started_;
  std::vector<bj::object> voice_answers_;
  std::vector<std::string> progress_texts_;
};

TEST_F(ListenJoin, ASpokenQuestionGetsExactlyOneAnswer) {
  listen_.set_transcript_text(kHeard);
  answers_->push_decision(kDecision);
  const std::string id = start_listening(start_args());
  auto detection = running_detection();
  speak("What is the capital of France? I would really like to know.");

  ASSERT_TRUE(waits_for([&] { return !voice_answers().empty(); })) << story();
  // Shown "answering" with the question, then listening on with an empty transcript.
  ASSERT_TRUE(waits_for([&] {
    bool answering = false;
    for (const auto& status : statuses()) {
      if (text_of(status, "phase") == "answering") answering = text_of(status, "transcript") == "What is the capital of France?";
      if (answering && text_of(status, "phase") == "listening" && text_of(status, "transcript").empty()) return true;
    }
    return false;
  })) << story();
  const bj::object answer = voice_answers().at(0);
  EXPECT_EQ(text_of(answer, "sessionId"), id);
  EXPECT_EQ(text_of(answer, "projectId"), "project-1");
  EXPECT_EQ(text_of(answer, "recognizedText"), "What is the capital of France?");
  const std::string answered_text(answer.at("batch").at("tasks").at(0).at("answer").as_string());
  EXPECT_EQ(answered_text.rfind("Answer 0 for ", 0), 0u) << answered_text;

  // The question is answered once, whatever else the detection sees until the stop.
  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  ASSERT_TRUE(waits_for([&] { return ended(detection); }));
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  EXPECT_EQ(voice_answers().size(), 1u);
  EXPECT_EQ(voice_actions("live_answer"), 1u);
  EXPECT_GE(voice_actions("question_detection"), 1u);
  for (const auto& request : answers_->requests()) EXPECT_EQ(request.at("session_id").as_string(), id);
}

// A session switch while an answer streams: Listen stops listening at once, the answer runs to its
// end on the platform and is delivered to the workspace for its session, and only then Listen ends.
TEST_F(ListenJoin, FinishingTheCurrentAnswerDeliversItBeforeListenEnds) {
  listen_.set_transcript_text(kHeard);
  answers_->push_decision(kDecision);
  const std::string id = start_listening(start_args());
  auto detection = running_detection();
  const std::string action = ask_with_a_slow_answer();
  ASSERT_FALSE(action.empty());
  ASSERT_EQ(stored_status().phase, "answering") << story();

  auto finishing = answered("voice_finish_current_answer");
  EXPECT_EQ(text_of(finishing, "phase"), "answering");
  EXPECT_FALSE(finishing.at("active").as_bool());
  ASSERT_TRUE(waits_for([&] { return !voice_answers().empty(); })) << story();
  const bj::object answer = voice_answers().at(0);
  EXPECT_EQ(text_of(answer, "sessionId"), id);
  EXPECT_EQ(answer.at("batch").at("captureId").as_string(), action);
  ASSERT_TRUE(waits_for([&] { return ended(detection); }));
  EXPECT_FALSE(running_id());
  EXPECT_EQ(stored_status().phase, "idle");
  // Paused on the platform when the listening stopped, ended once the answer was in.
  ASSERT_TRUE(waits_for([&] { return !actions(id).empty() && actions(id).back() == "end"; }));
  const auto sent = actions(id);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "pause"), 1) << story();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "end"), 1) << story();
  EXPECT_EQ(voice_answers().size(), 1u);
  EXPECT_EQ(cancels_of(action), 0u);
}

// The user's stop while an answer streams: the answer is not shown, nor cancelled on the platform; it
// finishes there, and the workspace's next collection of pending answers hands it back.
// The stop ends the local run at once while the platform still holds the rest of the answer back:
// question detection ends, the platform request lock is free (sign-in, account changes take it for
// writing) and no more answer text is shown. The platform is not asked to cancel; it finishes the
// answer once the test lets it, and the answer comes back as pending.
TEST_F(ListenJoin, AnAnswerStreamingAtTheStopEndsHereAndIsHandedBackAsPending) {
  constexpr const char* kLongAnswer = "Paris is the capital of France, and it has been for a very long time now.";
  listen_.set_transcript_text(kHeard);
  answers_->push_decision(kDecision);
  answers_->set_answer_text(kLongAnswer);
  const std::string id = start_listening(start_args());
  auto detection = running_detection();
  answers_->hold_answers();
  speak("What is the capital of France? I would really like to know.");
  const std::string action = answer_action_id();
  ASSERT_FALSE(action.empty());
  auto still_streaming = [&] {
    auto snapshot = fake_.action_snapshot(action);
    return snapshot && snapshot->at("status") == "running";
  };
  // The answer's text is coming in.
  ASSERT_TRUE(waits_for([&] { return !progress_texts().empty(); })) << story();

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  const std::size_t shown_at_stop = progress_texts().size();
  // Bounds for a loaded machine: held back, the answer would never let the run go on its own.
  constexpr std::chrono::seconds kPromptly{10};
  EXPECT_TRUE(waits_for([&] { return ended(detection); }, kPromptly)) << "question detection ran on after the stop";
  auto locked = run([](std::shared_ptr<platform::PlatformStore> store,
                       std::chrono::seconds limit) -> boost::asio::awaitable<Result<bool>> {
    auto taking = runtime::with_timeout(store->session_lock.write(), limit);
    auto guard = co_await std::move(taking);
    co_return guard.has_value();
  }(store_, kPromptly));
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_TRUE(*locked) << "the platform request lock was still held after the stop";
  EXPECT_TRUE(still_streaming());
  answers_->release_answers();

  bj::array pending;
  ASSERT_TRUE(waits_for([&] {
    auto answer = call("cloud_voice_pending", bj::object{{"owner", kAccountA}});
    if (!answer.ok) return false;
    pending = bj::parse(answer.json).as_array();
    return !pending.empty();
  })) << story();
  EXPECT_EQ(progress_texts().size(), shown_at_stop) << "answer text was shown after the stop";
  EXPECT_TRUE(voice_answers().empty()) << "a stopped Listen showed its late answer";
  EXPECT_EQ(cancels_of(action), 0u);
  EXPECT_FALSE(still_streaming()) << "the pending answer came back before the platform had finished it";
  ASSERT_EQ(pending.size(), 1u);
  const bj::object& recovered = pending[0].as_object();
  EXPECT_EQ(text_of(recovered, "sessionId"), id);
  EXPECT_EQ(recovered.at("batch").at("captureId").as_string(), action);
  EXPECT_EQ(recovered.at("batch").at("tasks").at(0).at("answer").as_string(), kLongAnswer);
}

// Answer text that the run of a stopped session hands over after the stop (a piece read just as
// the stop came) is not shown.
TEST_F(ListenJoin, NoAnswerTextOfAStoppedListenIsShown) {
  listen_.set_transcript_text(kHeard);
  start_listening(start_args());
  (void)running_detection();
  const auto all = started();
  ASSERT_EQ(all.size(), 1u);
  const std::shared_ptr<CoordinatorHost> host = all[0].host;
  ASSERT_TRUE(host && host->emit_voice_answer_progress);
  EXPECT_TRUE(host->emit_voice_answer_progress("Capital", "Paris"));
  EXPECT_EQ(progress_texts(), std::vector<std::string>{"Paris"});

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  (void)host->emit_voice_answer_progress("Capital", " is the capital");
  EXPECT_EQ(progress_texts(), std::vector<std::string>{"Paris"}) << "answer text of a stopped Listen was shown";
}

TEST_F(ListenJoin, QuestionDetectionEndsWithTheSessionOnEveryWayItStops) {
  prepare_demo();
  enum class Way { user_stop, failure, sign_out, exit };
  const struct {
    const char* how;
    Way way;
    bool demo;
    const char* phase;  // none: the exit leaves the status as it was
  } cases[] = {
      {"the user's stop", Way::user_stop, false, "idle"},
      {"a failure", Way::failure, true, "error"},
      {"the sign-out", Way::sign_out, false, "idle"},
      {"the exit", Way::exit, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    {
      std::lock_guard lock(mutex_);
      started_.clear();
    }
    const std::string id = start_listening(start_args(c.demo ? std::optional<std::string>(kScenario) : std::nullopt));
    auto detection = running_detection();
    ASSERT_FALSE(ended(detection));
    switch (c.way) {
      case Way::user_stop:
        answered("voice_stop");
        break;
      case Way::failure:
        // A turn that is only white space fails the session in the transcript store.
        ASSERT_TRUE(send_turn("   ", 0, 100));
        break;
      case Way::sign_out: {
        Status stopped = stop_for_sign_out();
        ASSERT_TRUE(stopped) << stopped.error();
        break;
      }
      case Way::exit:
        shutdown_speech_workers(app_);
        break;
    }
    ASSERT_TRUE(waits_for([&] { return ended(detection); }));
    EXPECT_FALSE(running_id());
    if (c.phase) {
      EXPECT_EQ(stored_status().phase, c.phase);
    }
    ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
    ASSERT_TRUE(waits_for([] { return speech_worker_count() == 0u && registered_speech_stop_flags() == 0u; }));
  }
}

// The session's own timers on its clock: 91 minutes on pass both the 90-minute session limit and the
// 600 s silence limit (the silence watch compares the clock with the moment the capture began, which
// the moved clock leaves far behind), so whichever of the two looks first ends the session; either
// way question detection ends with it.
TEST_F(ListenJoin, TheSessionLimitAndTheSilenceLimitEndQuestionDetectionToo) {
  auto clock = std::make_shared<FakeListenClock>();
  services_->clock = clock;
  const std::string id = start_listening(start_args());
  auto detection = running_detection();
  ASSERT_FALSE(ended(detection));
  clock->advance(std::chrono::minutes(91));
  ASSERT_TRUE(waits_for([&] { return ended(detection); }));
  EXPECT_FALSE(running_id());
  const VoiceStatus status = stored_status();
  if (status.phase == "error") {
    EXPECT_EQ(status.error, "LISTEN_SESSION_LIMIT:90") << story();
  } else {
    EXPECT_EQ(status.phase, "idle") << story();
    EXPECT_EQ(status.stop_reason, "silence") << story();
  }
  ASSERT_TRUE(waits_for([&] { return !actions(id).empty() && actions(id).back() == "end"; }));
}

TEST_F(ListenJoin, APlayedDemoIsHeardAndItsScenarioQuestionAnswered) {
  prepare_demo();
  // However the recording is transcribed and the question worded, the demo answers its scenario's.
  listen_.set_transcript_text("could you introduce yourself");
  answers_->push_decision(
      R"({"decision":"answer","questions":[{"noteTitle":"Intro","question":"Could you introduce yourself?"}]})");

  const std::string id = start_listening(start_args(std::string(kScenario)));
  EXPECT_EQ(stored_status().transcript, kScenarioQuestion);
  auto detection = running_detection();
  ASSERT_TRUE(listen_.session(id));
  EXPECT_EQ(listen_.session(id)->scenario_id, kScenario);

  auto played = call("voice_demo_play", bj::object{{"sessionId", id}});
  ASSERT_TRUE(played.ok) << played.json;
  ASSERT_TRUE(waits_for([&] { return !voice_answers().empty(); })) << story();
  const bj::object answer = voice_answers().at(0);
  EXPECT_EQ(text_of(answer, "sessionId"), id);
  EXPECT_EQ(text_of(answer, "demoScenarioId"), kScenario);
  EXPECT_EQ(text_of(answer, "recognizedText"), kScenarioQuestion);

  // The recording became a turn of the session's transcript, transcribed by the platform.
  ASSERT_TRUE(waits_for([&] { return !listen_.session(id)->events.empty(); }));
  EXPECT_FALSE(listen_.transcription_bodies().empty());
  std::ifstream transcript(transcript_path(id));
  const std::string text((std::istreambuf_iterator<char>(transcript)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("could you introduce yourself"), std::string::npos) << text;

  answered("voice_stop");
  ASSERT_TRUE(waits_for([&] { return ended(detection); }));
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  EXPECT_EQ(voice_answers().size(), 1u);
}

}  // namespace
}  // namespace tolvek::voice::test
