// The decoder thread with test transcribers: what it hands on, what it drops, how it stops while
// busy, and the stoppable call underneath.
#include "voice/pipeline/decoder.hpp"

#include <gtest/gtest.h>

#include "decoder_run.hpp"
#include "runtime/runtime.hpp"
#include "voice/pipeline/stoppable_transcription.hpp"
#include "voice/pipeline/wav.hpp"

namespace tolvek::voice {
namespace {

using test::DecoderRun;
using test::kinds;
using test::ScriptedTranscriber;
using V = std::vector<std::string>;

// Steps of 5 ms keep retries short, and the budget of 200 ms leaves room for the two that the
// success on the third attempt needs.
constexpr DecoderRetryPolicy kFast{.step = std::chrono::milliseconds(5), .budget = std::chrono::milliseconds(200)};

// The transcriber made from script_ holds a bare pointer to it. Each DecoderRun is therefore a
// local of its test: it joins its thread in its destructor, before the fixture's members go away.
class DecoderTest : public testing::Test {
 protected:
  runtime::Runtime runtime_{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 1}};
  ScriptedTranscriber script_;
};

// Three segments, three outcomes: the first text has its spaces trimmed and collapsed, "[Music]"
// is dropped without an event, and the third is handed on. Progress stays at 0 after the first and
// moves to 4000 for the dropped one, not to 6000, because the receiver of a delivered transcript
// is the one to move it.
TEST_F(DecoderTest, HandsOnCleanedTranscriptsOnceEachAndMovesProgressOnlyForDroppedOnes) {
  script_.script = {std::string("  hello   there "), std::string("[Music]"), std::string("third one")};
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(), kFast);
  ASSERT_TRUE(std::holds_alternative<WorkerReady>(*run.next()));
  // Different stream epochs: the queue keeps them apart.
  run.push(1000, 2000, 1);
  auto first = run.next();
  const auto* t = std::get_if<WorkerTranscribed>(&*first);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "hello there");
  EXPECT_EQ(t->start_ms, 1000u);
  EXPECT_EQ(t->end_ms, 2000u);
  EXPECT_GT(t->requested_at, 0u);
  EXPECT_EQ(run.progress->transcribed_through_ms.load(), 0u) << "a delivered transcript leaves it to the session";
  run.push(3000, 4000, 2);
  run.push(5000, 6000, 3);
  // The dropped segment sends nothing, so the next event after the first transcript already
  // belongs to the third segment.
  auto third = run.next();
  ASSERT_TRUE(std::holds_alternative<WorkerTranscribed>(*third));
  EXPECT_EQ(std::get<WorkerTranscribed>(*third).text, "third one");
  EXPECT_EQ(std::get<WorkerTranscribed>(*third).start_ms, 5000u);
  EXPECT_EQ(run.progress->transcribed_through_ms.load(), 4000u) << "the dropped segment's end";
  EXPECT_EQ(script_.calls(), 3u);
  // The file sent is the segment's WAV encoding.
  const std::vector<float> samples(1600, 0.25f);
  EXPECT_EQ(script_.files[0], *encode_wav(samples));
  run.stop->store(true);
  EXPECT_EQ(kinds(run.until_finished()), (V{"finished"}));
}

// The script repeats its last outcome, so a retry would show up as a second call. One call proves
// that this code is not retried.
TEST_F(DecoderTest, AFailureOutsideTheRetryGroupsEndsWithFailedThenFinished) {
  script_.script = {fail("AUDIO_REJECTED")};
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(), kFast);
  run.push(0, 1000, 1);
  EXPECT_EQ(kinds(run.until_finished()), (V{"ready", "failed: AUDIO_REJECTED", "finished"}));
  EXPECT_EQ(script_.calls(), 1u);
}

