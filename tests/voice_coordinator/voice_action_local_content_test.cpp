// What a voice action carries of the local transcript: the window each kind may send (the answer's
// budget counted in characters, with CJK text), and the content built from real transcript and
// result files in a temporary folder, every failure leaving the request as it was.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cloud_actions/local_content/local_results.hpp"
#include "transcript_fixture.hpp"
#include "voice/coordinator/voice_action_local_content.hpp"

namespace tolvek::voice::test {
namespace {

namespace bj = boost::json;
using records::ActionKind;

// "字" is one character of three bytes.
std::string cjk(std::size_t characters) {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) out += "字";
  return out;
}

std::vector<records::SpokenTurn> turns_of(const std::vector<std::string>& texts) {
  std::vector<records::SpokenTurn> turns;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    records::SpokenTurn turn;
    turn.seq = i + 1;
    turn.text = texts[i];
    turns.push_back(turn);
  }
  return turns;
}
std::vector<records::SpokenTurn> short_turns(std::size_t n) { return turns_of(std::vector<std::string>(n, "hi")); }

TEST(TranscriptWindow, EachKindKeepsItsCut) {
  struct Case {
    const char* name;
    std::vector<records::SpokenTurn> turns;
    ActionKind kind;
    std::uint64_t after_seq;
    std::uint64_t through_seq;
    std::uint64_t first_seq;  // kept seqs first_seq..last_seq; 0 for none
    std::uint64_t last_seq;
    const char* error;
  };
  const Case cases[] = {
      {"an answer's newest turn alone over the budget", turns_of({"a", std::string(2500, 'x')}), ActionKind::live_answer,
       0, UINT64_MAX, 2, 2, nullptr},
      {"an answer over 150 short turns", short_turns(150), ActionKind::live_answer, 0, UINT64_MAX, 51, 150, nullptr},
      {"an answer stops at the first turn that does not fit",
       turns_of({std::string(100, 'a'), std::string(900, 'b'), std::string(900, 'c'), std::string(300, 'd')}),
       ActionKind::live_answer, 0, UINT64_MAX, 3, 4, nullptr},
      // 3 × 700 characters are 2100: two fit. In bytes (2100 each) not even the second would.
      {"an answer counts characters, not bytes", turns_of({cjk(700), cjk(700), cjk(700)}), ActionKind::live_answer, 0,
       UINT64_MAX, 2, 3, nullptr},
      {"an answer of exactly 2000 characters", turns_of({cjk(500), cjk(500), cjk(500), cjk(500)}),
       ActionKind::live_answer, 0, UINT64_MAX, 1, 4, nullptr},
      {"an answer ends at through_seq", short_turns(10), ActionKind::live_answer, 0, 3, 1, 3, nullptr},
      {"a detection after turn 5", short_turns(60), ActionKind::question_detection, 5, 50, 1, 50, nullptr},
      {"a detection after turn 40", short_turns(60), ActionKind::question_detection, 40, 60, 29, 60, nullptr},
      {"a detection of more than 100 turns", short_turns(200), ActionKind::question_detection, 40, 200, 0, 0,
       "INPUT_TOO_LARGE"},
      {"a compression of more than 100 turns", short_turns(200), ActionKind::context_compression, 40, 200, 0, 0,
       "INPUT_TOO_LARGE"},
      {"a compression of 100 turns", short_turns(200), ActionKind::context_compression, 40, 140, 41, 140, nullptr},
      {"another kind takes the newest 100", short_turns(150), ActionKind::summary, 0, UINT64_MAX, 51, 150, nullptr},
      {"nothing up to through_seq", short_turns(5), ActionKind::live_answer, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = trim_transcript_window(c.turns, c.kind, c.after_seq, c.through_seq);
    if (c.error) {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error(), c.error);
      continue;
    }
    ASSERT_TRUE(kept) << kept.error();
    std::vector<std::uint64_t> seqs;
    for (const auto& turn : *kept) seqs.push_back(turn.seq);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t s = c.first_seq; c.first_seq != 0 && s <= c.last_seq; ++s) expected.push_back(s);
    EXPECT_EQ(seqs, expected);
  }
}

