// The Listen answer events as the windows receive them: names, exact payloads with their key order,
// an ordinary and a demo session; and the progress throttle that keeps equal texts from going out
// twice in a row.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "transcript_fixture.hpp"
#include "voice/coordinator/voice_answer_events.hpp"

namespace tolvek::voice {
namespace {

using test::kOwner;
constexpr std::string_view kSessionId = "5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b";

// Keeps each event the app emits as one string: the name, a space, then the serialized payload.
// Boost.JSON objects keep insertion order, so comparing these strings also checks the order of the
// keys.
class AnswerEvents : public ::testing::Test {
 protected:
  // The constructor body runs after all members are built, so the observer finds mutex_ and
  // events_ ready for its first event.
  AnswerEvents() {
    app_.observe_events([this](std::string_view event, const boost::json::value& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + boost::json::serialize(payload));
    });
  }
  // Returns a copy made under the lock, so a comparison works on a list that no later event can
  // change.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Leaves status and tasks unset, yet the expected JSON carries "status":"ok" and "tasks":[], so
  // an untouched result must still send both.
  static records::CaptureResult answer() {
    records::CaptureResult batch;
    batch.analysis_source = {"fake-model", records::AiProvider::openai};
    batch.capture_id = "listen-1";
    batch.generation_ms = 812;
    batch.ignored_region_count = 0;
    batch.note_title = "Strengths";
    batch.summary = "Say what you do best.";
    return batch;
  }

  desktop::App app_{config::GeneratedContext{}, desktop::AppOptions{.worker_threads = 1}};
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(AnswerEvents, TheFinishedAnswerOfAnOrdinaryAndOfADemoSession) {
  // Shared by both expectations, since both sessions send the same answer(). Its keys are in
  // alphabetical order, while those of the payload around it are not.
  const std::string batch =
      R"({"analysisSource":{"model":"fake-model","provider":"openai"},"captureId":"listen-1","generationMs":812,)"
      R"("ignoredRegionCount":0,"noteTitle":"Strengths","status":"ok","summary":"Say what you do best.","tasks":[]})";
  // The ordinary session has an owner and no scenario, the demo session the reverse. The missing
  // value must go out as null, not be left out.
  VoiceAnswerSession ordinary{std::string(kSessionId), "project-1", kOwner, std::nullopt};
  ASSERT_TRUE(emit_voice_answer(app_, ordinary, answer(), "What are your strengths?"));
  VoiceAnswerSession demo{std::string(kSessionId), "project-1", std::nullopt, "en-introduction"};
  ASSERT_TRUE(emit_voice_answer(app_, demo, answer(), "Tell me about yourself."));
  // Comparing the whole list also shows that each call emitted one event, in call order.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(voice-answer {"projectId":"project-1","owner":"5f0c8a4e-2b7d-4c61-9e3a-0d9b1f6a7c25",)"
                          R"("batch":)" + batch + R"(,"recognizedText":"What are your strengths?",)"
                          R"("sessionId":"5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b","demoScenarioId":null})",
                          R"(voice-answer {"projectId":"project-1","owner":null,"batch":)" + batch +
                              R"(,"recognizedText":"Tell me about yourself.",)"
                              R"("sessionId":"5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b","demoScenarioId":"en-introduction"})",
                      }));
}

TEST_F(AnswerEvents, ProgressCarriesTheWholeTextSoFar) {
  VoiceAnswerSession session{std::string(kSessionId), "project-1", kOwner, std::nullopt};
  // The quotes in the text must come out escaped, and the payload has neither projectId nor owner.
  ASSERT_TRUE(emit_voice_answer_progress(app_, session, "Strengths", "Say \"what\""));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(voice-answer-progress {"sessionId":"5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b",)"
                          R"("noteTitle":"Strengths","text":"Say \"what\""})"}));
}

TEST(AnswerProgressThrottle, AtMostEvery50MillisecondsAndNeverTheSameTextTwiceInARow) {
  AnswerProgressThrottle throttle;
  struct Step {
    const char* text;
    std::uint64_t at_ms;
    bool sent;
  };
  // "S" goes out at 1000, so 1010 and 1049 are too early and 1050, exactly 50 ms later, passes. At
  // 1200 the repeated "Say" is refused without restarting the interval, so "Say it" passes at the
  // same moment. At 1250 "Say" passes again, because the last text sent was "Say it".
  const std::vector<Step> steps = {
      {"S", 1000, true},     {"Sa", 1010, false},  {"Say", 1049, false}, {"Say", 1050, true},
      {"Say", 1200, false},  {"Say it", 1200, true}, {"Say", 1250, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at_ms);
    // The throttle takes nanoseconds, hence the factor of 1'000'000 on the milliseconds of the
    // table.
    EXPECT_EQ(take_answer_progress(throttle, s.text, s.at_ms * 1'000'000), s.sent) << s.text;
  }
}

TEST(EventNames, OnlyTheCharactersTheBridgeDelivers) {
  // Between them these names use letters of both cases, a digit and the marks - / : and _.
  for (const char* good : {"voice-answer", "voice-answer-progress", "a/b:c_d", "X1"}) EXPECT_TRUE(is_valid_event_name(good));
  // Refused are the empty name, a space, a dot, a letter outside ASCII and a line break.
  for (const char* bad : {"", "voice answer", "voice.answer", "ä", "a\nb"}) EXPECT_FALSE(is_valid_event_name(bad));
}

}  // namespace
}  // namespace tolvek::voice
