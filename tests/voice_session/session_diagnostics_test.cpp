// The session diagnostics: the classifier and the code list on tables of texts, and the snapshot
// file of a session on a settable clock in the real data folder: its keys and first write, the filter
// of unchanged records, the counting and reporting of failures, the end, and a write that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/rfc3339.hpp"
#include "diagnostics/report_client.hpp"
#include "listen_fixture.hpp"
#include "voice/session/session_diagnostics.hpp"

namespace tolvek::voice::test {
namespace {

// Each row pairs a message with the code the classifier must give, and nullopt means that no rule
// takes it. The near misses set the limits of a rule: a lower-case first letter or one added full
// stop is enough to lose the match. When a text fits two rules the earlier one wins, so moving a
// rule changes results even if its own text stays the same.
TEST(VoiceDiagnosticClasses, EachRuleInItsOrder) {
  struct Case {
    std::string message;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"Audio paused; waiting for the audio device to come back", "AUDIO_DEVICE_CHANGING"},
      {"Audio device changed", "AUDIO_DEVICE_CHANGING"},
      {"audio device changed", std::nullopt},  // case counts
      {"Audio capture cannot keep up on this computer; Listen has stopped", "AUDIO_CAPTURE_OVERRUN"},
      {"Device disconnected", "AUDIO_CAPTURE_FAILED"},
      {"Unsupported Windows audio format", "AUDIO_CAPTURE_FAILED"},
      {"Unsupported system audio sample rate: 4000 Hz", "AUDIO_CAPTURE_FAILED"},
      // This system's own capture texts.
      {"Could not start system audio capture: Connection refused", "AUDIO_CAPTURE_FAILED"},
      {"Could not start system audio capture: no sound server connection could be made", "AUDIO_CAPTURE_FAILED"},
      {"Could not observe the sound output: waiting for the sound server failed", "AUDIO_CAPTURE_FAILED"},
      {"Recording failed (0x88890004)", "AUDIO_CAPTURE_FAILED"},
      {"System audio capture stopped unexpectedly (0x8000)", "AUDIO_CAPTURE_FAILED"},  // rule 5 before rule 6
      {"System audio capture stopped unexpectedly", "AUDIO_CAPTURE_STOPPED"},
      {"Audio capture failed without an error description", "AUDIO_CAPTURE_STOPPED"},
      {"Audio capture stopped during startup", "AUDIO_CAPTURE_STOPPED"},
      {"Cloud transcription worker panicked", "TRANSCRIPTION_PIPELINE_FAILED"},
      {"Speech workers were still active at exit", "TRANSCRIPTION_PIPELINE_FAILED"},
      {"Could not start cloud transcription: Resource temporarily unavailable", "TRANSCRIPTION_PIPELINE_FAILED"},
      {"The bundled speech detector is missing; reinstall Tolvek", "SPEECH_DETECTOR_MISSING"},
      {"Local transcript was not initialized", "TRANSCRIPT_STORAGE_FAILED"},
      {"Local transcript was not initialized.", std::nullopt},
      {"NETWORK_UNAVAILABLE", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_voice_diagnostic(c.message), c.code) << c.message;
}

// Unlike the classifier, this mapping has no empty result. A listed code stays as it is, capture
// errors and texts known to a rule fold into AUDIO_CAPTURE_FAILED, and the rest becomes
// CLIENT_ERROR, even a code with a number attached such as "LISTEN_SESSION_LIMIT:30".
TEST(VoiceDiagnosticClasses, EveryErrorBecomesACodeOfTheList) {
  const std::pair<const char*, const char*> cases[] = {
      {"NETWORK_UNAVAILABLE", "NETWORK_UNAVAILABLE"},
      {"LISTEN_SYSTEM_SLEEP", "LISTEN_SYSTEM_SLEEP"},
      {"AUDIO_OUTPUT_UNAVAILABLE", "AUDIO_CAPTURE_FAILED"},
      {"SOUND_SERVER_NOT_RUNNING", "AUDIO_CAPTURE_FAILED"},
      {"AUDIO_CAPTURE_INTERRUPTED", "AUDIO_CAPTURE_FAILED"},
      {"Device disconnected", "AUDIO_CAPTURE_FAILED"},
      {"LISTEN_SESSION_LIMIT:30", "CLIENT_ERROR"},
      {"SOME_NEW_CODE", "CLIENT_ERROR"},
      {"a message no rule knows", "CLIENT_ERROR"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(diagnostic_code_of(error), code) << error;
  EXPECT_EQ(allowed_diagnostic_code("AUDIO_DEVICE_CHANGING"), "AUDIO_DEVICE_CHANGING");
  EXPECT_EQ(allowed_diagnostic_code("CLIENT_ERROR"), "CLIENT_ERROR");
  // The list check does no folding: diagnostic_code_of turns this same input into
  // AUDIO_CAPTURE_FAILED, while here it is merely not on the list and becomes CLIENT_ERROR.
  EXPECT_EQ(allowed_diagnostic_code("AUDIO_OUTPUT_UNAVAILABLE"), "CLIENT_ERROR");
}

// Runs the diagnostics against the app's data folder, with the clock and the upload replaced
// through process-wide hooks. Both hooks point into the fixture, so they must not outlive it.
class SessionDiagnosticsTest : public ListenTest {
 protected:
  SessionDiagnosticsTest() {
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir);
    data_ = *dir;
    // The tests reuse fixed session ids, and one asserts that no telemetry folder exists, so files
    // left by an earlier test would change the results.
    std::filesystem::remove_all(data_);
    // The quarter second shows in the expected timestamps, so a writer that dropped the
    // milliseconds would fail.
    clock_.set(*base::parse_rfc3339("2026-12-17T02:00:00.250Z"));
    set_session_diagnostics_clock(&clock_);
    // Records the folder and account of each upload request instead of sending anything. The list
    // is guarded by the mutex that the tests also take before they read it.
    set_session_telemetry_upload([this](desktop::App&, std::filesystem::path dir, base::Uuid account) {
      std::lock_guard lock(mutex_);
      uploads_.push_back(dir.string() + " " + base::to_string(account));
    });
    diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "test"});
  }
  // This body runs before the members are destroyed, so the hooks are cleared while clock_ and
  // uploads_ still exist.
  ~SessionDiagnosticsTest() override {
    diagnostics::unbind_report_client();
    set_session_telemetry_upload({});
    set_session_diagnostics_clock(nullptr);
  }
  void start(const char* session = kSessionA) {
    session_telemetry_snapshot(app_, session, account_, records::ContextMode::coding_interview, false);
  }
  // The session id itself becomes the file name, which is why the last test insists that odd ids
  // are refused.
  std::filesystem::path file(const char* session = kSessionA) const {
    return session_telemetry_dir(data_, account_) / (std::string(session) + ".json");
  }
  // Gives an empty string when the file cannot be opened; snapshot() then throws from the parser,
  // so a missing file fails the test instead of passing as an empty object.
  std::string text(const char* session = kSessionA) const {
    std::ifstream in(file(session));
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  bj::object snapshot(const char* session = kSessionA) const { return bj::parse(text(session)).as_object(); }
  // The operation reports so far: their messages and their fields.
  static std::vector<std::pair<std::string, bj::object>> reports() {
    std::vector<std::pair<std::string, bj::object>> out;
    // Taking the reports also empties the queue. Tests call reports() once after start() and drop
    // the result, so that later counts cover only their own records.
    for (const auto& r : diagnostics::take_queued_reports())
      out.emplace_back(r.message, r.contexts.at("operation").as_object());
    return out;
  }

  base::Uuid account_ = *base::parse_uuid(kAccount);
  std::filesystem::path data_;
  base::FakeWallClock clock_;
  std::vector<std::string> uploads_;
};

TEST_F(SessionDiagnosticsTest, TheFirstRecordWritesRevisionOneWithTheKeysInOrder) {
  start();
  // The whole text is compared, not parsed values, so key order, indentation and the lack of a
  // final line break are all part of what is checked.
  EXPECT_EQ(text(), R"({
  "id": "5b0c9d8e-1f2a-4b3c-8d4e-5f6a7b8c9d0e",
  "revision": 1,
  "started_at": "2026-12-17T02:00:00.250Z",
  "updated_at": "2026-12-17T02:00:00.250Z",
  "ended_at": null,
  "duration_ms": 0,
  "mode": "codingInterview",
  "kind": "listen",
  "processing": "cloud",
  "platform": "linux",
  "app_version": "0.3.17",
  "phase": "connecting",
  "error_counts": {}
})");
  std::lock_guard lock(mutex_);
  // One entry means that the first write asked for exactly one upload, naming the account's folder
  // rather than the single file.
  EXPECT_EQ(uploads_, std::vector<std::string>{session_telemetry_dir(data_, account_).string() + " " + kAccount});
}

TEST_F(SessionDiagnosticsTest, AnUnchangedRecordIsWrittenAtMostOnceInThirtySeconds) {
  start();
  // The phase moves from "connecting" to "listening", and a change is written at once even though
  // no time has passed.
  record_voice_telemetry(app_, kSessionA, "listening", std::nullopt, false);
  EXPECT_EQ(snapshot().at("revision"), 2);
  clock_.advance_ms(10'000);
  record_voice_telemetry(app_, kSessionA, "listening", std::nullopt, false);
  EXPECT_EQ(snapshot().at("revision"), 2);
  clock_.advance_ms(19'999);  // 29.999 s: still within
  record_voice_telemetry(app_, kSessionA, "listening", std::nullopt, false);
  EXPECT_EQ(snapshot().at("revision"), 2);
  // 10,000 + 19,999 + 1,001 makes 31,000 ms since the last write, past the thirty seconds, so the
  // same record is now written with revision 3.
  clock_.advance_ms(1'001);
  record_voice_telemetry(app_, kSessionA, "listening", std::nullopt, false);
  const bj::object now = snapshot();
  EXPECT_EQ(now.at("revision"), 3);
  EXPECT_EQ(now.at("updated_at"), "2026-12-17T02:00:31.250Z");
  EXPECT_EQ(now.at("duration_ms"), 31'000);
  // The status phase "idle" counts as "connecting"; an unknown one too.
  record_voice_telemetry(app_, kSessionA, "idle", std::nullopt, false);
  // No time has passed since revision 3, so this phase can be in the file only because a changed
  // record skips the wait.
  EXPECT_EQ(snapshot().at("phase"), "connecting");
}

// A run is a row of records carrying the same code. Only its first record raises the count and
// sends a report.
TEST_F(SessionDiagnosticsTest, ARepeatedCodeIsCountedAndReportedOncePerRun) {
  start();
  (void)reports();
  record_voice_telemetry(app_, kSessionA, "error", "NETWORK_UNAVAILABLE", false);
  // The phase changes but the code continues, so the count must stay at 1.
  record_voice_telemetry(app_, kSessionA, "listening", "NETWORK_UNAVAILABLE", false);
  EXPECT_EQ(snapshot().at("error_counts"), (bj::object{{"NETWORK_UNAVAILABLE", 1}}));
  // A record without an error ends the run; the same code right after it starts a second one and
  // brings the count to 2.
  record_voice_telemetry(app_, kSessionA, "listening", std::nullopt, false);
  record_voice_telemetry(app_, kSessionA, "listening", "NETWORK_UNAVAILABLE", false);
  EXPECT_EQ(snapshot().at("error_counts"), (bj::object{{"NETWORK_UNAVAILABLE", 2}}));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "NETWORK_UNAVAILABLE");
  // The phase is that of the record that began the run. There is no detail, because the error was
  // already a plain code.
  EXPECT_EQ(sent[0].second, (bj::object{{"sessionId", kSessionA}, {"phase", "error"}}));
}

TEST_F(SessionDiagnosticsTest, WhatIsReportedAndWithWhichDetail) {
  // 20 characters of matching text plus 480 more make 500, of which the report may carry the first
  // 300.
  const std::string long_message = "Device disconnected " + std::string(480, 'x');
  struct Case {
    std::string error;
    std::string code;
    bool reported;
    std::optional<std::string> detail;
  };
  // The detail is sent only for free text that a rule recognised. Text that falls through to
  // CLIENT_ERROR may hold private words and is left out, and an error that is itself a code adds
  // none. A device change is counted but not reported.
  const Case cases[] = {
      {"Audio device changed: headphones", "AUDIO_DEVICE_CHANGING", false, std::nullopt},
      {"Device disconnected", "AUDIO_CAPTURE_FAILED", true, "Device disconnected"},
      {"AUDIO_OUTPUT_UNAVAILABLE", "AUDIO_CAPTURE_FAILED", true, std::nullopt},
      {"SOMETHING_ODD", "CLIENT_ERROR", true, std::nullopt},
      {"the provider said: private words", "CLIENT_ERROR", true, std::nullopt},
      {long_message, "AUDIO_CAPTURE_FAILED", true, long_message.substr(0, 300)},
  };
  for (const auto& c : cases) {
    // Starting the same session again resets its counts and its run; otherwise the repeated codes
    // in the table would not each give a count of 1.
    start();
    (void)reports();
    record_voice_telemetry(app_, kSessionA, "error", c.error, false);
    EXPECT_EQ(snapshot().at("error_counts"), (bj::object{{c.code, 1}})) << c.error;
    const auto sent = reports();
    ASSERT_EQ(sent.size(), c.reported ? 1u : 0u) << c.error;
    if (!c.reported) continue;
    EXPECT_EQ(sent[0].first, c.code);
    const bj::value* detail = sent[0].second.if_contains("detail");
    // An absent key becomes nullopt, so a detail that is present but empty would not pass for a
    // missing one.
    EXPECT_EQ(detail ? std::optional<std::string>(std::string(detail->as_string())) : std::nullopt, c.detail) << c.error;
  }
  // The free text never reaches the file.
  EXPECT_EQ(text().find("private"), std::string::npos);
}

TEST_F(SessionDiagnosticsTest, TheEndingRecordClosesTheSnapshotAndForgetsTheSession) {
  start();
  clock_.advance_ms(65'432);
  record_voice_telemetry(app_, kSessionA, "ended", std::nullopt, true);
  const bj::object ended = snapshot();
  EXPECT_EQ(ended.at("ended_at"), ended.at("updated_at"));
  EXPECT_EQ(ended.at("duration_ms"), 65'432);
  EXPECT_EQ(ended.at("phase"), "ended");
  EXPECT_FALSE(session_telemetry_tracked(kSessionA));
  const std::string before = text();
  // The session is no longer tracked, so a late record, even one with an error, must leave the
  // closed file byte for byte the same.
  record_voice_telemetry(app_, kSessionA, "error", "NETWORK_UNAVAILABLE", true);
  EXPECT_EQ(text(), before);
}

// The plain difference would be -5,000 ms; the duration is held at 0. The new phase makes sure the
// record is written despite the thirty-second filter.
TEST_F(SessionDiagnosticsTest, AClockSetBackGivesNoNegativeDuration) {
  start();
  clock_.advance_ms(-5'000);
  record_voice_telemetry(app_, kSessionA, "listening", std::nullopt, false);
  EXPECT_EQ(snapshot().at("duration_ms"), 0);
}

TEST_F(SessionDiagnosticsTest, AFailedWriteKeepsTheChangeForTheNextWrite) {
  start();
  const auto dir = session_telemetry_dir(data_, account_);
  std::filesystem::remove_all(dir);
  // A plain file now stands where the folder belongs, so the next snapshot cannot be written.
  std::ofstream(dir) << "in the way";
  record_voice_telemetry(app_, kSessionA, "error", "NETWORK_UNAVAILABLE", true);
  EXPECT_TRUE(session_telemetry_tracked(kSessionA));  // an ended session whose write failed stays
  std::filesystem::remove(dir);
  clock_.advance_ms(1'000);
  record_voice_telemetry(app_, kSessionA, "ended", std::nullopt, true);
  const bj::object written = snapshot();
  // Revision 1 was the start and 2 was used up by the failed write, so the first file to appear
  // afterwards carries 3. The error counted during the failure is still in it, though this record
  // has none.
  EXPECT_EQ(written.at("revision"), 3);
  EXPECT_EQ(written.at("error_counts"), (bj::object{{"NETWORK_UNAVAILABLE", 1}}));
  EXPECT_FALSE(session_telemetry_tracked(kSessionA));
}

// Only the lower-case UUID form is accepted. The ids tried are a path that would climb out of the
// folder, an upper-case spelling and an empty string, and none may create even the folder.
TEST_F(SessionDiagnosticsTest, ASessionIdThatIsNoUuidIsNotRecorded) {
  for (const char* id : {"../../escape", "5B0C9D8E-1F2A-4B3C-8D4E-5F6A7B8C9D0E", ""}) {
    session_telemetry_snapshot(app_, id, account_, records::ContextMode::call, true);
    EXPECT_FALSE(session_telemetry_tracked(id)) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(session_telemetry_dir(data_, account_)));
}

}  // namespace
}  // namespace tolvek::voice::test
