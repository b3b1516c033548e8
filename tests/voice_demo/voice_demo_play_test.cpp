// voice_demo_play through the real dispatcher: a demo session whose speech pipeline (the real one,
// with the real speech detector) reads the demo input hears the scenario's recording and gives its
// question as a turn, transcribed by the fake platform; a second call feeds nothing; and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <iterator>

#include "demo_fixture.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/speech_pipeline.hpp"
#include "voice/session/transcription.hpp"
#include "voice/demo/voice_demo_audio.hpp"

namespace tolvek::voice::test {
namespace {

constexpr const char* kSession = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kQuestion = "Could you briefly introduce yourself and tell me about your most recent role?";

std::string shipped_recording(const char* name) {
  std::ifstream in(std::string(TOLVEK_DEMO_RECORDINGS) + "/" + name + ".wav", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DemoPlayTest : public DemoTest {
 protected:
  DemoPlayTest() { reset_transcription_language_for_testing(); }
  ~DemoPlayTest() override {
    stop_.send(true);
    if (pipeline_) (void)pipeline_->blocking_join();
  }

  void prepare(const std::string& wav) {
    demo_.set_scenarios({scenario("en-introduction", kQuestion, wav)});
    auto prepared = call("voice_demo_prepare", prepare_args());
    ASSERT_TRUE(prepared.ok) << prepared.json;
  }

  // A running session in the Listen store, its audio input in its slot; the capture source is
  // handed back for the pipeline.
  CaptureSource put_running(std::optional<std::string> demo_scenario, bool demo_input = true) {
    SpeechPipelineInput input = speech_pipeline_config();
    CaptureSource source = std::move(input.source);
    if (!demo_input) input.audio_input = SystemAudioInput{};
    auto slot = std::make_shared<CaptureSlot>(std::move(input));
    slot_ = slot;
    auto [stop_tx, stop_rx] = runtime::make_watch(false);
    auto [finish_tx, finish_rx] = runtime::make_watch(false);
    RunningListenSession running{kSession, std::move(demo_scenario), slot, std::move(stop_tx), std::move(finish_tx),
                                 nullptr, std::nullopt, false};
    auto body = [](std::shared_ptr<VoiceStore> store, RunningListenSession r) -> boost::asio::awaitable<Result<bool>> {
      auto putting = store->state.with_locked([&r](VoiceState& s) { s.running.emplace(std::move(r)); });
      co_await std::move(putting);
      co_return true;
    };
    EXPECT_TRUE(run(body(voice_store_, std::move(running))));
    return source;
  }

  // The session's speech pipeline on the demo input, transcribing through the fake platform.
  void start_pipeline(CaptureSource source) {
    auto context = std::make_shared<TranscriptionContext>();
    context->app = &app_;
    context->session_id = *base::parse_uuid_hyphenated(kSession);
    context->owner = *base::parse_uuid_hyphenated(kAccountA);
    auto [events, session] = runtime::make_bounded_channel<SpeechPipelineEvent>(kSessionEvents);
    events_.emplace(std::move(session));
    pipeline_.emplace(runtime::spawn_on(app_.workers().executor(),
                                  run_speech_pipeline(context, TOLVEK_TEST_VAD_MODEL, std::move(source),
                                                      std::move(events), std::make_shared<SpeechProgress>(),
                                                      stop_.subscribe(), kDemoSampleRate)));
    auto ready = events_->blocking_receive();
    ASSERT_TRUE(ready && std::holds_alternative<PipelineReady>(*ready));
    ASSERT_TRUE(std::get<PipelineReady>(*ready).reply.send(Status{}));
    auto listening = events_->blocking_receive();
    ASSERT_TRUE(listening && std::holds_alternative<PipelineListening>(*listening));
  }

  std::uint64_t fed() {
    auto fed = slot_->with_locked(
        [](const std::optional<SpeechPipelineInput>& input) { return std::get<DemoAudioInput>(input->audio_input).fed; });
    return fed.value();
  }

  tolvek::test::CommandAnswer play(const char* session = kSession) {
    return call("voice_demo_play", bj::object{{"sessionId", session}});
  }

  std::shared_ptr<CaptureSlot> slot_;
  std::mutex mutex_;
  std::vector<std::string> sent_audio_;  // the segments the fake platform was asked to transcribe
  runtime::WatchSender<bool> stop_ = runtime::make_watch(false).first;
  std::optional<runtime::Receiver<SpeechPipelineEvent>> events_;
  std::optional<runtime::Task<Status>> pipeline_;
};

TEST_F(DemoPlayTest, ThePlayedRecordingIsHeardThroughTheDemoInputAndItsQuestionBecomesATurn) {
  const std::string wav = shipped_recording("en-introduction");
  prepare(wav);
  fake_.set_api_handler("POST", std::string("sessions/") + kSession + "/transcribe",
                        [this](const tolvek::test::RecordedRequest& request, const auto&) {
                          std::lock_guard lock(mutex_);
                          sent_audio_.emplace_back(bj::parse(request.body).at("audio").as_string());
                          return tolvek::test::FakeDemoPlatform::json_answer(200, bj::object{{"text", kQuestion}});
                        });
  start_pipeline(put_running("en-introduction"));

  auto answer = play();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // The whole recording (4.95 s) and the second of silence went in.
  EXPECT_EQ(fed(), 79200u + 16000u);

  std::optional<WorkerTranscribed> turn;
  while (!turn) {
    auto event = events_->blocking_receive();
    ASSERT_TRUE(event) << "the pipeline ended without a turn";
    if (auto* t = std::get_if<WorkerTranscribed>(&*event)) turn = *t;
  }
  EXPECT_EQ(turn->text, kQuestion);
  EXPECT_LT(turn->start_ms, turn->end_ms);
  EXPECT_LE(turn->end_ms, 4950u + 500u);
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(sent_audio_.empty());
    auto segment = base::base64_decode(sent_audio_.front());
    ASSERT_TRUE(segment);
    EXPECT_EQ(std::string(segment->begin(), segment->begin() + 4), "RIFF");
  }

  // Once per session: a second call answers null and feeds nothing.
  auto again = play();
  EXPECT_TRUE(again.ok) << again.json;
  EXPECT_EQ(fed(), 79200u + 16000u);
}

TEST_F(DemoPlayTest, RefusalsNameWhatIsMissing) {
  prepare(wav_file(tone(16000)));
  EXPECT_EQ(error_of(play()), kDemoNotActive) << "no session runs";

  (void)put_running(std::nullopt);
  EXPECT_EQ(error_of(play()), kDemoNotActive) << "an ordinary session";
  EXPECT_EQ(error_of(play("another-session")), kDemoNotActive);

  (void)put_running("unknown-scenario");
  EXPECT_EQ(error_of(play()), kDemoNotReady) << "a scenario that was not prepared";

  (void)put_running("en-introduction", false);
  EXPECT_EQ(error_of(play()), kDemoNotReady) << "a session without a demo input";

  // A demo session whose pipeline does not listen (yet, or any more) takes no audio; the recording
  // counts as offered all the same.
  (void)put_running("en-introduction");
  EXPECT_EQ(error_of(play()), kDemoNotActive);
  EXPECT_TRUE(play().ok);
  EXPECT_EQ(fed(), 0u);

  // After a cancel nothing is prepared.
  (void)put_running("en-introduction");
  EXPECT_TRUE(call("voice_demo_cancel").ok);
  EXPECT_EQ(error_of(play()), kDemoNotReady);
}

TEST_F(DemoPlayTest, ARecordingThatDoesNotReadIsRefusedAsInvalidDemoAudio) {
  // Only the latest preparation's scenarios are used; a recording can be damaged only by a platform
  // that prepared it otherwise, which the store copy here stands in for.
  prepare(wav_file(tone(16000)));
  ASSERT_TRUE(demo_store_->prepared.with_locked([](std::optional<PreparedDemoState>& prepared) {
    prepared->scenarios->front().audio_base64 = base64_of("RIFF....WAVE");
  }));
  (void)put_running("en-introduction");
  EXPECT_EQ(error_of(play()), kInvalidDemoAudio);
}

}  // namespace
}  // namespace tolvek::voice::test