class VoiceContent : public TranscriptTest {
 protected:
  // A transcript of `n` turns: "turn <seq>", the even ones from the microphone.
  void write_turns(std::size_t n, const base::Uuid& owner = kOwner) {
    auto transcript = open(kSession, owner);
    ASSERT_TRUE(transcript) << transcript.error();
    for (std::size_t i = 1; i <= n; ++i) {
      const auto source = i % 2 == 0 ? records::TurnSource::microphone : records::TurnSource::system;
      ASSERT_TRUE(append(*transcript, "turn " + std::to_string(i), i * 100, i * 100 + 50, source));
    }
  }
  // A settled action of the session kept as the program keeps it (a compression also becomes the
  // session's pointer).
  base::Uuid keep_result(ActionKind kind, const std::string& result) {
    records::ActionRequest request;
    request.id = *base::new_uuid_v4();
    request.kind = kind;
    request.session_id = kSession;
    records::ActionSnapshot snapshot;
    snapshot.id = request.id;
    snapshot.status = records::ActionStatus::completed;
    snapshot.result = result;
    EXPECT_TRUE(cloud_actions::write_local_action_content(base::posix_file_system(), data_, kOwner, request, snapshot));
    return request.id;
  }
  records::ActionRequest voice_request(ActionKind kind, std::uint64_t after_seq, std::uint64_t through_seq,
                                       std::optional<base::Uuid> question = std::nullopt) {
    records::ActionRequest request;
    request.id = *base::new_uuid_v4();
    request.kind = kind;
    request.session_id = kSession;
    records::AudioInput audio;
    audio.after_seq = after_seq;
    audio.through_seq = through_seq;
    if (question) audio.question = records::QuestionReference{*question, 0};
    request.audio = audio;
    // What a page may have put in: never sent as it is.
    request.local_content = bj::object{{"transcript", "from the page"}};
    return request;
  }
  Status build(records::ActionRequest& request, const base::Uuid& owner = kOwner) {
    auto ran = runtime::block_on(runtime_, build_voice_action_local_content(
                                               VoiceContentFiles{runtime_.blocking_executor(),
                                                                 &base::posix_file_system(), data_},
                                               request, owner));
    if (!ran) return fail(ran.error());
    return *ran;
  }
  static std::vector<std::uint64_t> seqs_of(const bj::value& content) {
    std::vector<std::uint64_t> seqs;
    for (const auto& turn : content.at("transcript").as_array()) seqs.push_back(turn.at("seq").to_number<std::uint64_t>());
    return seqs;
  }
  static std::vector<std::string> keys_of(const bj::object& object) {
    std::vector<std::string> keys;
    for (const auto& item : object) keys.emplace_back(item.key());
    return keys;
  }
};

TEST_F(VoiceContent, ADetectionCarriesItsLeadInAndTheDetectionItAnswersButNoCompression) {
  write_turns(60);
  const std::string detected = R"({"decision":"answer","questions":[{"question":"Why?"}]})";
  const base::Uuid detection = keep_result(ActionKind::question_detection, detected);
  keep_result(ActionKind::context_compression, R"({"summary":"s","through_seq":10})");
  auto request = voice_request(ActionKind::question_detection, 40, 45, detection);
  ASSERT_TRUE(build(request));
  ASSERT_TRUE(request.local_content);
  const bj::object& content = request.local_content->as_object();
  EXPECT_EQ(keys_of(content), (std::vector<std::string>{"transcript", "detection", "compression"}));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t s = 29; s <= 45; ++s) expected.push_back(s);
  EXPECT_EQ(seqs_of(content), expected);
  EXPECT_TRUE(content.at("compression").is_null());

  const bj::object& first = content.at("transcript").as_array().front().as_object();
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"event_id", "seq", "source", "start_ms", "end_ms", "text"}));
  EXPECT_EQ(first.at("source"), "system");
  EXPECT_EQ(first.at("start_ms").to_number<std::uint64_t>(), 2900u);
  EXPECT_EQ(first.at("end_ms").to_number<std::uint64_t>(), 2950u);
  EXPECT_EQ(first.at("text"), "turn 29");
  EXPECT_TRUE(base::parse_uuid_hyphenated(first.at("event_id").as_string()));
  EXPECT_EQ(content.at("transcript").as_array()[1].at("source"), "microphone");

  const bj::object& reference = content.at("detection").as_object();
  EXPECT_EQ(keys_of(reference), (std::vector<std::string>{"action_id", "result"}));
  EXPECT_EQ(reference.at("action_id").as_string(), base::to_string(detection));
  // The saved result as its text, not parsed.
  EXPECT_EQ(reference.at("result").as_string(), detected);
}

