// Finishing the current answer through the real dispatcher, in each state of the store: nothing
// running, an answer without a session, an answer of a running session (the session stays, paused),
// a listening session (stopped, its end confirmed in the background), a pause the platform refuses,
// a second call, and an emit that fails while a session is being stopped.
#include <gtest/gtest.h>

#include "listen_fixture.hpp"

namespace tolvek::voice::test {
namespace {

class FinishAnswerTest : public ListenTest {
 protected:
  FinishAnswerTest() : ListenTest(true) {}
  void set_phase(const char* phase, std::optional<std::string> session_id = std::nullopt) {
    with_state([&](VoiceState& state) {
      state.status.phase = phase;
      state.status.active = true;
      state.status.transcript = "Tell me about yourself";
      state.status.session_id = session_id;
    });
  }
  static bj::object idle_configured() {
    VoiceStatus status = default_voice_status();
    status.ai_configured = status.cloud_configured = true;
    return records::voice_status_response(status).as_object();
  }
};

TEST_F(FinishAnswerTest, WithNothingRunningTheFreshIdleStatusIsInstalledEmittedTwiceAndAnswered) {
  set_phase("error");
  with_state([](VoiceState& state) { state.status.error = "NETWORK_UNAVAILABLE"; });
  EXPECT_EQ(answered("voice_finish_current_answer"), idle_configured());
  const auto shown = statuses();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(bj::parse(shown[0]), idle_configured());
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(stored_status().phase, "idle");
  EXPECT_TRUE(ended().empty());
}

TEST_F(FinishAnswerTest, AnAnswerWithoutARunningSessionEndsAsIdle) {
  set_phase("answering");
  EXPECT_EQ(answered("voice_finish_current_answer"), idle_configured());
  EXPECT_EQ(stored_status().phase, "idle");
}

TEST_F(FinishAnswerTest, WhileAnsweringTheCaptureStopsTheSessionStaysAndThePlatformIsPaused) {
  auto parts = put_running(kSessionA);
  set_phase("answering", kSessionA);
  const bj::object status = answered("voice_finish_current_answer");
  EXPECT_EQ(status.at("active"), false);
  EXPECT_EQ(status.at("phase"), "answering");
  EXPECT_EQ(status.at("transcript"), "Tell me about yourself");
  EXPECT_EQ(status.at("sessionId"), kSessionA);
  EXPECT_TRUE(parts.capture.expired());
  EXPECT_TRUE(parts.finish.borrow());
  EXPECT_FALSE(parts.stop.borrow());
  EXPECT_EQ(parts.control->sent(), std::vector<std::string>{"pause"});
  EXPECT_TRUE(session_running());
  const auto shown = statuses();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(bj::parse(shown[0]).at("active"), false);

  // Again at once: nothing left to stop, the finish signal again, a second pause, the same status.
  EXPECT_EQ(answered("voice_finish_current_answer"), status);
  EXPECT_EQ(parts.control->sent(), (std::vector<std::string>{"pause", "pause"}));
  EXPECT_TRUE(ended().empty());
}

TEST_F(FinishAnswerTest, WhileListeningTheSessionIsStoppedAndItsEndConfirmedWithoutWaitingForIt) {
  auto parts = put_running(kSessionA);
  set_phase("listening", kSessionA);
  hold_end();
  EXPECT_EQ(answered("voice_finish_current_answer"), idle_configured());
  // The answer came while the end confirmation is still held back.
  EXPECT_TRUE(parts.capture.expired());
  EXPECT_TRUE(parts.stop.borrow());
  EXPECT_FALSE(parts.finish.borrow());
  EXPECT_FALSE(session_running());
  EXPECT_EQ(ended(1), std::vector<std::string>{kSessionA});
  EXPECT_EQ(parts.control->sent(), std::vector<std::string>{"end"});
  release_end();
}

TEST_F(FinishAnswerTest, APauseThePlatformRefusesIsAnsweredAfterTheCaptureHasStopped) {
  auto parts = put_running(kSessionA);
  set_phase("answering", kSessionA);
  parts.control->fail_with("NETWORK_UNAVAILABLE");
  auto answer = call("voice_finish_current_answer");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"NETWORK_UNAVAILABLE\"");
  EXPECT_TRUE(parts.capture.expired());
  EXPECT_FALSE(stored_status().active);
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(bj::parse(statuses().front()).at("active"), false);
}

TEST_F(FinishAnswerTest, AFailedEmitStillStopsTheTakenSessionAndConfirmsItsEnd) {
  auto parts = put_running(kSessionA);
  set_phase("listening", kSessionA);
  store_->emitter = [](desktop::App&, const bj::value&) -> Status { return fail(std::string("no window to tell")); };
  auto answer = call("voice_finish_current_answer");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"no window to tell\"");
  EXPECT_TRUE(parts.capture.expired());
  EXPECT_TRUE(parts.stop.borrow());
  EXPECT_EQ(ended(1), std::vector<std::string>{kSessionA});
  EXPECT_EQ(stored_status().phase, "idle");
}

}  // namespace
}  // namespace tolvek::voice::test
