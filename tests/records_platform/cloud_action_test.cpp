// Cloud action requests and their consistency rules, snapshots, stream payloads, markers, kept results.
#include <gtest/gtest.h>

#include <string>

#include "json/value_reader.hpp"
#include "record_ids.hpp"
#include "records/cloud_action.hpp"
#include "records/cloud_action_files.hpp"

namespace tolvek::records {
namespace {

using test::kId;
using test::kSession;
// Checks the JSON forms of cloud actions along their course: the request and its consistency
// rules, the snapshot, cancellation and stream payloads, then the pending marker and the stored
// result. Reading a request and judging it are separate steps, so a request can be read without
// error and still be refused by the check. Most tests read a loose form, compare the strict
// written form and then go through refused texts. The ids come from the shared test constants, so
// expected text is built around them.
base::Uuid uuid(std::string_view text) { return base::parse_uuid(text).value(); }

// Reads by way of a parsed value, so the text must already be well-formed JSON. Only refusals by
// the record reader come back in the result.
Result<ActionRequest> request(std::string_view text) { return action_request_from_value(json::parse(text).value()); }

TEST(ActionRequestRecord, ReadsAndWritesTheBodyInDeclarationOrder) {
  // The keys arrive out of order and the id has a urn prefix and capitals. Writing restores the
  // declared order and the plain lower-case id.
  auto read = request(std::string(R"({"text":"What is 2+2?","kind":"screen","id":"urn:uuid:)") +
                      "0F8FAD5B-D9CB-469F-A165-70867728950E" + R"("})");
  ASSERT_TRUE(read) << read.error();
  // Absent optional parts are not treated alike: `session_id` is written as null, while
  // `local_content` and `audio` are left out altogether.
  EXPECT_EQ(json::serialize(action_request_to_json(*read)),
            std::string(R"({"id":")") + kId + R"(","kind":"screen","session_id":null,"text":"What is 2+2?"})");

  auto listen = request(std::string(R"({"id":")") + kId + R"(","kind":"manual_answer","session_id":")" + kSession +
                        R"(","local_content":{"turns":[1]},"audio":{"after_seq":1,"through_seq":4,"context":"c",)"
                        R"("question":{"action_id":")" + kId + R"(","index":0}}})");
  ASSERT_TRUE(listen) << listen.error();
  // `manual_answer` is a second spelling accepted on reading. It becomes `live_answer` and is
  // written under that name only.
  EXPECT_EQ(listen->kind, ActionKind::live_answer);
  // A missing `final` reads as false, and the text expected below shows that a false one is not
  // written.
  EXPECT_FALSE(listen->audio->final);
  EXPECT_EQ(json::serialize(action_request_to_json(*listen)),
            std::string(R"({"local_content":{"turns":[1]},"audio":{"after_seq":1,"through_seq":4,"context":"c",)") +
                R"("question":{"action_id":")" + kId + R"(","index":0}},"id":")" + kId +
                R"(","kind":"live_answer","session_id":")" + kSession + R"(","text":null})");

  // The array forms: all six for the request, four or five for the audio part.
  auto array = request(std::string(R"([null,[1,2,"c",null],")") + kId + R"(","summary",")" + kSession + R"(",null])");
  // The inner array has four elements, the last being the question. `final` would be the fifth and
  // falls back to its default.
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->audio->through_seq, 2u);
}

