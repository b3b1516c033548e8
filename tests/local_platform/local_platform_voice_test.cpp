// Listen's cloud actions through Tolvek's own cloud-action client against the backend program as
// scripts/run starts it, with the fake AI provider standing in for the configured one: a question
// detection over the session's transcript, then the live answer to its question, streamed to the
// client and kept as the answer Tolvek shows.
#include <boost/json.hpp>

#include <fstream>
#include <mutex>

#include "app/startup/voice_hooks.hpp"
#include "autopilot/results/stored_results.hpp"
#include "base/utc_time.hpp"
#include "local_platform/local_platform_fixture.hpp"
#include "records/transcript.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::local_platform::test {
namespace {

namespace paths = tolvek::test::provider_paths;
using tolvek::test::ProviderAnswer;
using tolvek::test::WireStyle;

// The test expects this value in the provider's Authorization header and nowhere in the printed
// output. It must stay distinctive enough that a plain substring search cannot match by accident.
constexpr const char* kKey = "gsk-voice-program-4c2a";
// Holds a single question, so index 0 is the one valid index for the answer request further down,
// and its text must match the third entry of kTurns for the prompt check to make sense.
const std::string kDecision =
    R"({"decision":"answer","questions":[{"noteTitle":"Notice period","question":"What is your notice period?"}]})";
// Compact JSON, because both the streamed text and the kept result are compared with it character
// by character.
const std::string kAnswer = R"({"answer":"My notice period is one month."})";

struct Spoken {
  records::TurnSource source;
  const char* text;
};
// A turn's sequence number is its position here, counted from 1. The requests below ask for the
// range after 1 through 3, so a turn added in front would move the question out of that range.
const Spoken kTurns[] = {{records::TurnSource::system, "Thanks for joining us today."},
                         {records::TurnSource::microphone, "Happy to be here."},
                         {records::TurnSource::system, "What is your notice period?"}};

// The session's transcript as the Listen session writes it, and the same turns as the window a
// voice request carries.
bj::array write_transcript(const std::filesystem::path& data_dir, const base::Uuid& owner, const base::Uuid& session) {
  const auto path = voice::transcript_file_path(data_dir, owner, session);
  // An output stream does not create missing directories, so the folder has to exist before the
  // file is opened.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  records::TranscriptHeader header;
  header.session_id = session;
  header.owner = owner;
  header.started_at = base::UtcTime{1'800'000'000, 0};
  // The header takes the first line, and each turn follows as one JSON value on its own line.
  out << records::transcript_header_to_json(header) << "\n";
  bj::array window;
  std::uint64_t seq = 0;
  for (const Spoken& spoken : kTurns) {
    ++seq;
    // The times follow from the sequence number and never overlap: turn 1 runs from 2000 to 3500
    // ms, turn 2 from 4000 to 5500 ms.
    records::SpokenTurn turn{*base::new_uuid_v4(), seq, spoken.source, seq * 2000, seq * 2000 + 1500, spoken.text};
    out << records::spoken_turn_to_json(turn) << "\n";
    // The id, number and times are taken from the turn just written, so the window and the file
    // describe the same turns. A fresh id here would make them disagree.
    window.push_back(bj::object{{"event_id", base::to_string(turn.id)},
                                {"seq", seq},
                                {"source", spoken.source == records::TurnSource::system ? "system" : "microphone"},
                                {"start_ms", turn.start_ms},
                                {"end_ms", turn.end_ms},
                                {"text", spoken.text}});
  }
  // The stream is closed when the function returns, so the caller finds the whole transcript on
  // disk.
  return window;
}

using LocalPlatformVoice = LocalPlatformTest;

TEST_F(LocalPlatformVoice, ALiveAnswerThroughTolveksCloudActionClient) {
  tolvek::test::FakeProvider provider;
  ProviderAnswer detection;
  detection.model = "qwen/qwen3.6-27b";
  detection.pieces = {kDecision};
  ProviderAnswer answer = detection;
  // The cut after 20 characters falls inside the sentence: the first piece is {"answer":"My notice
  // and the second carries the rest, so the client has to join two deltas to get the answer.
  answer.pieces = {kAnswer.substr(0, 20), kAnswer.substr(20)};
  // Both replies wait on the same path, so their order has to match the order of the two actions:
  // the detection first, then the answer.
  provider.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, detection));
  provider.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer));
  // The provider is created before this call because its base URL is handed to the backend as the
  // origin for AI requests.
  start_backend({{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                 {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
                 {"TOLVEK_LOCAL_AI_API_KEY", kKey},
                 {"TOLVEK_LOCAL_AI_ORIGIN", provider.base_url()}});
  start_app();
  // As the program does at start-up: a voice action's start builds its window from the transcript.
  const app::VoiceHooksAttachment voice_hooks(*app_);
  // The result is the user's id as text. The check for an empty one comes before the id is parsed
  // and dereferenced.
  const std::string user = sign_in("voice@example.test");
  ASSERT_FALSE(user.empty());
  const base::Uuid owner = *base::parse_uuid(user);
  const base::Uuid session = *base::new_uuid_v4();
  const bj::array turns = write_transcript(*app_->app_data_dir(), owner, session);

  // The detection of the question in turns 2 and 3.
  const std::string detection_id = base::to_string(*base::new_uuid_v4());
  // The first sequence number is exclusive and the second inclusive. Turn 1 is still in the
  // transcript, so it can serve as context for the two new turns.
  bj::object detect{{"local_content", bj::object{{"transcript", turns}, {"detection", nullptr}, {"compression", nullptr}}},
                    {"audio", bj::object{{"after_seq", 1}, {"through_seq", 3}, {"context", R"({"mode":"interview"})"},
                                         {"question", nullptr}}},
                    {"id", detection_id},
                    {"kind", "question_detection"},
                    {"session_id", base::to_string(session)},
                    {"text", nullptr}};
  auto detected = start_cloud_action(user, detect);
  ASSERT_TRUE(detected.ok) << detected.json;
  auto detected_snapshot = records::action_snapshot_parse(detected.json);
  ASSERT_TRUE(detected_snapshot) << detected.json;
  // The snapshot must be completed before its result is dereferenced on the next line.
  ASSERT_EQ(detected_snapshot->status, records::ActionStatus::completed) << detected.json;
  auto decision = autopilot::decode_ai_result(*detected_snapshot->result);
  ASSERT_TRUE(decision) << decision.error();
  const auto* now = std::get_if<autopilot::AnswerNow>(&*decision);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->questions.size(), 1u);

  // The answer to it, its text streamed to the client while it comes.
  const base::Uuid answer_id = *base::new_uuid_v4();
  const std::string context =
      R"({"mode":"interview","output_language":"en","response_length":"balanced","custom_instructions":"",)"
      R"("job_context":"","materials":[],"previous_suggestions":[]})";
  // The detection comes back in two places: the local content carries its id with its result, and
  // the audio part names the same id with the index of the question to answer.
  bj::object answer_request{
      {"local_content",
       bj::object{{"transcript", turns},
                  {"detection", bj::object{{"action_id", detection_id}, {"result", *detected_snapshot->result}}},
                  {"compression", nullptr}}},
      {"audio", bj::object{{"after_seq", 1},
                           {"through_seq", 3},
                           {"context", context},
                           {"question", bj::object{{"action_id", detection_id}, {"index", 0}}}}},
      {"id", base::to_string(answer_id)},
      {"kind", "live_answer"},
      {"session_id", base::to_string(session)},
      {"text", nullptr}};
  auto parsed = json::from_value<records::ActionRequest>(answer_request);
  ASSERT_TRUE(parsed) << parsed.error();
  // The sink is called for work spawned on the app's worker executor, while the string belongs to
  // the test's thread, so both sides take this lock.
  std::mutex streamed_mutex;
  std::string streamed;
  auto sink = [&](const cloud_actions::ActionProgress& progress) {
    if (const auto* delta = std::get_if<records::ActionDelta>(&progress)) {
      std::lock_guard lock(streamed_mutex);
      // A reset discards what was shown so far, and the delta's own text then starts the new
      // content.
      if (delta->reset) streamed.clear();
      streamed += delta->text;
    }
    return true;
  };
  auto started = runtime::spawn_on(app_->workers().executor(),
                                   cloud_actions::start_cloud_action(*app_, owner, std::move(*parsed), sink))
                     .blocking_join();
  ASSERT_TRUE(started) << started.error();
  // A call that went through can still hold a start error, so that alternative is ruled out before
  // std::get, which would throw on it. The code is read only when the assertion fails, when the
  // pointer is not null.
  const auto* failed = std::get_if<records::ActionStartError>(&*started);
  ASSERT_EQ(failed, nullptr) << failed->code;
  const records::ActionSnapshot snapshot = std::get<records::ActionSnapshot>(*started);
  ASSERT_EQ(snapshot.status, records::ActionStatus::completed) << snapshot.error_code.value_or("");
  EXPECT_EQ(snapshot.result, kAnswer);
  {
    std::lock_guard lock(streamed_mutex);
    EXPECT_EQ(streamed, kAnswer);
  }
  // Reads the answer's text back out of the kept JSON and pairs it with the detected question,
  // which gives one task.
  auto shown = autopilot::read_action_source(snapshot, now->questions[0]);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ(shown->tasks.size(), 1u);
  EXPECT_EQ(shown->tasks[0].question, "What is your notice period?");
  EXPECT_EQ(shown->tasks[0].answer, "My notice period is one month.");
  EXPECT_EQ(shown->analysis_source.model, "qwen/qwen3.6-27b");

  // The provider was asked the question with the turns before it, under the key that nothing prints.
  const auto sent = provider.requests_to(paths::groq_chat);
  // Exactly one provider request per action, so index 1 below is the live answer's.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_NE(sent[1].body.find("QUESTION: What is your notice period?"), std::string::npos);
  EXPECT_NE(sent[1].body.find("Thanks for joining us today."), std::string::npos);
  EXPECT_EQ(everything_printed().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tolvek::local_platform::test