TEST_F(DecoderTest, EndQuietCodesEndWithFinishedOnly) {
  for (const char* code : {"LISTEN_FINISHING", "CLOUD_TRANSCRIPTION_STOPPED"}) {
    // Declared before the run so that it is destroyed after it: the decoder thread calls into this
    // object until the run's destructor has joined it.
    ScriptedTranscriber script;
    script.script = {fail(code)};
    DecoderRun run(script.transcriber(), runtime_.worker_executor(), kFast);
    run.push(0, 1000, 1);
    EXPECT_EQ(kinds(run.until_finished()), (V{"ready", "finished"})) << code;
  }
}

// Two different codes fail in a row and both lead to another attempt on the same segment. The
// failures before the success send no event, so the transcript directly follows Ready.
TEST_F(DecoderTest, RetriesAProviderFailureTwiceThenSucceedsOnTheThird) {
  script_.script = {fail("PROVIDER_ERROR"), fail("SERVICE_UNAVAILABLE"), std::string("at last")};
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(), kFast);
  run.push(0, 1000, 1);
  ASSERT_TRUE(std::holds_alternative<WorkerReady>(*run.next()));
  auto e = run.next();
  ASSERT_TRUE(std::holds_alternative<WorkerTranscribed>(*e));
  EXPECT_EQ(std::get<WorkerTranscribed>(*e).text, "at last");
  EXPECT_EQ(script_.calls(), 3u);
  // Each attempt got the same complete file.
  EXPECT_EQ(script_.files[0], script_.files[2]);
}

// With the receiver closed, sending Ready fails and that must end the decoder before it looks at
// the queue. The stop flag stays unset and a segment is waiting, so only the failed send can
// explain zero calls and a queue still holding one.
TEST_F(DecoderTest, AReadyThatCannotBeDeliveredEndsAtOnce) {
  auto [sender, receiver] = runtime::make_bounded_channel<SpeechWorkerEvent>(6);
  receiver.close();
  auto queue = std::make_shared<DecodeQueue>();
  SpeechSegment s;
  s.samples.assign(160, 0.1f);
  ASSERT_TRUE(queue->push(std::move(s)));
  const std::uint64_t workers_before = speech_worker_count();
  // The thread body on this thread: it returns, having sent nothing and transcribed nothing.
  run_voice_decoder(DecoderInputs{.transcriber = script_.transcriber(), .queue = queue, .events = std::move(sender),
                                  .progress = std::make_shared<SpeechProgress>(), .stop = new_speech_stop_flag(),
                                  .executor = runtime_.worker_executor()},
                    kFast);
  EXPECT_EQ(script_.calls(), 0u);
  EXPECT_EQ(queue->segments(), 1u);
  // The count of running workers must be back at its old value on this early return too.
  EXPECT_EQ(speech_worker_count(), workers_before);
}

TEST_F(DecoderTest, StopWhileASegmentIsBeingTranscribedAbandonsTheRequest) {
  script_.hang = true;
  const std::uint64_t workers_before = speech_worker_count();
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(), kFast);
  run.push(0, 1000, 1);
  // The stop must come while the request is running. Without this wait the flag could be seen
  // before the segment is popped, and no request would be there to abandon.
  ASSERT_TRUE(script_.wait_for_calls(1));
  run.stop->store(true);
  EXPECT_EQ(kinds(run.until_finished()), (V{"ready", "finished"}));
  ASSERT_TRUE(run.joins_within(std::chrono::seconds(30)));
  // The count rises in a destructor inside the suspended coroutine, so 1 means its frame is gone,
  // not merely that the decoder stopped waiting for it.
  EXPECT_EQ(script_.released_calls(), 1u) << "the abandoned request was destroyed";
  EXPECT_EQ(speech_worker_count(), workers_before);
}

