// The pipeline task with the real segmenter (on scripted detection), the real decoder and a test
// transcriber: the rate check, the handshake, transcripts and status handed to the session, and
// every way it ends, each with both threads joined and its stop flag gone from the registry.
#include "voice/pipeline/speech_pipeline.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "decoder_run.hpp"
#include "runtime/task.hpp"
#include "scripted_vad_model.hpp"

namespace tolvek::voice {
namespace {

using test::ScriptedTranscriber;

// Builds 10 ms of constant level: 160 samples at 16 kHz, two bytes each, low byte first. The
// packet says 16000 Hz whatever rate was given to start().
CapturedPacket packet_at(std::uint64_t timestamp_ns, float value) {
  CapturedPacket p;
  p.pcm.resize(320);
  // Going through int16_t first keeps negative values defined, since converting a negative float
  // straight to an unsigned type is not. A value of 0.2 becomes 6553, or 0x1999, stored as 0x99
  // then 0x19.
  const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767.0f));
  for (std::size_t i = 0; i < 160; ++i) {
    p.pcm[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    p.pcm[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  p.timestamp_ns = timestamp_ns;
  p.sample_rate = 16000;
  p.stream_id = 1;
  return p;
}

// Plays the session's part around one pipeline task: it holds the receiving end of the events, the
// sending end of the capture link and the stop signal. A test calls start(), usually answers the
// handshake, feeds audio, then joins through outcome() before checking the clean-up.
class SpeechPipelineTest : public testing::Test {
 protected:
  // The baselines are taken before anything starts, so the later checks compare differences and do
  // not depend on the counts being zero.
  SpeechPipelineTest() {
    auto [events, session] = runtime::make_bounded_channel<SpeechPipelineEvent>(kSessionEvents);
    session_.emplace(std::move(session));
    events_.emplace(std::move(events));
    auto [sink, source] = create_capture_link();
    sink_.emplace(std::move(sink));
    source_.emplace(std::move(source));
    flags_before_ = registered_speech_stop_flags();
    workers_before_ = speech_worker_count();
  }
  // The stop signal and the closed session channel both give a task that is still running a reason
  // to end, so the join comes after them. It must finish before the members, the runtime among
  // them, are destroyed.
  ~SpeechPipelineTest() override {
    stop_.send(true);
    session_.reset();
    if (task_) (void)task_->blocking_join();
  }

  // Starts the task; the detector hears speech in windows 40 to 100 of the audio, then quiet.
  void start(std::uint32_t rate = 16000,
             std::function<Result<SpeechDetector>()> detector = [] {
               // The runs add up to 150 windows, as many as feed_speech() supplies. The
               // probabilities come from this script, not from the sample values.
               return speech_detector_on(std::make_unique<test::ScriptedModel>(
                   test::probability_runs({{40, 0.0f}, {61, 0.9f}, {49, 0.0f}}), 0.0f));
             }) {
    // The capture source and the event sender are moved out of the fixture, so start() can be
    // called once per test. With no sender kept here, next() can come back empty once the pipeline
    // has let go of its own.
    SpeechPipelineInputs inputs{.transcriber = transcriber_override_ ? transcriber_override_ : transcriber_.transcriber(),
                                .model_path = {},
                                .capture = std::move(*source_),
                                .session_events = std::move(*events_),
                                .progress = progress_,
                                .stop_signal = stop_.subscribe(),
                                .sample_rate = rate,
                                .workers = runtime_.worker_executor(),
                                .blocking = runtime_.blocking_executor(),
                                .load_detector = std::move(detector)};
    task_ = runtime::spawn(runtime_, run_speech_pipeline_with(std::move(inputs)));
  }
  // A join that yields no status is turned into a failure, so it cannot pass for a clean end.
  Status outcome() { return task_->blocking_join().value_or(Status(fail("the task itself failed"))); }
  // Blocks without a time limit until an event arrives or the channel closes.
  std::optional<SpeechPipelineEvent> next() { return session_->blocking_receive(); }

  // Answers the Ready request with `answer` and returns what came next.
  std::optional<SpeechPipelineEvent> answer_ready(Status answer) {
    // An empty result can mean a wrong first event or a channel closed after the answer; the
    // failed expectation marks the first case.
    auto e = next();
    EXPECT_TRUE(e && std::holds_alternative<PipelineReady>(*e));
    if (!e || !std::holds_alternative<PipelineReady>(*e)) return std::nullopt;
    EXPECT_TRUE(std::get<PipelineReady>(*e).reply.send(std::move(answer)));
    return next();
  }

  // 150 windows of 512 samples as 10 ms packets from the origin on.
  void feed_speech() {
    // Call this after the handshake: the origin is read here, and the packets have to be stamped
    // from the value set when listening began.
    const std::uint64_t origin = sink_->state->origin.load();
    // 150 * 512 / 160 is exactly 480 packets, or 4.8 seconds of audio, queued at once and not in
    // real time; the timestamps alone carry the pace.
    for (std::uint64_t i = 0; i < 150 * 512 / 160; ++i)
      enqueue_captured_packet(*sink_, packet_at(origin + i * 10'000'000, 0.2f));
  }

  // Meaningful once the task has been joined; before that its flag and threads may still be
  // counted.
  void expect_cleaned_up() {
    EXPECT_EQ(registered_speech_stop_flags(), flags_before_) << "the stop flag left the registry";
    EXPECT_EQ(speech_worker_count(), workers_before_) << "both threads ended";
  }

  // Waits until the segmenter has queued speech and the queue has been emptied by the decoder.
  bool progress_ready_for_stop() {
    // A non-zero queued_through_ms shows that speech got as far as the queue. The second wait then
    // needs one of the two workers gone: from a baseline of 0, the count must fall to 1 or less.
    // The two waits have separate 30 second limits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progress_->queued_through_ms.load() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return wait_for_speech_workers_below(workers_before_ + 2);
  }
  // The decoder's slot is given back when its thread ends.
  bool wait_for_speech_workers_below(std::uint64_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (speech_worker_count() >= count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Null unless a test sets it before start(), in which case it replaces the scripted transcriber.
  Transcriber transcriber_override_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 2}};
  ScriptedTranscriber transcriber_;
  std::shared_ptr<SpeechProgress> progress_ = std::make_shared<SpeechProgress>();
  runtime::WatchSender<bool> stop_ = runtime::make_watch(false).first;
  std::optional<runtime::Receiver<SpeechPipelineEvent>> session_;
  std::optional<runtime::Sender<SpeechPipelineEvent>> events_;
  std::optional<CaptureSink> sink_;
  std::optional<CaptureSource> source_;
  std::optional<runtime::Task<Status>> task_;
  std::size_t flags_before_ = 0;
  std::uint64_t workers_before_ = 0;
};

// 7999 and 192001 lie one step outside the accepted range. The inputs leave out the transcriber,
// the executors and the detector loader, so the rate has to be refused before any of them is
// needed.
TEST_F(SpeechPipelineTest, RatesOutsideTheRangeEndAtOnceWithNothingRegistered) {
  for (std::uint32_t rate : {7999u, 192001u, 0u}) {
    SpeechPipelineInputs inputs{.capture = create_capture_link().second,
                                .session_events = runtime::make_bounded_channel<SpeechPipelineEvent>(1).first,
                                .progress = progress_,
                                .stop_signal = stop_.subscribe(),
                                .sample_rate = rate};
    auto ended = runtime::block_on(runtime_, run_speech_pipeline_with(std::move(inputs)));
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error(), "Unsupported system audio sample rate: " + std::to_string(rate) + " Hz");
  }
  expect_cleaned_up();
}

// Runs at 8000 Hz, the lowest accepted rate, while the packets themselves say 16000 Hz.
TEST_F(SpeechPipelineTest, ListensTranscribesAndEndsCleanlyOnTheStopSignal) {
  transcriber_.script = {std::string("what is a monad")};
  start(8000);
  const auto after_ready = answer_ready({});
  ASSERT_TRUE(after_ready && std::holds_alternative<PipelineListening>(*after_ready));
  EXPECT_TRUE(sink_->state->accepting.load());
  EXPECT_GT(sink_->state->origin.load(), 0u);
  // Compared before any packet is fed, while the last sound still stands at the origin.
  EXPECT_EQ(sink_->state->origin.load(), sink_->state->last_sound.load());
  EXPECT_EQ(registered_speech_stop_flags(), flags_before_ + 1);
  // The stop signal published as false changes nothing.
  stop_.send(false);
  feed_speech();
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<WorkerTranscribed>(*e));
  const auto& t = std::get<WorkerTranscribed>(*e);
  EXPECT_EQ(t.text, "what is a monad");
  // Speech starts at window 40, so at sample 40 * 512 = 20480, or 1280 ms. It ends after window
  // 100, at 101 * 512 = 51712, or 3232 ms; the quiet that follows is not part of the segment.
  EXPECT_EQ(t.start_ms, 20'480u * 1000 / 16000);
  EXPECT_EQ(t.end_ms, 51'712u * 1000 / 16000);
  EXPECT_EQ(transcriber_.calls(), 1u);
  stop_.send(true);
  EXPECT_TRUE(outcome());
  expect_cleaned_up();
}

TEST_F(SpeechPipelineTest, CaptureStatusChangesReachTheSessionInEveryState) {
  start();
  // Published while the threads start: forwarded before or after the handshake, whichever the
  // loop takes first.
  publish_capture_status(*sink_, std::string("Reconnecting"));
  std::vector<std::string> seen;
  bool answered = false;
  // Both conditions are needed because the status may come before or after Ready, and leaving
  // early would miss one of them.
  while (!answered || seen.empty()) {
    auto e = next();
    ASSERT_TRUE(e);
    if (auto* s = std::get_if<PipelineCaptureStatus>(&*e)) seen.push_back(s->status.value_or("<none>"));
    if (auto* ready = std::get_if<PipelineReady>(&*e)) answered = ready->reply.send({});
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Reconnecting"}));
  publish_capture_status(*sink_, std::nullopt);
  // Skips other events, such as the one announcing that listening began, until the cleared status
  // arrives.
  while (seen.size() < 2) {
    auto e = next();
    ASSERT_TRUE(e);
    if (auto* s = std::get_if<PipelineCaptureStatus>(&*e)) seen.push_back(s->status.value_or("<none>"));
  }
  EXPECT_EQ(seen.back(), "<none>");
}

TEST_F(SpeechPipelineTest, TheSessionsAnswerToReadyDecides) {
  start();
  const auto after = answer_ready(fail("Listen is not allowed here"));
  // The refusal closes the channel without a listening event, and its text becomes the outcome
  // unchanged.
  EXPECT_FALSE(after) << "nothing more once the start was refused";
  const Status ended = outcome();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Listen is not allowed here");
  expect_cleaned_up();
}

TEST_F(SpeechPipelineTest, ADroppedReplyIsAnInterruptedStartup) {
  start();
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<PipelineReady>(*e));
  // Destroying the event destroys the reply sender inside it, which the pipeline reports
  // differently from a refusal.
  e.reset();  // the reply sender goes unanswered
  const Status ended = outcome();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Listen startup was interrupted");
  EXPECT_FALSE(sink_->state->accepting.load());
  expect_cleaned_up();
}

TEST_F(SpeechPipelineTest, ASegmenterThatCannotLoadItsModelEndsWithItsReasonWithoutAHandshake) {
  start(16000, [] { return Result<SpeechDetector>(fail("Could not load the voice activity model: broken")); });
  const Status ended = outcome();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Could not load the voice activity model: broken");
  // Asked after the join, when the pipeline no longer holds a sender, so the call cannot wait
  // forever.
  EXPECT_FALSE(next()) << "no Ready reached the session";
  expect_cleaned_up();
}

// No stop is sent: an error returned by the transcriber is enough to end the task, unlike the
// exception case below.
TEST_F(SpeechPipelineTest, ADecoderFailureEndsThePipelineWithItsCode) {
  transcriber_.script = {fail("AUDIO_REJECTED")};
  start();
  ASSERT_TRUE(answer_ready({}));
  feed_speech();
  const Status ended = outcome();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "AUDIO_REJECTED");
  expect_cleaned_up();
}

TEST_F(SpeechPipelineTest, AStopWhileASegmentIsBeingTranscribedEndsCleanlyAndAbandonsTheRequest) {
  transcriber_.hang = true;
  start();
  ASSERT_TRUE(answer_ready({}));
  feed_speech();
  // Waiting for the call makes sure the stop lands during a request and not before the segment
  // reached the decoder.
  ASSERT_TRUE(transcriber_.wait_for_calls(1));
  stop_.send(true);
  EXPECT_TRUE(outcome());
  // The hanging request was let go, not waited for; it would never have finished.
  EXPECT_EQ(transcriber_.released_calls(), 1u);
  expect_cleaned_up();
}

TEST_F(SpeechPipelineTest, ADecoderThatEndsByAnExceptionMakesTheOutcomeAWorkerPanic) {
  // Throws while the request is being made, so the decoder gets no error result to pass on and its
  // thread ends by the exception.
  auto throwing = std::make_shared<const std::function<TranscriptionRequest(base::Bytes)>>(
      [](base::Bytes) -> TranscriptionRequest { throw std::runtime_error("broken transcriber"); });
  transcriber_override_ = throwing;
  start();
  ASSERT_TRUE(answer_ready({}));
  feed_speech();
  // The decoder is gone, the segmenter still runs: the session's stop ends the task.
  ASSERT_TRUE(progress_ready_for_stop());
  // Stopping before the decoder had thrown could end it normally and hide the panic, hence the
  // wait above.
  stop_.send(true);
  const Status ended = outcome();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Cloud transcription worker panicked");
  expect_cleaned_up();
}

// No audio is fed, so the published capture error is the sole cause of the end.
TEST_F(SpeechPipelineTest, ACaptureErrorWhileListeningIsTheOutcome) {
  start();
  ASSERT_TRUE(answer_ready({}));
  publish_capture_error(*sink_, "AUDIO_OUTPUT_UNAVAILABLE");
  const Status ended = outcome();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "AUDIO_OUTPUT_UNAVAILABLE");
  expect_cleaned_up();
}

TEST_F(SpeechPipelineTest, TheSessionGoingAwayEndsItCleanly) {
  transcriber_.script = {std::string("nobody hears this")};
  start();
  ASSERT_TRUE(answer_ready({}));
  // Dropped before the audio is fed, so the transcript finds no receiver. No stop is sent either:
  // the closed channel itself has to end the task, and that counts as success.
  session_.reset();
  feed_speech();
  EXPECT_TRUE(outcome());
  expect_cleaned_up();
}

}  // namespace
}  // namespace tolvek::voice
