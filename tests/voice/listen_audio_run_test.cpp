// Spoken speech on a private sound server through the real capture, speech detection and pipeline of
// a Listen session: it becomes a transcribed turn in the local transcript, an event at the platform
// and a status; the stop and the exit leave no speech worker behind.
#include <gtest/gtest.h>

#include <fstream>

#include "listen_run_fixture.hpp"
#include "support/sound_server.hpp"
#include "voice/speech_exit.hpp"
#include "voice/speech_workers.hpp"

namespace tolvek::voice::test {
namespace {

using tolvek::test::Playback;
using tolvek::test::PrivateSoundServer;

class ListenAudioRun : public ListenRun {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
    ASSERT_TRUE(server_.set_default_sink("speakers"));
    listen_.set_transcript_text(kHeard);
  }
  // Starts a regular session and waits until it listens.
  std::string start_listening() {
    auto started = answered("voice_start", start_args());
    EXPECT_EQ(text_of(started, "phase"), "connecting");
    EXPECT_EQ(started.at("active"), true);
    const std::string id = text_of(started, "sessionId");
    EXPECT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
    EXPECT_TRUE(stored_status().listen_limit);  // the regular session's limit is shown
    return id;
  }
  void speak(const std::string& text) {
    auto wav = tolvek::test::make_speech_wav(server_.dir(), text, kRate, 2);
    ASSERT_TRUE(wav) << "espeak-ng or sox failed";
    Playback playing(tolvek::test::play_wav(*wav, "speakers"));
    EXPECT_EQ(playing.wait(), 0);
  }

  PrivateSoundServer server_;
};

TEST_F(ListenAudioRun, SpokenSpeechBecomesATranscribedTurnAnEventAndAStatus) {
  const std::string id = start_listening();
  speak("What is the capital of France? I would really like to know.");
  ASSERT_TRUE(waits_for([&] { return !listen_.session(id)->events.empty(); }));
  EXPECT_FALSE(listen_.transcription_bodies().empty());
  EXPECT_TRUE(status_seen([&](const bj::object& s) {
    return text_of(s, "transcript") == kHeard && text_of(s, "sessionId") == id && text_of(s, "phase") == "listening";
  }));
  std::ifstream transcript(transcript_path(id));
  std::string header, turn;
  ASSERT_TRUE(std::getline(transcript, header));
  ASSERT_TRUE(std::getline(transcript, turn));
  EXPECT_EQ(bj::parse(turn).at("text"), kHeard);

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  ASSERT_TRUE(waits_for([] { return speech_worker_count() == 0 && registered_speech_stop_flags() == 0; }));
  EXPECT_FALSE(status_seen([](const bj::object& s) { return text_of(s, "phase") == "error"; }));
}

TEST_F(ListenAudioRun, ExitWhileListeningStopsEveryWorker) {
  const std::string id = start_listening();
  EXPECT_GT(speech_worker_count(), 0u);
  shutdown_speech_workers(app_);
  EXPECT_FALSE(running_id());
  EXPECT_EQ(speech_worker_count(), 0u);
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  ASSERT_TRUE(waits_for([] { return registered_speech_stop_flags() == 0; }));
}

}  // namespace
}  // namespace tolvek::voice::test