TEST_F(DecoderTest, StopWithAFullQueueDropsTheWaitingSegmentsUntranscribed) {
  script_.hang = true;
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(), kFast);
  run.push(0, 1000, 1);
  ASSERT_TRUE(script_.wait_for_calls(1));
  // Fill the queue to its bound while the decoder is stuck on the first segment.
  std::uint64_t epoch = 2;
  // A new epoch each time keeps the segments from joining. Eleven of 160,000 samples make
  // 1,760,000; the twelfth would make 1,920,000 and pass the queue's limit of 1,904,000, so its
  // push fails and ends the loop. The first segment has already been popped and does not count.
  while (true) {
    SpeechSegment s;
    s.samples.assign(160'000, 0.1f);
    s.stream_epoch = epoch++;
    if (!run.queue->push(std::move(s))) break;
  }
  EXPECT_GT(run.queue->segments(), 10u);
  run.stop->store(true);
  EXPECT_EQ(kinds(run.until_finished()), (V{"ready", "finished"}));
  ASSERT_TRUE(run.joins_within(std::chrono::seconds(30)));
  EXPECT_EQ(script_.calls(), 1u) << "no queued segment was sent after the stop";
}

// With a step of 60 s the second attempt cannot come due during the test, so the end must come
// from the stop flag. The failure that was waiting for its retry is not reported: only Finished
// follows Ready.
TEST_F(DecoderTest, StopDuringARetryWaitEndsWithoutAnotherAttempt) {
  script_.script = {fail("RATE_LIMITED")};
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(),
                 DecoderRetryPolicy{.step = std::chrono::seconds(60), .budget = std::chrono::seconds(600)});
  run.push(0, 1000, 1);
  ASSERT_TRUE(script_.wait_for_calls(1));
  run.stop->store(true);
  EXPECT_EQ(kinds(run.until_finished()), (V{"ready", "finished"}));
  EXPECT_EQ(script_.calls(), 1u);
}

TEST_F(DecoderTest, StopWhileBlockedOnAFullEventChannelEndsOnceTheReceiverCloses) {
  script_.script = {std::string("words")};
  // A channel with room for one event. Nobody reads it, so Ready keeps the slot and the first
  // transcript cannot be sent.
  DecoderRun run(script_.transcriber(), runtime_.worker_executor(), kFast, 1);
  for (std::uint64_t i = 0; i < 4; ++i) run.push(i * 10'000, i * 10'000 + 1000, i + 1);
  // Ready fills the one slot; the decoder waits with the first transcript.
  ASSERT_TRUE(script_.wait_for_calls(1));
  run.stop->store(true);
  // Closing the receiver ends the blocked send, which the stop flag alone is not expected to do.
  // The join below would run into its bound if the decoder stayed in that send.
  run.events->close();
  ASSERT_TRUE(run.joins_within(std::chrono::seconds(30)));
  EXPECT_EQ(script_.calls(), 1u) << "the decoder waited with its first transcript";
}

// Three ways out of the call: the text and the error code come back unchanged, and a stop gives
// its own code. The first two run with the flag unset.
TEST_F(DecoderTest, TheStoppableCallPassesTheOutcomeOrStops) {
  const auto flag = new_speech_stop_flag();
  // The text is a by-value parameter, so it is kept in the coroutine's frame and lasts until the
  // request runs. The lambda captures nothing, so the frame does not depend on it.
  auto text = [](std::string s) -> TranscriptionRequest { co_return s; };
  auto error = []() -> TranscriptionRequest { co_return fail("RATE_LIMITED"); };
  EXPECT_EQ(cloud_transcription_worker_main(runtime_.worker_executor(), text("exact"), flag), Result<std::string>("exact"));
  auto failed = cloud_transcription_worker_main(runtime_.worker_executor(), error(), flag);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "RATE_LIMITED");
  // Set while the request waits on the network: the request is destroyed and the stop reported.
  script_.hang = true;
  auto transcriber = script_.transcriber();
  // The call below blocks this thread, so another one has to set the flag. It waits until the
  // request has been recorded, which makes the stop arrive in the middle of the request and not
  // before it.
  std::thread setter([&] {
    if (script_.wait_for_calls(1)) flag->store(true);
  });
  auto stopped = cloud_transcription_worker_main(runtime_.worker_executor(), (*transcriber)({}), flag);
  setter.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "CLOUD_TRANSCRIPTION_STOPPED");
  // Checked right after the call has returned: the abandoned request must already be destroyed by
  // then, not at some later time.
  EXPECT_EQ(script_.released_calls(), 1u);
}

}  // namespace
}  // namespace tolvek::voice
