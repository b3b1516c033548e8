// The sound server killed in the middle of a Listen session, through the real dispatcher, capture
// and pipeline. The capture's reopening grace runs on a clock only the test moves, so a loaded
// machine can never run it out by itself: back within the grace, the session shows the wait, clears
// it, hears new speech and stops clean; gone for good, the session ends in "error" with the
// capture's reason, tells the platform and leaves nothing running.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "listen_run_fixture.hpp"
#include "support/sound_server.hpp"
#include "voice/pipeline/speech_workers.hpp"
#include "voice/pipeline/system_audio_capture.hpp"

namespace tolvek::voice::test {
namespace {

using tolvek::test::Playback;
using tolvek::test::PrivateSoundServer;

class ListenSoundServerKill : public ListenRun {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(sink_ready());
    listen_.set_transcript_text(kHeard);
    services_->capture.clock = &capture_clock_;
  }
  bool sink_ready() { return server_.load_null_sink("speakers", kRate, 2) && server_.set_default_sink("speakers"); }

  std::string start_listening() {
    auto started = answered("voice_start", start_args());
    const std::string id = text_of(started, "sessionId");
    EXPECT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
    return id;
  }
  // The position of the first status from `from` on that matches, if any.
  std::optional<std::size_t> status_index(const std::function<bool(const bj::object&)>& match, std::size_t from = 0) {
    const auto all = statuses();
    for (std::size_t i = from; i < all.size(); ++i)
      if (match(all[i])) return i;
    return std::nullopt;
  }
  static bool waiting_for_device(const bj::object& s) {
    return text_of(s, "phase") == "listening" && text_of(s, "error") == kWaitingForDevice;
  }
  bool nothing_left_running() {
    return !running_id() && speech_worker_count() == 0 && registered_speech_stop_flags() == 0;
  }

  base::FakeMonotonicClock capture_clock_{base::performance_counter_now()};
  PrivateSoundServer server_;
};

TEST_F(ListenSoundServerKill, BackWithinTheGraceTheSessionWaitsResumesAndHearsSpeech) {
  const std::string id = start_listening();
  server_.kill();
  std::optional<std::size_t> waiting;
  ASSERT_TRUE(waits_for([&] { return (waiting = status_index(waiting_for_device)).has_value(); }));
  EXPECT_EQ(stored_status().phase, "listening");
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(sink_ready());
  ASSERT_TRUE(waits_for([&] {
    return status_index([](const bj::object& s) { return text_of(s, "phase") == "listening" && s.at("error").is_null(); },
                        *waiting + 1)
        .has_value();
  }));
  EXPECT_FALSE(stored_status().error);

  auto wav = tolvek::test::make_speech_wav(server_.dir(), "What is the capital of France?", kRate, 2);
  ASSERT_TRUE(wav) << "espeak-ng or sox failed";
  {
    Playback playing(tolvek::test::play_wav(*wav, "speakers"));
    EXPECT_EQ(playing.wait(), 0);
  }
  ASSERT_TRUE(waits_for([&] { return !listen_.session(id)->events.empty(); }));
  EXPECT_TRUE(waits_for([&] { return status_seen([](const bj::object& s) { return text_of(s, "transcript") == kHeard; }); }));

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  ASSERT_TRUE(waits_for([&] { return actions(id) == std::vector<std::string>{"end"}; }));
  ASSERT_TRUE(waits_for([&] { return nothing_left_running(); }));
  EXPECT_FALSE(status_seen([](const bj::object& s) { return text_of(s, "phase") == "error"; }));
}

TEST_F(ListenSoundServerKill, GoneForGoodTheSessionEndsInErrorAndLeavesNothingRunning) {
  const std::string id = start_listening();
  server_.kill();
  ASSERT_TRUE(waits_for([&] { return status_index(waiting_for_device).has_value(); }));
  // Still within the grace: the session waits as long as the clock does not move.
  EXPECT_EQ(stored_status().phase, "listening");
  capture_clock_.advance_ms(static_cast<std::uint64_t>(kReopenGrace.count()) + 1'000);

  ASSERT_TRUE(waits_for([&] { return stored_status().phase == "error"; }));
  EXPECT_EQ(stored_status().error, "AUDIO_OUTPUT_UNAVAILABLE");
  // The page is told too (the event may follow the stored status by a moment).
  EXPECT_TRUE(waits_for([&] {
    return status_seen([](const bj::object& s) {
      return text_of(s, "phase") == "error" && text_of(s, "error") == "AUDIO_OUTPUT_UNAVAILABLE";
    });
  }));
  ASSERT_TRUE(waits_for([&] { return actions(id) == std::vector<std::string>{"end"}; }));
  ASSERT_TRUE(waits_for([&] { return nothing_left_running(); }));

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  EXPECT_EQ(stopped.at("active"), false);
  EXPECT_TRUE(nothing_left_running());
}

}  // namespace
}  // namespace tolvek::voice::test