TEST_F(VoiceContent, AnAnswerUsesTheLatestCompressionOnlyUpToItsOwnLastTurn) {
  write_turns(10);
  const std::string summary = R"({"summary":"Earlier talk.","through_seq":8})";
  const base::Uuid compression = keep_result(ActionKind::context_compression, summary);
  for (const std::uint64_t through : {8u, 7u}) {
    SCOPED_TRACE(through);
    auto request = voice_request(ActionKind::live_answer, 0, through);
    ASSERT_TRUE(build(request));
    const bj::object& content = request.local_content->as_object();
    EXPECT_EQ(seqs_of(content).back(), through);
    EXPECT_TRUE(content.at("detection").is_null()) << "no question named";
    if (through == 8) {
      EXPECT_EQ(content.at("compression"),
                (bj::object{{"action_id", base::to_string(compression)}, {"result", summary}}));
    } else {
      EXPECT_TRUE(content.at("compression").is_null());
    }
  }
  // Without any audio the window is unbounded and a compression is always older.
  records::ActionRequest bare;
  bare.id = *base::new_uuid_v4();
  bare.kind = ActionKind::context_compression;
  bare.session_id = kSession;
  ASSERT_TRUE(build(bare));
  EXPECT_EQ(seqs_of(*bare.local_content).size(), 10u);
  EXPECT_FALSE(bare.local_content->at("compression").is_null());
}

TEST_F(VoiceContent, ATextRequestCarriesNothingElseAndAnEmptyTranscriptIsNoError) {
  records::ActionRequest text;
  text.kind = ActionKind::live_answer;
  text.text = "";
  text.local_content = bj::object{{"old", true}};
  ASSERT_TRUE(build(text));  // no transcript exists: nothing is read
  EXPECT_FALSE(text.local_content);

  write_turns(0);
  auto request = voice_request(ActionKind::live_answer, 0, 5);
  ASSERT_TRUE(build(request));
  EXPECT_EQ(bj::serialize(*request.local_content), R"({"transcript":[],"detection":null,"compression":null})");
}

TEST_F(VoiceContent, AFailureLeavesTheRequestAsItWas) {
  write_turns(5);
  const base::Uuid unsaved = *base::new_uuid_v4();
  const base::Uuid without_result = [&] {
    records::ActionRequest detection;
    detection.id = *base::new_uuid_v4();
    detection.kind = ActionKind::question_detection;
    detection.session_id = kSession;
    records::ActionSnapshot failed;
    failed.id = detection.id;
    failed.status = records::ActionStatus::failed;
    EXPECT_TRUE(cloud_actions::write_local_action_content(base::posix_file_system(), data_, kOwner, detection, failed));
    return detection.id;
  }();
  const auto pointer = cloud_actions::cloud_actions_dir(data_, kOwner) / "compressions" /
                       (base::to_string(kSession) + ".json");
  struct Case {
    const char* name;
    std::function<void(records::ActionRequest&)> setup;
    std::string error;  // a prefix of the error
    base::Uuid owner;
  };
  const std::vector<Case> cases = {
      {"no session", [](records::ActionRequest& r) { r.session_id.reset(); }, "INVALID_BODY", kOwner},
      {"no transcript", [](records::ActionRequest& r) { r.session_id = *base::new_uuid_v4(); },
       "Could not save or read the local transcript: ", kOwner},
      {"another owner's transcript in this owner's place",
       [&](records::ActionRequest&) {
         write_all(transcript_file_path(data_, kOtherOwner, kSession),
                   read_all(transcript_file_path(data_, kOwner, kSession)));
       },
       "Local transcript ownership mismatch", kOtherOwner},
      {"a question never saved", [&](records::ActionRequest& r) { r.audio->question = {unsaved, 0}; },
       "QUESTION_NOT_AVAILABLE", kOwner},
      {"a question saved without result", [&](records::ActionRequest& r) { r.audio->question = {without_result, 0}; },
       "QUESTION_NOT_AVAILABLE", kOwner},
      {"a pointer that is not an id", [&](records::ActionRequest&) { write_all(pointer, "\"not an id\""); },
       "ACTION_STORAGE_UNAVAILABLE", kOwner},
      {"a pointer naming a deleted result",
       [&](records::ActionRequest&) { write_all(pointer, " \"" + base::to_string(unsaved) + "\"\n"); },
       "ACTION_STORAGE_UNAVAILABLE", kOwner},
      {"a compression without through_seq",
       [&](records::ActionRequest&) { keep_result(ActionKind::context_compression, R"({"summary":"s"})"); },
       "INVALID_AI_RESULT", kOwner},
      {"a compression whose result is not JSON",
       [&](records::ActionRequest&) { keep_result(ActionKind::context_compression, "summary"); },
       "INVALID_AI_RESULT", kOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pointer);
    auto request = voice_request(ActionKind::live_answer, 0, 5);
    c.setup(request);
    const records::ActionRequest before = request;
    Status built = build(request, c.owner);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().starts_with(c.error)) << built.error();
    EXPECT_EQ(request, before);
  }
}

}  // namespace
}  // namespace tolvek::voice::test
