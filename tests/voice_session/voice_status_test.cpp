// The Listen status and its store through the real dispatcher: the exact JSON of the status in its
// key order, the configuration flags of the moment, the transcript rule, the time limit's remaining
// time, the emitter's diagnostics count, and what a call without the store answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "listen_fixture.hpp"
#include "voice/session/session_diagnostics.hpp"

namespace tolvek::voice::test {
namespace {

// Compared as text, so key order, explicit nulls and the absence of spaces all count. The adjacent
// literals join without a separator.
constexpr const char* kDefaultStatus =
    R"({"active":false,"aiConfigured":false,"cloudConfigured":false,"error":null,"stopReason":null,)"
    R"("warning":null,"listenLimit":null,"phase":"idle","sessionId":null,"transcript":"",)"
    R"("transcriptionBackend":"cloud","transcriptionConfigured":true,"demoScenarioId":null})";

// Passes true to the base fixture, under which aiConfigured and cloudConfigured are answered as
// true; with the plain fixture they are false.
class ConfiguredListenTest : public ListenTest {
 protected:
  ConfiguredListenTest() : ListenTest(true) {}
};

TEST_F(ListenTest, ANewStoreAnswersTheDefaultStatusInItsKeyOrderAndEmitsNothing) {
  auto answer = call("voice_status");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, kDefaultStatus);
  EXPECT_TRUE(statuses().empty());
  // Whatever the page sends is not read.
  EXPECT_EQ(call("voice_status", bj::array{1, 2}).json, kDefaultStatus);
}

TEST_F(ConfiguredListenTest, TheStatusIsCompletedWithTheFlagsOfTheMomentAndTheStoredOneKept) {
  with_state([](VoiceState& state) {
    state.status.phase = "error";
    state.status.error = "NETWORK_UNAVAILABLE";
    state.status.transcript = "what was heard";
    // Set so that the test can show it stays in the store and is not answered to the page.
    state.status.resume_error = "kept inside";
  });
  const bj::object status = answered("voice_status");
  EXPECT_EQ(status.at("aiConfigured"), true);
  EXPECT_EQ(status.at("cloudConfigured"), true);
  EXPECT_EQ(status.at("phase"), "error");
  EXPECT_EQ(status.at("error"), "NETWORK_UNAVAILABLE");
  EXPECT_EQ(status.at("transcript"), "what was heard");
  // Thirteen is the number of keys in kDefaultStatus, so the retained error has added none.
  EXPECT_EQ(status.size(), 13u);  // the internal texts never leave
  const VoiceStatus stored = stored_status();
  // The flags were filled in on a copy for the answer; the stored status still holds its default.
  EXPECT_FALSE(stored.ai_configured);
  EXPECT_EQ(stored.resume_error, "kept inside");
}

TEST_F(ListenTest, ADemoScenarioCountsAsConfiguredWithoutAnyPlatform) {
  // The scenario id alone turns both flags on, since this fixture has no platform configured.
  with_state([](VoiceState& state) { state.status.demo_scenario_id = "scenario-1"; });
  const bj::object status = answered("voice_status");
  EXPECT_EQ(status.at("aiConfigured"), true);
  EXPECT_EQ(status.at("cloudConfigured"), true);
  EXPECT_EQ(status.at("demoScenarioId"), "scenario-1");
  // The opposite direction: values that are already set are overwritten, not merged. Without a
  // scenario or a platform both flags fall back to false, and the backend and its flag return to
  // their fixed values.
  VoiceStatus plain = default_voice_status();
  plain.ai_configured = plain.cloud_configured = true;
  plain.transcription_backend = "other";
  plain.transcription_configured = false;
  const VoiceStatus applied = apply_voice_configuration(plain, app_);
  EXPECT_FALSE(applied.ai_configured);
  EXPECT_FALSE(applied.cloud_configured);
  EXPECT_EQ(applied.transcription_backend, "cloud");
  EXPECT_TRUE(applied.transcription_configured);
}

TEST(VoiceStatusRules, ANewTurnMovesToListeningUnlessHeldOrAnswering) {
  struct Case {
    const char* name;
    const char* phase;
    bool hold;
    std::optional<std::string> resume, resume_alt;
    bool changed;
    const char* phase_after;
    std::optional<std::string> error_after;
  };
  // When held or answering, the call returns false and leaves phase, error and transcript alone.
  // Otherwise the old error is replaced by the first retained one, then by the second, and is
  // cleared if there is neither: A and B give A, B alone gives B.
  const Case cases[] = {
      {"held", "connecting", true, "A", "B", false, "connecting", "old"},
      {"answering", "answering", false, "A", "B", false, "answering", "old"},
      {"first retained error", "connecting", false, "A", "B", true, "listening", "A"},
      {"second retained error", "error", false, std::nullopt, "B", true, "listening", "B"},
      {"no retained error", "listening", false, std::nullopt, std::nullopt, true, "listening", std::nullopt},
  };
  for (const auto& c : cases) {
    VoiceStatus status = default_voice_status();
    status.phase = c.phase;
    status.error = "old";
    status.transcript = "before";
    status.resume_error = c.resume;
    status.resume_error_alt = c.resume_alt;
    EXPECT_EQ(status_begin_listening(status, c.hold, "new words"), c.changed) << c.name;
    EXPECT_EQ(status.phase, c.phase_after) << c.name;
    EXPECT_EQ(status.error, c.error_after) << c.name;
    EXPECT_EQ(status.transcript, c.changed ? "new words" : "before") << c.name;
  }
}

TEST(VoiceStatusRules, TheLimitShowsTheTimeLeftAndNeverLessThanZero) {
  VoiceStatus status = default_voice_status();
  // Thirty minutes to display, a start at 1 s on the nanosecond clock, and a length of 1800.5 s.
  // The extra half second shows that the remaining time comes from the length and not from the
  // minutes.
  status.listen_limit = records::ListenLimit{30, 1'000'000'000, records::TimeSpan{1800, 500'000'000}};
  auto limit_of = [&](std::uint64_t now_ns) { return records::voice_status_response(status, now_ns).at("listenLimit"); };
  // 0.5 s after the start, 1800.5 - 0.5 = 1800 s are left, which is 1'800'000 ms.
  EXPECT_EQ(limit_of(1'000'000'000 + 500'000'000), (bj::object{{"minutes", 30}, {"remainingMs", 1'800'000}}));
  // 4000 s have passed, more than the 1800.5 s allowed, so the result stops at zero instead of
  // wrapping.
  EXPECT_EQ(limit_of(1'000'000'000 + 4000ull * 1'000'000'000), (bj::object{{"minutes", 30}, {"remainingMs", 0}}));
  // A failed clock reading (0) counts as no time elapsed.
  EXPECT_EQ(limit_of(0), (bj::object{{"minutes", 30}, {"remainingMs", 1'800'500}}));
}

TEST_F(ListenTest, OnlyAStatusWithASessionIsCountedAndAFailedEmitIsStillCounted) {
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir);
  // Removes files left by earlier runs, so that the snapshot below starts at revision 1.
  std::filesystem::remove_all(*dir);
  // Creates the session's file that the later emits count into, so it has to come first.
  session_telemetry_snapshot(app_, kSessionA, *base::parse_uuid(kAccount), records::ContextMode::call, false);
  const auto file = session_telemetry_dir(*dir, *base::parse_uuid(kAccount)) / (std::string(kSessionA) + ".json");
  // Reads the file again on each call, so it sees what was really written to disk.
  auto revision = [&] {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return bj::parse(text.str()).at("revision").as_int64();
  };
  ASSERT_EQ(revision(), 1);

  VoiceStatus status = default_voice_status();
  status.phase = "listening";
  ASSERT_TRUE(emit_voice_status_changed(app_, status));
  // The status has no session id yet, so it is emitted but leaves the file untouched.
  EXPECT_EQ(revision(), 1);
  EXPECT_EQ(statuses().size(), 1u);

  // Replaces the fixture's recording emitter with one that fails, to separate the counting from
  // the delivery.
  store_->emitter = [](desktop::App&, const bj::value&) -> Status { return fail(std::string("the window is gone")); };
  status.session_id = kSessionA;
  auto emitted = emit_voice_status_changed(app_, status);
  ASSERT_FALSE(emitted);
  EXPECT_EQ(emitted.error(), "the window is gone");
  // The revision rose from 1 to 2 although the emit returned an error.
  EXPECT_EQ(revision(), 2);
}

TEST(VoiceStoreCalls, ACallWithoutTheStoreIsAnsweredWithTheMissingStore) {
  // Builds an app and a command table directly, without the fixture that provides the store.
  desktop::App app(listen_context(false), desktop::AppOptions{false, 2});
  desktop::CommandTable table(voice_commands());
  for (const char* name : {"voice_status", "voice_finish_current_answer"}) {
    auto answer = tolvek::test::call_command(table, app, name, bj::object{});
    EXPECT_FALSE(answer.ok) << name;
    // The refusal has to name the missing type, which tells it apart from any other failed call.
    EXPECT_NE(answer.json.find("VoiceStore"), std::string::npos) << answer.json;
  }
}

}  // namespace
}  // namespace tolvek::voice::test
