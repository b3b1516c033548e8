// The Listen lease and the time left in it, session messages, the recovery marker, the payloads to the
// front end and the transcript lines.
#include <gtest/gtest.h>

#include <string>

#include "json/codec.hpp"
#include "json/value_reader.hpp"
#include "record_ids.hpp"
#include "records/listen_payloads.hpp"
#include "records/listen_session.hpp"
#include "records/transcript.hpp"

namespace tolvek::records {
namespace {

using test::kSession;
// The monotonic clock and its stamps count nanoseconds, so spans in these tests are written as
// multiples of this.
constexpr std::uint64_t kSecond = 1'000'000'000;

// Builds a lease body that reads cleanly by default. `extra` goes in just before the closing
// brace, so it must begin with a comma, and a key it repeats becomes a duplicate. The server time
// is written with a +02:00 offset: 12:00 there is 10:00:00Z, so the default `until` leaves a lease
// of 10 seconds.
std::string lease_text(std::string_view extra = "", std::string_view until = "2026-05-01T10:00:10Z") {
  return std::string(R"({"session_id":")") + kSession + R"(","status":"listening","control_seq":18446744073709551615,)"
         R"("event_seq":3,"server_time":"2026-05-01T12:00:00+02:00","lease_until":")" + std::string(until) +
         R"(","classification_limit":5,"auto_answer_limit":2,"classification_ages_ms":[],)"
         R"("auto_answer_ages_ms":[10,20])" + std::string(extra) + "}";
}

TEST(LeaseRecord, ReadsTheBodyAndStampsItWithTheMonotonicClock) {
  base::FakeMonotonicClock clock(77 * kSecond);
  // The unknown key holds nested containers, so the reader has to skip a whole value, not just one
  // token. The null scenario id reads the same as an absent one.
  auto lease = lease_parse(lease_text(R"(,"future":{"a":[1,{}]},"demo_scenario_id":null)"), clock);
  ASSERT_TRUE(lease) << lease.error();
  // The stamp comes from the clock passed in; nothing in the body supplies it.
  EXPECT_EQ(lease->received_at, 77 * kSecond);
  // This is 2^64 - 1. A double has 53 bits of precision and would round it, so equality shows the
  // number stays an integer throughout.
  EXPECT_EQ(lease->control_seq, 18446744073709551615ull);
  // The body does not carry this key, so false is its default. An explicit null is refused in the
  // loop below.
  EXPECT_FALSE(lease->listen_limit_reached);
  EXPECT_FALSE(lease->demo_scenario_id);
  EXPECT_EQ(lease->server_time, (base::UtcTime{1777629600, 0}));  // 10:00:00 UTC
  // A limit of zero is accepted as a value of its own.
  EXPECT_EQ(lease_parse(lease_text(R"(,"listen_limit_minutes":0)"), clock).value().listen_limit_minutes, 0u);

  for (std::string_view extra :
       {R"(,"listen_limit_reached":null)", R"(,"classification_ages_ms":null)", R"(,"control_seq":-1)",
        R"(,"event_seq":1.5)", R"(,"event_seq":1e3)", R"(,"auto_answer_ages_ms":[-1])", R"(,"server_time":5)",
        R"(,"status":"a","status":"b")"}) {
    // A repeated key fails the read; the trailing override of a required key is one of those.
    EXPECT_FALSE(lease_parse(lease_text(extra), clock)) << extra;
  }
  // Text after the closing brace fails the read, even though the object before it is complete.
  EXPECT_FALSE(lease_parse(lease_text() + " x", clock));
  EXPECT_FALSE(lease_parse(R"({"status":"listening"})", clock));
}

// The lease length is the server's own difference, deadline minus server_time, and what has
// elapsed is `now` minus received_at on the monotonic clock. Server and local wall clocks are
// therefore never compared, and a shift between them cannot stretch or shorten a lease.
TEST(LeaseRecord, TimeLeftCountsOnlyMonotonicTime) {
  base::FakeMonotonicClock clock(5 * kSecond);
  const Lease lease = lease_parse(lease_text(), clock).value();
  const auto left = [&](std::uint64_t now) { return lease_time_left(lease, lease.lease_until, now); };
  EXPECT_EQ(left(5 * kSecond), (TimeSpan{10, 0}));
  // 2.5 s have passed since the stamp at 5 s, so 10 s - 2.5 s = 7.5 s, with the half second
  // borrowed from the whole seconds.
  EXPECT_EQ(left(5 * kSecond + 2'500'000'000), (TimeSpan{7, 500'000'000}));
  EXPECT_EQ(left(15 * kSecond), TimeSpan{});
  // 94 s have elapsed on a 10 s lease. The result stops at zero and does not go negative.
  EXPECT_EQ(left(99 * kSecond), TimeSpan{});
  // The values are unsigned, so a plain 1 - 5'000'000'000 would wrap to a huge elapsed time and
  // make a fresh lease look expired.
  EXPECT_EQ(left(1), (TimeSpan{10, 0}));  // a clock below the stamp: nothing has elapsed
  // The deadline lies one minute before server_time. Such a body still parses; it simply has no
  // time left from the start.
  const Lease late = lease_parse(lease_text("", "2026-05-01T09:59:00Z"), clock).value();
  EXPECT_EQ(lease_time_left(late, late.lease_until, 5 * kSecond), TimeSpan{});
}

TEST(ListenMessages, AckTranscriptAndTheRecoveryMarker) {
  EXPECT_EQ(ack_parse(R"({"seq":0,"x":1})").value().seq, 0u);
  // A number inside a string is not converted.
  EXPECT_FALSE(ack_parse(R"({"seq":"1"})"));
  EXPECT_FALSE(ack_parse("{}"));
  // Timing is optional and may be an object or null, and empty text is valid. In the array form
  // the second element may be left out, and its type is not held to that of an object.
  for (std::string_view text : {R"({"text":""})", R"({"text":"a","timing":{"s":1}})", R"({"text":"a","timing":null})",
                                R"(["a"])", R"(["a",3])"}) {
    EXPECT_TRUE(transcript_parse(text)) << text;
  }
  EXPECT_FALSE(transcript_parse(R"({"text":null})"));
  // The array form has two places, so a third element is an error, unlike an unknown key in the
  // object form.
  EXPECT_FALSE(transcript_parse(R"(["a",1,2])"));

  auto marker = pending_session_parse(std::string(R"({"id":")") + kSession + R"("})");
  ASSERT_TRUE(marker);
  // The marker is indented by two spaces, and an absent scenario id is written as null, not left
  // out.
  EXPECT_EQ(pending_session_to_json(*marker),
            std::string("{\n  \"id\": \"") + kSession + "\",\n  \"demo_scenario_id\": null\n}");
  EXPECT_EQ(pending_session_parse(pending_session_to_json(*marker)).value(), *marker);
  // The id has to be a UUID; a plain string is not enough.
  EXPECT_FALSE(pending_session_parse(R"({"id":"nope"})"));
  // Empty text is a failed read, not a marker without a session.
  EXPECT_FALSE(pending_session_parse(""));
  EXPECT_FALSE(pending_session_parse(std::string(R"([")") + kSession + R"("])"));  // both elements needed
}

TEST(ListenPayloads, StatusWithAFreshRemainingTime) {
  VoiceStatus status;
  // Compared as text, so key order counts too. Absent values appear as null, and a default status
  // already reports the cloud backend as configured.
  EXPECT_EQ(voice_status_to_json(status, 0),
            R"({"active":false,"aiConfigured":false,"cloudConfigured":false,"error":null,"stopReason":null,)"
            R"("warning":null,"listenLimit":null,"phase":"idle","sessionId":null,"transcript":"",)"
            R"("transcriptionBackend":"cloud","transcriptionConfigured":true,"demoScenarioId":null})");
  // The limit holds its length in minutes, the monotonic stamp of its arrival and the time that
  // was left at that stamp. What is left now is worked out on each write.
  status.listen_limit = ListenLimit{30, 10 * kSecond, TimeSpan{90, 0}};
  auto remaining = [&](std::uint64_t now) {
    return voice_status_response(status, now).as_object().at("listenLimit").as_object().at("remainingMs");
  };
  // 30.5 s after the stamp, 90 s - 30.5 s = 59.5 s, sent as 59500 ms.
  EXPECT_EQ(remaining(10 * kSecond + 30'500'000'000), 59500);
  // 100 s have elapsed against 90 s left, so the answer is clamped to zero.
  EXPECT_EQ(remaining(110 * kSecond), 0);
  // The value and the text are built for the same moment and must match to the character, key
  // order included.
  EXPECT_EQ(json::serialize(voice_status_response(status, 10 * kSecond)), voice_status_to_json(status, 10 * kSecond));
  // The second moment is 60 s before the first, and the span is zero instead of negative.
  EXPECT_EQ(span_between(base::UtcTime{100, 0}, base::UtcTime{40, 0}), TimeSpan{});
}

// The status's one record reads back what it writes, strictly: the debug build checks every voice
// answer this way, so a key the record does not declare, or one it lacks, is a failure.
TEST(ListenPayloads, TheStatusRecordReadsBackWhatItWritesAndNothingElse) {
  VoiceStatus status;
  status.active = true;
  status.error = "boom";
  status.session_id = kSession;
  status.listen_limit = ListenLimit{30, 10 * kSecond, TimeSpan{90, 0}};
  const std::string text = voice_status_to_json(status, 40 * kSecond);
  auto read = json::from_text<VoiceStatus>(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->listen_limit->minutes, 30u);
  // Written 30 s after the stamp: 90 s - 30 s = 60 s. Only this remainder travels in the text, so
  // it is what the reader gets back.
  EXPECT_EQ(read->listen_limit->remaining_ms, 60'000u);
  EXPECT_EQ(read->error, "boom");
  EXPECT_EQ(read->session_id, kSession);
  // Writing the record that was read needs no clock: the remainder goes out as it came in.
  EXPECT_EQ(json::to_text(*read), text);
  EXPECT_EQ(json::from_value<VoiceStatus>(voice_status_response(status, 40 * kSecond)).value().listen_limit->remaining_ms,
            60'000u);

  // Cuts off the closing brace and adds one undeclared key with a new brace, so the text stays
  // valid JSON and can fail only on the key.
  const std::string extra_key = text.substr(0, text.size() - 1) + R"(,"resumeError":"x"})";
  EXPECT_FALSE(json::from_text<VoiceStatus>(extra_key));
  std::string extra_limit_key = text;
  // Replacing zero characters is an insertion. The key lands inside listenLimit, which shows that
  // the nested record is strict as well.
  extra_limit_key.replace(extra_limit_key.find(R"("remainingMs")"), 0, R"("receivedAt":1,)");
  EXPECT_FALSE(json::from_text<VoiceStatus>(extra_limit_key));
  std::string missing = text;
  // The removed key held null. Null and absent are different here: the key must be present even
  // when it has nothing to say.
  missing.replace(missing.find(R"("warning":null,)"), std::string_view(R"("warning":null,)").size(), "");
  EXPECT_FALSE(json::from_text<VoiceStatus>(missing));
}

TEST(ListenPayloads, AnswersProgressAndLevel) {
  const auto batch = json::parse(R"({"tasks":[]})").value();
  EXPECT_EQ(listen_answer_to_json({"p1", std::nullopt, batch, "q?", "s1", std::nullopt}),
            R"({"projectId":"p1","owner":null,"batch":{"tasks":[]},"recognizedText":"q?","sessionId":"s1",)"
            R"("demoScenarioId":null})");
  RestoredListenAnswer restored{"demo", base::parse_uuid(kSession).value(), "p",
                                base::parse_uuid(kSession).value(), "q", base::UtcTime{1, 250'000'000}, batch};
  const std::string one = restored_listen_answer_to_json(restored);
  EXPECT_EQ(one, std::string(R"({"demoScenarioId":"demo","owner":")") + kSession + R"(","projectId":"p","sessionId":")" +
                     kSession + R"(","recognizedText":"q","recordingStartedAt":"1970-01-01T00:00:01.250Z","batch":{"tasks":[]}})");
  // With no nanoseconds the fraction disappears altogether, where 250'000'000 above gives .250.
  restored.recording_started_at = base::UtcTime{1, 0};
  EXPECT_NE(restored_listen_answers_to_json({restored}).find(R"("1970-01-01T00:00:01Z")"), std::string::npos);
  EXPECT_EQ(restored_listen_answers_to_json({}), "[]");
  EXPECT_EQ(answer_progress_to_json({"s", "Note", "partial"}), R"({"sessionId":"s","noteTitle":"Note","text":"partial"})");
  EXPECT_EQ(audio_level_to_json("s", 0.5f), R"({"sessionId":"s","level":0.5})");
  // The level has to be printed with float precision; widening it to a double first would expose
  // the rounding error of 0.1f.
  EXPECT_EQ(audio_level_to_json("s", 0.1f), R"({"sessionId":"s","level":0.1})");  // not 0.10000000149011612
  // JSON has no way to write NaN, so null takes its place and the payload stays readable.
  EXPECT_EQ(audio_level_to_json("s", std::numeric_limits<float>::quiet_NaN()), R"({"sessionId":"s","level":null})");
}

TEST(TranscriptLines, HeaderAndTurns) {
  // The line carries an unknown key, a time with an offset and its final newline, and lacks an
  // owner; none of these stops the read.
  auto header = read_transcript_header(std::string(R"({"version":2,"session_id":")") + kSession +
                                       R"(","project_id":"p","started_at":"2026-01-02T10:15:02+02:00","x":[]})" + "\n");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->version, 2);  // reads; whether the file is usable is the store's question
  EXPECT_FALSE(header->owner);
  header->started_at.nanos = 123'456'700;
  // The start is written in UTC, so 10:15:02+02:00 becomes 08:15:02Z. This fraction needs nine
  // digits and keeps its trailing zeros, while 120'000'000 below needs three.
  EXPECT_EQ(transcript_header_to_json(*header),
            std::string(R"({"version":2,"session_id":")") + kSession +
                R"(","owner":null,"project_id":"p","started_at":"2026-01-02T08:15:02.123456700Z"})");
  header->started_at.nanos = 120'000'000;
  EXPECT_NE(transcript_header_to_json(*header).find("08:15:02.120Z"), std::string::npos);
  // The version must be a whole number from 0 to 255: 256 is the first value too large for eight
  // bits, and null does not count as absent.
  for (std::string_view version : {"256", "-1", "1.5", "null"}) {
    EXPECT_FALSE(read_transcript_header(std::string(R"({"version":)") + std::string(version) + R"(,"session_id":")" +
                                        kSession + R"(","project_id":"p","started_at":"2026-01-02T10:15:02Z"})"))
        << version;
  }

  SpokenTurn turn{base::parse_uuid(kSession).value(), 1, TurnSource::microphone, 5, 9, "line one\nline two"};
  const std::string line = spoken_turn_to_json(turn);
  // A turn takes exactly one line of the transcript, so the line break in its text must be
  // escaped; a raw one would split the record in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(read_spoken_turn(line + "\n").value(), turn);
  const std::string head = std::string(R"({"id":")") + kSession + R"(",)";
  // Each text breaks one rule: a negative or fractional seq, a null time, a source in the wrong
  // case or with an unknown name, a byte that is not valid UTF-8, and text after the object.
  for (std::string bad : {head + R"("seq":-1,"source":"system","start_ms":0,"end_ms":0,"text":"a"})",
                          head + R"("seq":1.0,"source":"system","start_ms":0,"end_ms":0,"text":"a"})",
                          head + R"("seq":1,"source":"system","start_ms":null,"end_ms":0,"text":"a"})",
                          head + R"("seq":1,"source":"System","start_ms":0,"end_ms":0,"text":"a"})",
                          head + R"("seq":1,"source":"speaker","start_ms":0,"end_ms":0,"text":"a"})",
                          head + "\"seq\":1,\"source\":\"system\",\"start_ms\":0,\"end_ms\":0,\"text\":\"\xff\"}",
                          line + " x"}) {
    EXPECT_FALSE(read_spoken_turn(bad)) << bad;
  }
  // The source may also be an object whose single key names it and holds null. The unknown key `k`
  // is skipped.
  EXPECT_EQ(read_spoken_turn(head + R"("seq":1,"source":{"system":null},"start_ms":0,"end_ms":0,"text":"a","k":{}})")
                .value()
                .source,
            TurnSource::system);
}

}  // namespace
}  // namespace tolvek::records
