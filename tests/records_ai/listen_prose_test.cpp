/*
 * Checks two groups of records read from JSON text: voice turns with their answers, and a note
 * payload with its tasks. In both, parsing settles only the shape, and a separate function then
 * judges the content. A turn goes on to voice_turn_decision, an answer to voice_answer_is_usable,
 * and a reply payload is compared with the one sent by humanizer_payload_matches. That split is
 * why odd spellings and blank strings parse without error here and are refused only in the later
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "records/listen_answer.hpp"
#include "records/prose_finalisation.hpp"

namespace tolvek::records {
namespace {

TEST(ListenAnswerRecords, TurnReads) {
  // questions may be left out, in object or array form, and then reads as an empty list. A
  // question given as an array is title first, then question, and an object may list its keys in
  // either order. The decision text is stored exactly as given, so "Answer " keeps its capital and
  // its space.
  const std::pair<std::string, ModelVoiceTurn> cases[] = {
      {R"({"decision":"none"})", {"none", {}}},
      {"  [\"defer\"]\n", {"defer", {}}},
      {R"({"decision":"answer","questions":[["T","Q?"],{"question":"Q2","noteTitle":"T2","x":[1]}],"extra":{}})",
       {"answer", {{"T", "Q?"}, {"T2", "Q2"}}}},
      {R"({"decision":"Answer "})", {"Answer ", {}}},
  };
  for (const auto& [text, expected] : cases) {
    auto turn = model_voice_turn_parse(text);
    ASSERT_TRUE(turn) << text << ": " << turn.error();
    EXPECT_EQ(*turn, expected) << text;
  }
}

TEST(ListenAnswerRecords, TurnFailures) {
  // Leaving questions out is fine but null is not a sequence. Extra elements and a trailing comma
  // are told apart at the same spot: ["none",[],1] and ["none",[],] both fail at column 12, with
  // different messages. For input that ends early the column is the length of the text, as with
  // the 18 bytes of {"decision":"none" without its brace.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"decision":"none","questions":null})", "invalid type: null, expected a sequence at line 1 column 35"},
      {"[]", "invalid length 0, expected struct ModelVoiceTurn with 2 elements at line 1 column 1"},
      {R"({"decision":"answer","questions":[{"question":"Q","answer":"A"}]})",
       "missing field `noteTitle` at line 1 column 62"},
      {R"({"decision":"none","decision":"none"})", "duplicate field `decision` at line 1 column 29"},
      {R"({"decision":"none"}{})", "trailing characters at line 1 column 20"},
      {R"(json {"decision":"none"})", "expected value at line 1 column 1"},
      {R"(["none",[],1])", "trailing characters at line 1 column 12"},
      {R"(["none",[],])", "trailing comma at line 1 column 12"},
      {R"({"decision":"none")", "EOF while parsing an object at line 1 column 18"},
      {R"({"decision":"no)", "EOF while parsing a string at line 1 column 15"},
      {R"(["none")", "EOF while parsing a list at line 1 column 7"},
      {R"(5)", "invalid type: integer `5`, expected struct ModelVoiceTurn at line 1 column 1"},
      {R"({"decision":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
  };
  for (const auto& [text, error] : cases) {
    auto turn = model_voice_turn_parse(text);
    ASSERT_FALSE(turn) << text;
    EXPECT_EQ(turn.error(), error) << text;
  }
}

TEST(ListenAnswerRecords, TurnMeaning) {
  // The decision and the question list must agree: "answer" comes with a question, while "defer"
  // and "none" come with an empty list. Words are matched exactly, so "None" and "none " give
  // nullopt just as an unknown word does.
  const ModelVoiceQuestion q{"T", "Q"};
  EXPECT_EQ(voice_turn_decision({"answer", {q}}), VoiceTurnDecision::answer_now);
  EXPECT_EQ(voice_turn_decision({"defer", {}}), VoiceTurnDecision::decide_later);
  EXPECT_EQ(voice_turn_decision({"none", {}}), VoiceTurnDecision::nothing_to_answer);
  for (const ModelVoiceTurn& refused : {ModelVoiceTurn{"answer", {}}, ModelVoiceTurn{"defer", {q}},
                                        ModelVoiceTurn{"none", {q}}, ModelVoiceTurn{"None", {}},
                                        ModelVoiceTurn{"none ", {}}, ModelVoiceTurn{"maybe", {q}}}) {
    EXPECT_EQ(voice_turn_decision(refused), std::nullopt) << refused.decision;
  }
}

TEST(ListenAnswerRecords, Answers) {
  // Outer spaces survive parsing, which leaves the question of blank text to
  // voice_answer_is_usable.
  EXPECT_EQ(model_voice_answer_parse(R"({"answer":" Yes. "})").value().answer, " Yes. ");
  EXPECT_EQ(model_voice_answer_parse(R"(["Yes"])").value().answer, "Yes");
  // This record refuses unknown keys, whereas a turn skips them. The error points at the end of
  // the key, column 20, before its value is read.
  EXPECT_EQ(model_voice_answer_parse(R"({"answer":"a","note":"x"})").error(),
            "unknown field `note`, expected `answer` at line 1 column 20");
  EXPECT_EQ(model_voice_answer_parse(R"({})").error(), "missing field `answer` at line 1 column 1");
  EXPECT_EQ(model_voice_answer_parse(R"([])").error(),
            "invalid length 0, expected struct ModelVoiceAnswer with 1 element at line 1 column 1");
  EXPECT_FALSE(voice_answer_is_usable(model_voice_answer_parse(R"({"answer":"   "})").value()));
  // U+3000 is the ideographic space, so blankness is not limited to ASCII white space.
  EXPECT_FALSE(voice_answer_is_usable({"\u3000\n"}));
  EXPECT_TRUE(voice_answer_is_usable({" a "}));
}

TEST(ProseFinalisationRecord, Reads) {
  const HumanizerCapturePayload payload{"N", "", {{"1", CaptureTaskKind::code, "T", "A"}}};
  EXPECT_EQ(humanizer_capture_payload_parse(
                R"({"noteTitle":"N","summary":"","tasks":[{"id":"1","kind":"code","title":"T","answer":"A"}],"x":1})")
                .value(),
            payload);
  // Arrays work at both levels: the payload is title, summary, tasks, and a task is id, kind,
  // title, answer.
  EXPECT_EQ(humanizer_capture_payload_parse(R"(["N","",[["1","code","T","A"]]])").value(), payload);

  // summary must be present even though it may be empty. In a task an unknown key such as "type"
  // is skipped, so the failure that appears is the missing kind. Kinds outside the listed names
  // are refused while parsing, unlike the free text of a voice decision.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"noteTitle":"N","tasks":[]})", "missing field `summary` at line 1 column 27"},
      {R"(["N",""])", "invalid length 2, expected struct HumanizerCapturePayload with 3 elements at line 1 column 7"},
      {R"(["N","",[],1])", "trailing characters at line 1 column 12"},
      {R"({"noteTitle":"N","summary":"","tasks":[{"id":"1","type":"code","title":"T","answer":"A"}]})",
       "missing field `kind` at line 1 column 87"},
      {R"({"noteTitle":"N","summary":"","tasks":[["1","other","T","A"]]})",
       "unknown variant `other`, expected one of `spoken`, `quiz`, `code`, `math`, `writing`, `analysis`, `general` "
       "at line 1 column 51"},
      {R"({"noteTitle":"N","summary":"","tasks":[["1","code","T"]]})",
       "invalid length 3, expected struct HumanizerCaptureTask with 4 elements at line 1 column 54"},
      {R"("N")", "invalid type: string \"N\", expected struct HumanizerCapturePayload at line 1 column 3"},
  };
  for (const auto& [text, error] : cases) {
    auto read = humanizer_capture_payload_parse(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(ProseFinalisationRecord, Acceptance) {
  // The second task is sent with an empty answer on purpose; the last checks need one task with an
  // answer and one without.
  const HumanizerCapturePayload sent{"N", "S", {{"1", CaptureTaskKind::code, "T", "A"}, {"2", CaptureTaskKind::quiz, "T2", ""}}};
  HumanizerCapturePayload reply = sent;
  // The title and summary may differ from what was sent, and the summary may even come back empty.
  reply.note_title = "New";
  reply.summary = "";
  EXPECT_TRUE(humanizer_payload_matches(sent, reply));
  EXPECT_TRUE(humanizer_payload_matches({"N", "S", {}}, {"M", "", {}}));
  // The reply has lost both tasks, so it is refused although its new title alone would be fine.
  EXPECT_FALSE(humanizer_payload_matches(sent, {"M", "", {}}));

  // Works on a fresh copy of sent each time, so a case shows the effect of its own edit and
  // nothing carries over to the next.
  auto changed = [&](auto edit) {
    HumanizerCapturePayload r = sent;
    edit(r);
    return humanizer_payload_matches(sent, r);
  };
  EXPECT_FALSE(changed([](auto& r) { r.note_title = " \t"; }));
  // Both tasks are still present and intact after the swap; order alone is enough to refuse the
  // reply.
  EXPECT_FALSE(changed([](auto& r) { std::swap(r.tasks[0], r.tasks[1]); }));
  EXPECT_FALSE(changed([](auto& r) { r.tasks[0].kind = CaptureTaskKind::math; }));
  // Ids are compared without trimming.
  EXPECT_FALSE(changed([](auto& r) { r.tasks[1].id = "2 "; }));
  EXPECT_FALSE(changed([](auto& r) { r.tasks[1].title = ""; }));
  // Task 1 was sent with the answer "A", so a blank one is refused. Task 2 was sent empty and may
  // stay empty, as the next check shows.
  EXPECT_FALSE(changed([](auto& r) { r.tasks[0].answer = "\n"; }));
  EXPECT_TRUE(changed([](auto& r) { r.tasks[1].answer = ""; }));
}

}  // namespace
}  // namespace tolvek::records