TEST(ActionRequestRecord, RefusesWhatItDoesNotKnow) {
  const std::string id = std::string(R"("id":")") + kId + R"(")";
  // Unknown keys are errors here, both in the request and inside `audio`, unlike in the snapshot
  // and marker readers. `final` may be absent but not null. When both `id` and `kind` are missing,
  // the id is reported.
  const std::pair<std::string, std::string> refused[] = {
      {"{" + id + R"(,"kind":"screen","text":"t","owner":"u"})",
       "unknown field `owner`, expected one of `local_content`, `audio`, `id`, `kind`, `session_id`, `text`"},
      {"{" + id + R"(,"kind":"summary","audio":{"after_seq":1,"through_seq":2,"context":"c","x":1}})",
       "unknown field `x`"},
      {"{" + id + R"(,"kind":"summary","audio":{"after_seq":-1,"through_seq":2,"context":"c"}})", "invalid value"},
      {"{" + id + R"(,"kind":"summary","audio":{"after_seq":2.0,"through_seq":2,"context":"c"}})", "invalid type"},
      {"{" + id + R"(,"kind":"summary","audio":{"after_seq":1,"through_seq":2,"context":"c","final":null}})",
       "invalid type: null"},
      {R"({"kind":"screen"})", "missing field `id`"},
      {R"({"text":"t"})", "missing field `id`"},
      {R"({"id":5,"kind":"screen"})", "invalid type: integer `5`, expected a formatted UUID string"},
      {"{" + id + R"(,"kind":"speech"})",
       "unknown variant `speech`, expected one of `text`, `screen`, `document`, `summary`, `live_answer`, "
       "`manual_answer`, `question_detection`, `context_compression`"},
      {R"("x")", "expected struct ActionRequest"},
  };
  for (const auto& [text, fragment] : refused) {
    auto result = request(text);
    ASSERT_FALSE(result) << text;
    EXPECT_NE(result.error().find(fragment), std::string::npos) << text << " -> " << result.error();
  }
}

TEST(ActionRequestRecord, ConsistencyRules) {
  // Holds an object that is still open, so each case below adds its own members and the closing
  // brace.
  const std::string head = std::string(R"({"id":")") + kId + R"(",)";
  const std::string session = std::string(R"("session_id":")") + kSession + R"(")";
  const std::string question = std::string(R"("question":{"action_id":")") + kId + R"(","index":1})";
  // `extra` is put inside the audio object after `context`, so it must bring its own leading
  // comma. The default range, after 1 through 2, is a valid one.
  auto audio = [](std::string_view extra, std::uint64_t after = 1, std::uint64_t through = 2) {
    return std::string(R"("audio":{"after_seq":)") + std::to_string(after) + R"(,"through_seq":)" +
           std::to_string(through) + R"(,"context":"c")" + std::string(extra) + "}";
  };
  // The range must move forward, so after 2 through 2 fails. `through_seq` may reach
  // 9007199254740991, which is 2^53 - 1, the largest integer up to which a double holds every
  // whole number exactly; one more is refused. `final` passes with question detection but not with
  // a summary, and a live answer with audio must name its question, which question detection must
  // not.
  const std::pair<std::string, bool> cases[] = {
      {head + R"("kind":"screen","text":"q"})", true},
      {head + R"("kind":"screen","text":" \n\u2003"})", false},  // only Unicode white space
      {head + R"("kind":"screen"})", false},
      {head + R"("kind":"text","text":"q",)" + audio("") + "}", false},
      {head + R"("kind":"summary",)" + session + "}", true},
      {head + R"("kind":"summary"})", false},
      {head + R"("kind":"question_detection","text":"q",)" + session + "}", false},
      {head + R"("kind":"question_detection",)" + session + "," + audio(R"(,"final":true)") + "}", true},
      {head + R"("kind":"summary",)" + session + "," + audio(R"(,"final":true)") + "}", false},
      {head + R"("kind":"live_answer",)" + session + "," + audio("," + question) + "}", true},
      {head + R"("kind":"live_answer",)" + session + "," + audio("") + "}", false},
      {head + R"("kind":"question_detection",)" + session + "," + audio("," + question) + "}", false},
      {head + R"("kind":"summary",)" + session + "," + audio("", 2, 2) + "}", false},
      {head + R"("kind":"summary",)" + session + "," + audio("", 1, 9007199254740991) + "}", true},
      {head + R"("kind":"summary",)" + session + "," + audio("", 1, 9007199254740992) + "}", false},
  };
  for (const auto& [text, consistent] : cases) {
    auto read = request(text);
    // Every case must be readable, including the inconsistent ones. This proves that the refusal
    // comes from the check and not from the reader.
    ASSERT_TRUE(read) << text << ": " << read.error();
    auto checked = check_action_request(*read);
    EXPECT_EQ(checked.has_value(), consistent) << text;
    // The error is looked at only when there is no value. All broken rules share this one code, so
    // a caller cannot tell them apart.
    if (!checked) {
      EXPECT_EQ(checked.error(), "INVALID_BODY");
    }
  }
}

TEST(ActionSnapshotRecord, ReadsBothFormsAndWritesEveryKey) {
  // Only id and status are needed. The unknown `note` is skipped, and the four absent keys are
  // written as null.
  auto bare = action_snapshot_parse(std::string(R"({"status":"running","id":")") + kId + R"(","note":{"a":[1]}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(cloud_action_snapshot_response(*bare), std::string(R"({"id":")") + kId +
                                                       R"(","status":"running","result":null,"error_code":null,)"
                                                       R"("source":null,"expires_at":null})");
  // Uses the loose spellings together: a braced id, the object form of the status and a time with
  // an offset. 12:00:00.5 at +02:00 is 10:00:00.5 in UTC, written with three decimals as
  // 10:00:00.500Z. An empty model name is accepted.
  auto full = action_snapshot_parse(std::string(R"({"id":"{)") + kId +
                                    R"(}","status":{"completed":null},"result":"4","error_code":null,)"
                                    R"("source":{"provider":"groq","model":""},"expires_at":"2026-03-01T12:00:00.5+02:00"})");
  ASSERT_TRUE(full) << full.error();
  const std::string written = cloud_action_snapshot_response(*full);
  EXPECT_EQ(written, std::string(R"({"id":")") + kId +
                         R"(","status":"completed","result":"4","error_code":null,)"
                         R"("source":{"provider":"groq","model":""},"expires_at":"2026-03-01T10:00:00.500Z"})");
  // The text writer and the value writer must agree, as both give the same record to callers.
  EXPECT_EQ(json::serialize(action_snapshot_to_json(*full)), written);
  EXPECT_EQ(action_snapshot_parse(written).value(), *full);
  auto array = action_snapshot_parse(std::string(R"([")") + kId + R"(","failed",null,"E",null,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->error_code, "E");

  auto micro = *full;
  // The second member counts nanoseconds: 1000 of them are one microsecond, so the fraction grows
  // to six digits where half a second needed three.
  micro.expires_at = base::UtcTime{0, 1000};
  EXPECT_NE(cloud_action_snapshot_response(micro).find(R"("1970-01-01T00:00:00.000001Z")"), std::string::npos);

  const std::string id = std::string(R"("id":")") + kId + R"(")";
  // Status and provider names are case-sensitive, and a repeated key is refused even when both
  // values are null. The array form needs all six elements, although four of these keys may be
  // missing from an object.
  const std::pair<std::string, std::string> refused[] = {
      {"{" + id + R"(,"status":"Completed"})", "unknown variant `Completed`, expected one of `running`, `completed`, "
                                               "`failed`, `cancelled`, `interrupted`"},
      {"{" + id + R"(,"status":{"completed":1}})", "invalid type"},
      {"{" + id + R"(,"status":{}})", "expected value"},
      {"{" + id + R"(,"status":{"completed":null,"failed":null}})", ""},
      {"{" + id + R"(,"status":null})", "expected value"},
      {R"({"id":null,"status":"running"})", "invalid type: null, expected a formatted UUID string"},
      {R"({"id":"nope","status":"running"})", "UUID parsing failed: "},
      {"{" + id + R"(,"status":"running","result":null,"result":null})", "duplicate field `result`"},
      {"{" + id + R"(,"status":"running","source":{"provider":"groq"}})", "missing field `model`"},
      {"{" + id + R"(,"status":"running","source":{"provider":"Groq","model":"m"}})", "unknown variant `Groq`"},
      {"{" + id + R"(,"status":"running","expires_at":"2026-03-01 12:00"})", "invalid value"},
      {"{" + id + R"(,"status":"running","expires_at":5})", "invalid type"},
      // A year 0000 instant with a positive offset falls before year 0000 in UTC: not writable as RFC 3339.
      {"{" + id + R"(,"status":"running","expires_at":"0000-01-01T00:30:00+01:00"})", "invalid value"},
      {std::string(R"([")") + kId + R"(","failed",null,"E",null])", "struct ActionSnapshot with 6 elements"},
      {"{" + id + R"(,"status":"running"} {})", "trailing characters"},
  };
  for (const auto& [text, fragment] : refused) {
    auto result = action_snapshot_parse(text);
    ASSERT_FALSE(result) << text;
    // An empty fragment is found in any message, so the row with two status members checks only
    // that the text is refused.
    EXPECT_NE(result.error().find(fragment), std::string::npos) << text << " -> " << result.error();
  }
  // From a parsed value the one-member status object has its own wording.
  EXPECT_EQ(action_snapshot_from_value(json::parse("{" + id + R"(,"status":{}})").value()).error(),
            "invalid value: map, expected map with a single key");
  // A number is neither form of a status, so it is a type error, whereas the empty object above
  // has the right type and the wrong content.
  EXPECT_EQ(action_snapshot_from_value(json::parse("{" + id + R"(,"status":3})").value()).error(),
            "invalid type: integer `3`, expected string or map");
}

TEST(CancellationRecord, SnapshotIsOptionalButWhole) {
  const std::string head = std::string(R"({"id":")") + kId + R"(","status":"cancelled")";
  EXPECT_FALSE(cancellation_parse(head + "}").value().snapshot);
  EXPECT_FALSE(cancellation_parse(head + R"(,"snapshot":null})").value().snapshot);
  EXPECT_TRUE(cancellation_parse(head + R"(,"snapshot":{"id":")" + kId + R"(","status":"cancelled"}})").value().snapshot);
  // A snapshot that is present but incomplete fails the whole cancellation; it is not quietly read
  // as none.
  EXPECT_NE(cancellation_parse(head + R"(,"snapshot":{"id":")" + kId + R"("}})").error().find("missing field `status`"),
            std::string::npos);
  // The array form cannot leave the snapshot out, though the object form can.
  EXPECT_NE(cancellation_parse(std::string(R"([")") + kId + R"(","failed"])").error().find(
                "struct Cancellation with 3 elements"),
            std::string::npos);
}

TEST(ActionPayloads, StreamEventsAndCancelOutcome) {
  const auto id = uuid(kId);
  // An empty text with `reset` set is still written in full, so the receiver gets both members and
  // need not guess a default.
  EXPECT_EQ(cloud_action_stream_event_to_json(ActionDelta{id, "", true}),
            std::string(R"({"type":"delta","id":")") + kId + R"(","text":"","reset":true})");
  EXPECT_EQ(cloud_action_stream_event_to_json(ActionWaiting{id, true}),
            std::string(R"({"type":"waiting","id":")") + kId + R"(","waiting":true})");
  EXPECT_EQ(cloud_action_pending_to_json({id, true, std::nullopt}),
            std::string(R"({"id":")") + kId + R"(","pending":true,"action":null})");
  // The four empty members are result, error code, source and expiry.
  ActionSnapshot snapshot{id, ActionStatus::cancelled, {}, {}, {}, {}};
  // The nested action must match the text of the snapshot's own response, so that one reader
  // serves both.
  EXPECT_EQ(cloud_action_pending_to_json({id, false, snapshot}),
            std::string(R"({"id":")") + kId + R"(","pending":false,"action":)" + cloud_action_snapshot_response(snapshot) +
                "}");
  EXPECT_EQ(json::serialize(action_start_error_to_json({"ACTION_QUEUE_FULL", true})),
            R"({"code":"ACTION_QUEUE_FULL","rejected":true})");
}

TEST(PendingMarker, ReadsLeniencyAndWritesAllKeys) {
  // Combines a braced upper-case id, the older spelling of the kind and an unknown key in one
  // marker. The text is used again below with extra characters after it.
  const std::string base_text = std::string(R"({"id":"{)") + "0F8FAD5B-D9CB-469F-A165-70867728950E" +
                                R"(}","owner":")" + kSession + R"(","kind":"manual_answer","note":"x"})";
  auto marker = pending_native_action_parse(base_text);
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(pending_native_action_to_json(*marker), std::string(R"({"id":")") + kId + R"(","owner":")" + kSession +
                                                        R"(","session_id":null,"kind":"live_answer","recovery":null})");
  // Writing normalises the marker, and reading that text must give an equal record.
  EXPECT_EQ(pending_native_action_parse(pending_native_action_to_json(*marker)).value(), *marker);

  // `demo_scenario_id` is left out here and comes back as null, while the other three recovery
  // members are given.
  auto with_recovery = pending_native_action_parse(std::string(R"({"id":")") + kId + R"(","owner":")" + kSession +
                                                   R"(","session_id":")" + kSession + R"(","kind":"live_answer",)"
                                                   R"("recovery":{"project_id":"p","note_title":"n","question":"q"}})");
  ASSERT_TRUE(with_recovery) << with_recovery.error();
  EXPECT_EQ(voice_recovery_to_json(*with_recovery->recovery),
            R"({"demo_scenario_id":null,"project_id":"p","note_title":"n","question":"q"})");
  // The marker must sit under the file name made from its own id. A name made from another id, or
  // one with a path in it, does not match.
  EXPECT_TRUE(pending_marker_is_consistent(*with_recovery, action_file_name(uuid(kId))));
  EXPECT_FALSE(pending_marker_is_consistent(*with_recovery, std::string(kSession) + ".json"));
  EXPECT_FALSE(pending_marker_is_consistent(*with_recovery, "../x.json"));
  // Only the session is taken away from a marker that has just passed under the same name, so its
  // absence alone causes the refusal.
  auto no_session = *with_recovery;
  no_session.session_id.reset();
  EXPECT_FALSE(pending_marker_is_consistent(no_session, action_file_name(uuid(kId))));

  // Four elements (no recovery) or five; a recovery must be whole.
  EXPECT_TRUE(pending_native_action_parse(std::string(R"([")") + kId + R"(",")" + kSession + R"(",null,"summary"])"));
  // The first two recoveries lack `question` or have a null `project_id`. The last two add
  // something after a valid marker, which shows that the reader goes on to the end of the text.
  for (std::string bad : {std::string(R"({"id":")") + kId + R"(","owner":")" + kSession +
                              R"(","kind":"summary","recovery":{"project_id":"p","note_title":"n"}})",
                          std::string(R"({"id":")") + kId + R"(","owner":")" + kSession +
                              R"(","kind":"summary","recovery":{"project_id":null,"note_title":"n","question":"q"}})",
                          base_text + " {}", base_text + "x"}) {
    EXPECT_FALSE(pending_native_action_parse(bad)) << bad;
  }
}

TEST(LocalResultRecord, SessionRefSurvivesWhatTheFullReaderRefuses) {
  const std::string snapshot = std::string(R"({"id":")") + kId + R"(","status":"completed","result":"r"})";
  // `session_id` may be missing and unknown keys are skipped, but the result is written with the
  // key as null.
  auto result = local_result_parse(std::string(R"({"kind":"screen","snapshot":)") + snapshot + R"(,"extra":[{}]})");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->session_id);
  const std::string written = local_result_to_json(*result);
  // The first 25 characters cover the brace, the whole first member with its line break and one
  // blank of the next indent. They show that this record is written indented, with the session
  // first.
  EXPECT_EQ(written.substr(0, 25), "{\n  \"session_id\": null,\n ");
  EXPECT_EQ(local_result_parse(written).value(), *result);

  // Two things here stop the full reader: a kind it does not know and a snapshot that is a number.
  // The session reader looks past both, so the result can still be matched to its session.
  const std::string unknown_kind = std::string(R"({"session_id":")") + kSession + R"(","kind":"future","snapshot":7})";
  EXPECT_FALSE(local_result_parse(unknown_kind));
  EXPECT_EQ(session_ref_parse(unknown_kind).value().session_id, uuid(kSession));
  // A missing key means no session and is not an error, and an empty array is read the same way.
  EXPECT_FALSE(session_ref_parse(R"({"kind":"screen"})").value().session_id);
  EXPECT_FALSE(session_ref_parse("[]").value().session_id);
  // An empty string is not taken as none, and a repeated `session_id` is refused as well. Only a
  // missing key or null stands for no session.
  for (std::string bad : {std::string(R"({"session_id":""})"), std::string(R"({"session_id":"x","session_id":null})")}) {
    EXPECT_FALSE(session_ref_parse(bad)) << bad;
    EXPECT_FALSE(local_result_parse(bad)) << bad;
  }
  // The snapshot is complete and the session is null, which is allowed, so the missing `kind` is
  // what fails.
  EXPECT_FALSE(local_result_parse(std::string(R"({"session_id":null,"snapshot":)") + snapshot + "}"));
}

}  // namespace
}  // namespace tolvek::records
