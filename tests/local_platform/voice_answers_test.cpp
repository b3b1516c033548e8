// Listen's cloud actions on the local backend in-process: the fake platform's action routes over TLS
// with the backend's cloud answers behind them and the fake AI provider standing in for the
// configured one. A question detection and the live answer to its question (the prompts the provider
// got, the stream, the kept results as Tolvek reads them), the replies kept or refused, the requests
// refused before the provider is asked, a compression read back with its own mark, and no provider.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include "autopilot/results/stored_results.hpp"
#include "base/fs.hpp"
#include "http/program_clients.hpp"
#include "local_platform/cloud_answers.hpp"
#include "local_platform/console.hpp"
#include "providers/provider_hosts.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
namespace paths = tolvek::test::provider_paths;
using tolvek::test::FakePlatform;
using tolvek::test::ProviderAnswer;
using tolvek::test::WireStyle;

constexpr const char* kKey = "gsk-voice-secret-91b4e2";
// Fixed ids let requests refer to one another. The earlier compression's id also serves as the
// wrong detection id in one refusal case.
constexpr const char* kOwner = "0b8e2f6a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kSession = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kDetection = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
constexpr const char* kAnswer = "7a2b3c4d-5e6f-4a7b-9c8d-0e1f2a3b4c5d";
constexpr const char* kCompression = "8b3c4d5e-6f7a-4b8c-ad9e-1f2a3b4c5d6e";
constexpr const char* kEarlierCompression = "9c4d5e6f-7a8b-4c9d-be0f-2a3b4c5d6e7f";

bj::object turn(std::uint64_t seq, const char* source, const char* text) {
  // Using the last digit keeps the id at a fixed length. Ids are distinct for up to ten
  // consecutive turns; turn 11 would get the id of turn 1.
  return bj::object{{"event_id", "00000000-0000-4000-8000-00000000000" + std::to_string(seq % 10)},
                    {"seq", seq},
                    {"source", source},
                    {"start_ms", seq * 1000},
                    {"end_ms", seq * 1000 + 900},
                    {"text", text}};
}

// Five turns: two already classified, then a question asked over two turns and a later remark.
bj::array transcript() {
  // With the range used throughout, after 2 through 4, turns 1 and 2 are context, turns 3 and 4
  // are new, and turn 5 lies past the end. The prompt checks look for these texts, so changing one
  // means changing them too.
  return bj::array{turn(1, "system", "Welcome, thanks for coming in today."),
                   turn(2, "microphone", "Thank you for having me."),
                   turn(3, "system", "Let us start with geography."),
                   turn(4, "system", "What is the capital of France?"),
                   turn(5, "system", "Take your time.")};
}

// A part that is not given is sent as an explicit null, so the three members are present in
// whatever this builds.
bj::object window(bj::array turns, bj::value detection = nullptr, bj::value compression = nullptr) {
  return bj::object{{"transcript", std::move(turns)}, {"detection", std::move(detection)},
                    {"compression", std::move(compression)}};
}

// The flag is left out rather than sent as false, and the reply test below tells a final request
// by the member's presence. A live answer overwrites the null question afterwards.
bj::object audio(std::uint64_t after, std::uint64_t through, std::string context, bool final = false) {
  bj::object out{{"after_seq", after}, {"through_seq", through}, {"context", std::move(context)}, {"question", nullptr}};
  if (final) out["final"] = true;
  return out;
}

// A null argument leaves the member out altogether instead of sending null. That is how the tests
// make a request with no audio or no window.
bj::object request(const char* id, const char* kind, bj::value audio_input, bj::value local_content) {
  bj::object out{{"id", id}, {"kind", kind}, {"session_id", kSession}, {"text", nullptr}};
  if (!audio_input.is_null()) out["audio"] = std::move(audio_input);
  if (!local_content.is_null()) out["local_content"] = std::move(local_content);
  return out;
}

const std::string kDetectionContext = R"({"mode":"interview"})";
// The values here are looked for in the prompts later: the instruction sentence, the concise
// length, English for "en", and the earlier answer "In Lyon."
const std::string kAnswerContext =
    R"({"mode":"interview","output_language":"en","response_length":"concise","custom_instructions":"Keep it to one sentence.",)"
    R"("job_context":"","materials":[],"previous_suggestions":[{"question":"Where do you live?","answer":"In Lyon."}]})";
// Written without spaces, because it is compared as exact text with the form in which a decision
// is kept.
const std::string kDecision =
    R"({"decision":"answer","questions":[{"noteTitle":"Capital of France","question":"What is the capital of France?"}]})";

bj::object live_answer_request(const char* id, const std::string& decision, std::uint64_t index = 0,
                               const char* detection_id = kDetection) {
  // The question names kDetection whatever the caller passes, while detection_id goes only into
  // the window. Passing another id therefore gives a window whose result belongs to a different
  // action. The decision has one question, so index 0 is valid and index 1 is past the end.
  bj::object input = audio(2, 4, kAnswerContext);
  input["question"] = bj::object{{"action_id", kDetection}, {"index", index}};
  // This summary covers turn 1 alone, so turn 2 onwards still has to come from the transcript.
  const bj::object earlier{{"action_id", kEarlierCompression},
                           {"result", R"({"summary":"The candidate arrived for a sales interview.","through_seq":1})"}};
  return request(id, "live_answer", std::move(input),
                 window(transcript(), bj::object{{"action_id", detection_id}, {"result", decision}}, earlier));
}

struct Event {
  std::string name;
  bj::value data;
};

// The response's content type decides whether the events or the body get filled. If the call
// itself fails, the status is -1 and content_type holds the error's message, which a failed check
// on the status does not print.
struct Started {
  int status = 0;
  std::string content_type;
  std::vector<Event> events;  // a streamed start
  bj::value body;             // a start answered at once with the snapshot
};

// Runs the fake platform, the cloud answers and their runtime in one process. A test calls
// start(), sets the model's reply, sends an action and then looks at the stream, the kept action,
// the prompts and the log. The provider and the console live as long as the fixture, so request
// numbers and log text carry on over a restart.
class VoiceAnswers : public testing::Test {
 protected:
  VoiceAnswers() : dir_("voice-answers"), console_(std::make_unique<Console>(dir_ / "local-platform.log")) {}
  ~VoiceAnswers() override {
    // Everything that could still call a provider is stopped before the host overrides are taken
    // back.
    stop();
    providers::reset_provider_hosts_for_testing();
  }

  // As the backend stops: no new answer, the runtime of those being made, the server, the answers.
  void stop() {
    // The platform's answerer holds a plain pointer to the answers, so the platform has to go
    // before they do. Before the first start the pointers are null and this does nothing.
    if (answers_) answers_->close();
    runtime_.reset();
    platform_.reset();
    answers_.reset();
  }

  // What the backend's console wrote so far.
  std::string log_text() const {
    // A log that cannot be read counts as empty text.
    return base::read_text_file(base::posix_file_system(), dir_ / "local-platform.log").value_or(std::string());
  }

  void start(bool with_provider = true) {
    // Stopping first lets a test call this repeatedly. Each call gives a platform with no kept
    // actions, which the case tables need because they reuse their ids.
    stop();
    platform_ = std::make_unique<FakePlatform>();
    runtime_ = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{2, 1});
    // Left empty, this is the state of a backend for which no provider was configured.
    std::optional<AiProviderConfig> config;
    if (with_provider) {
      config.emplace();
      config->provider = records::AiProvider::groq;
      config->model = "qwen/qwen3.6-27b";
      config->api_key = kKey;
      config->origin = provider_.base_url();
    }
    answers_ = std::make_unique<CloudAnswers>(*platform_, *runtime_, config, *console_);
    // The callback takes the raw pointer instead of the fixture's member, so it stays tied to the
    // answers made for this platform.
    CloudAnswers* answers = answers_.get();
    platform_->set_action_answerer(
        [answers](const tolvek::test::RecordedRequest& r, const std::string& id) { return answers->answer(r, id); });
    // A new platform means a new session, so the token is replaced on each start. Requests read it
    // when they are sent, which lets a test act as another account by swapping it.
    token_ = platform_->open_session({kOwner, "voice@example.test"}).access_token;
  }

  // The model's reply to the next provider request, as streamed pieces.
  void reply(std::vector<std::string> pieces) {
    ProviderAnswer answer;
    answer.model = "qwen/qwen3.6-27b";
    answer.pieces = std::move(pieces);
    provider_.answer(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer));
  }

  // Sends one action and blocks until the whole response has been read. The client side has its
  // own runtime, apart from the one on which the backend makes its answers.
  Started start_action(const bj::object& body) {
    runtime::Runtime rt(runtime::RuntimeOptions{1, 1});
    // The platform serves TLS with its own certificate, so the client is given that CA file.
    http::Client client = http::build_platform_client(rt.worker_executor(), platform_->ca_file());
    http::Request r;
    r.method = "POST";
    r.url = platform_->supabase_url() + "functions/v1/platform/v1/ai/actions";
    r.body = bj::serialize(body);
    r.headers = {{"Content-Type", "application/json"}, {"X-Tolvek-API-Version", "1"},
                 {"X-Tolvek-Platform", "linux"},       {"x-region", "eu"},
                 {"X-Tolvek-App-Version", "0.1.0"},    {"apikey", FakePlatform::kPublishableKey},
                 {"Authorization", "Bearer " + token_}};
    // The client and the request come in as parameters, not captures. A coroutine copies its
    // parameters into its frame, whereas captures would live only as long as the lambda object.
    auto run = [](http::Client client, http::Request request) -> boost::asio::awaitable<Started> {
      auto sent = co_await client.send(std::move(request));
      if (!sent) co_return Started{-1, sent.error().message, {}, nullptr};
      Started out;
      out.status = sent->status();
      out.content_type = sent->head().header("Content-Type").value_or("");
      // Waits for the end of the stream, so the events are complete and in order but say nothing
      // about when each one came.
      const std::string text = (co_await sent->read_all()).value_or("");
      // An action settled at once is answered with a plain JSON snapshot. Parsing with an error
      // code turns a malformed body into null instead of an exception.
      if (out.content_type != "text/event-stream") {
        boost::system::error_code ec;
        out.body = bj::parse(text, ec);
        co_return out;
      }
      // Splits the stream into blocks at blank lines. For "event: delta" followed by its data
      // line, the line break is at position 12, so the name is the 5 characters from position 7
      // and the JSON starts at 19, after the 7 characters of the data prefix.
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\n\n", at);
        // The last block may lack its blank line. It then runs to the end of the text, and the
        // next position lies past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string block = text.substr(at, end - at);
        at = end + 2;
        const std::size_t data = block.find("\ndata: ");
        // Blocks without both a name and data are passed over.
        if (!block.starts_with("event: ") || data == std::string::npos) continue;
        out.events.push_back({block.substr(7, data - 7), bj::parse(block.substr(data + 7))});
      }
      co_return out;
    };
    auto done = runtime::block_on(rt, run(client, std::move(r)));
    return done ? *done : Started{-1, done.error(), {}, nullptr};
  }

  // The action as the platform keeps it once it has settled.
  bj::object settled(const std::string& id) {
    // An unknown id gives an empty object. Reading it with at() then throws, while operator[]
    // yields a null that fails the comparison.
    auto snapshot = platform_->action_snapshot(id);
    return snapshot ? *snapshot : bj::object{};
  }

  // The system and user messages of the provider request number `n`.
  std::pair<std::string, std::string> prompts(std::size_t n) {
    // Numbers start at 0 and count from the creation of the fixture, because start() keeps the
    // same provider. A request that was not made gives two empty strings.
    const auto sent = provider_.requests_to(paths::groq_chat);
    if (sent.size() <= n) return {};
    const bj::value body = bj::parse(sent[n].body);
    const bj::array& messages = body.at("messages").as_array();
    // The user message is a list of parts; its text is the first.
    return {std::string(messages.at(0).at("content").as_string()),
            std::string(messages.at(1).at("content").at(0).at("text").as_string())};
  }

  // The order of these members matters: the console's log file lies in the directory, so the
  // directory is built first and removed last.
  tolvek::test::TempDir dir_;
  std::unique_ptr<Console> console_;
  tolvek::test::FakeProvider provider_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<FakePlatform> platform_;
  std::unique_ptr<CloudAnswers> answers_;
  std::string token_;
};

TEST_F(VoiceAnswers, ADetectionAndTheAnswerToItsQuestionGoThroughTheProvider) {
  start();
  // The model fences its decision: the stream shows what came, the kept result is the compact
  // decision, and a reset delta brings the stream in line with it.
  reply({"```json\n{\"decision\": \"answer\", ", "\"questions\": [{\"noteTitle\": \"Capital of France\", ",
         "\"question\": \"What is the capital of France?\"}]}\n```"});
  Started detection = start_action(
      request(kDetection, "question_detection", audio(2, 4, kDetectionContext), window(transcript())));
  ASSERT_EQ(detection.status, 200);
  // With at least four events, the second and the second to last are different ones, so the
  // opening reset cannot pass for the closing delta.
  ASSERT_GE(detection.events.size(), 4u);
  EXPECT_EQ(detection.events.front().name, "action");
  EXPECT_EQ(detection.events[1].data, (bj::object{{"text", ""}, {"reset", true}}));
  const Event& last_delta = detection.events[detection.events.size() - 2];
  EXPECT_EQ(last_delta.name, "delta");
  EXPECT_EQ(last_delta.data, (bj::object{{"text", kDecision}, {"reset", true}}));
  EXPECT_EQ(detection.events.back().name, "completed");
  bj::object kept = settled(kDetection);
  EXPECT_EQ(kept["status"], "completed");
  EXPECT_EQ(kept["result"], bj::value(kDecision));
  EXPECT_EQ(kept["source"], (bj::object{{"provider", "groq"}, {"model", "qwen/qwen3.6-27b"}}));
  // The kept text has to decode with Tolvek's own reader, not just match the expected string.
  auto decision = autopilot::decode_ai_result(std::string(kept["result"].as_string()));
  ASSERT_TRUE(decision) << decision.error();
  ASSERT_TRUE(std::holds_alternative<autopilot::AnswerNow>(*decision));

  // The detection saw the mode, the classified turns as context and the range's turns as new.
  auto [system, user] = prompts(0);
  EXPECT_NE(system.find("job interview"), std::string::npos) << system;
  // The request carries no final flag, so the model is not told that deferring is ruled out.
  EXPECT_EQ(system.find("\"defer\" is not allowed"), std::string::npos);
  // The two headings serve as borders: a context turn must lie between them, and the question
  // after the second.
  const std::size_t earlier = user.find("EARLIER TURNS"), fresh = user.find("NEW TURNS");
  ASSERT_NE(earlier, std::string::npos);
  ASSERT_NE(fresh, std::string::npos);
  // The microphone's turn appears with the speaker "user", which is how the prompt tells the
  // candidate's words from the other side's.
  const std::size_t welcome = user.find("Welcome, thanks"), mine = user.find("\"speaker\":\"user\",\"text\":\"Thank you");
  EXPECT_TRUE(welcome > earlier && welcome < fresh) << user;
  EXPECT_TRUE(mine > earlier && mine < fresh) << user;
  EXPECT_GT(user.find("What is the capital of France?"), fresh);
  EXPECT_EQ(user.find("Take your time."), std::string::npos) << "a turn past the range";
  EXPECT_EQ(provider_.requests_to(paths::groq_chat)[0].header("Authorization"), std::string("Bearer ") + kKey);

  // The answer to its first question, streamed as the JSON Tolvek reads the answer out of: kept as
  // it came, so no reset follows.
  const std::string answer_json = R"({"answer":"Paris is the capital of France."})";
  // Cut after 14 characters, so the first piece ends in the middle of "Paris".
  reply({answer_json.substr(0, 14), answer_json.substr(14)});
  Started answer = start_action(live_answer_request(kAnswer, kDecision));
  ASSERT_EQ(answer.status, 200);
  // The deltas are simply joined without clearing on a reset. That gives the right text only
  // because the single reset is the empty opening one, which the count below confirms.
  std::string streamed;
  int resets = 0;
  for (const Event& e : answer.events) {
    if (e.name != "delta") continue;
    resets += e.data.at("reset").as_bool() ? 1 : 0;
    streamed += e.data.at("text").as_string();
  }
  EXPECT_EQ(streamed, answer_json);
  EXPECT_EQ(resets, 1) << "only the stream's opening reset";
  EXPECT_EQ(answer.events.back().name, "completed");
  kept = settled(kAnswer);
  EXPECT_EQ(kept["result"], bj::value(answer_json));
  auto snapshot = records::action_snapshot_from_value(kept);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // The reader is given the title and question from the decision and takes the answer out of the
  // kept JSON.
  auto read = autopilot::read_action_source(*snapshot, {"Capital of France", "What is the capital of France?"});
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->tasks.size(), 1u);
  EXPECT_EQ(read->tasks[0].answer, "Paris is the capital of France.");

  // The answer's prompts: the question, the project's instructions and length, the earlier answers,
  // the summary of what came before and the recent transcript.
  std::tie(system, user) = prompts(1);
  EXPECT_NE(system.find("Keep it to one sentence."), std::string::npos) << system;
  EXPECT_NE(system.find("RESPONSE LENGTH: concise"), std::string::npos);
  EXPECT_NE(system.find("English"), std::string::npos);
  // The question must open the user message, not merely occur in it, since the transcript further
  // down contains the same words.
  EXPECT_TRUE(user.starts_with("QUESTION: What is the capital of France?")) << user;
  EXPECT_NE(user.find("In Lyon."), std::string::npos);
  EXPECT_NE(user.find("The candidate arrived for a sales interview."), std::string::npos);
  EXPECT_NE(user.find("Let us start with geography."), std::string::npos);
  EXPECT_EQ(user.find("Take your time."), std::string::npos) << "a turn past the range";

  // An answer whose window lacks the detection's result is answered from the result kept here, for
  // the account that asked for the detection only.
  const char* again = "1d5e6f7a-8b9c-4dae-8f1a-3b4c5d6e7f8a";
  bj::object without = live_answer_request(again, kDecision);
  // With the result gone from the window, the request still names the detection's id, so the
  // backend can look up the action kept above.
  without["local_content"].as_object()["detection"] = nullptr;
  const std::string other = platform_->open_session({"7c6d5e4f-3a2b-4c1d-9e8f-7a6b5c4d3e2f", "other@example.test"}).access_token;
  const std::string own_token = token_;
  // Requests take their token from the fixture, so the other account's is put in for one call and
  // the owner's restored straight after.
  token_ = other;
  Started foreign = start_action(without);
  token_ = own_token;
  // The refusal comes as a snapshot in the body, not as a stream, and the unchanged count of 2
  // shows that the model was not asked.
  EXPECT_EQ(foreign.body.at("error_code"), "INVALID_BODY") << bj::serialize(foreign.body);
  EXPECT_EQ(provider_.count(paths::groq_chat), 2u);
  // The refused request already used the first id, so the second attempt takes a new one.
  without["id"] = "2e6f7a8b-9cad-4ebf-9a2b-4c5d6e7f8a9b";
  Started own = start_action(without);
  EXPECT_EQ(own.events.back().name, "completed");
  // Checked as a precondition, because the prompts of a request that was not made would be empty.
  ASSERT_EQ(provider_.count(paths::groq_chat), 3u);
  EXPECT_TRUE(prompts(2).second.starts_with("QUESTION: What is the capital of France?"));

  // The key reached the provider and nothing else.
  EXPECT_EQ(log_text().find(kKey), std::string::npos);
}

TEST_F(VoiceAnswers, TheModelsRepliesAreKeptInTheirReadFormOrRefused) {
  start();
  struct Case {
    const char* what;
    bj::object request;
    std::vector<std::string> pieces;
    std::string kept;  // empty: refused with INVALID_AI_RESULT
  };
  const std::string final_defer = R"({"decision":"defer","questions":[]})";
  auto detection = [](bool final) {
    return request(kDetection, "question_detection", audio(2, 4, kDetectionContext, final), window(transcript()));
  };
  auto compression = [] {
    return request(kCompression, "context_compression", audio(2, 4, ""), window(transcript()));
  };
  // A decision is strict: extra members are dropped, but missing parts, unknown values and plain
  // words are refused. An answer is more lenient: plain words are wrapped as JSON, and a fence is
  // removed around a JSON answer but kept when the answer itself is code. JSON that is cut off or
  // lacks its text is refused for all three kinds.
  const Case cases[] = {
      {"a deferral", detection(false), {final_defer}, final_defer},
      {"a deferral of a final request", detection(true), {final_defer}, R"({"decision":"none","questions":[]})"},
      {"a decision with more members, spaced out", detection(false),
       {"{ \"decision\" : \"none\",\n \"questions\" : [ ], \"why\": \"small talk\" }"},
       R"({"decision":"none","questions":[]})"},
      {"an answer without questions", detection(false), {R"({"decision":"answer","questions":[]})"}, ""},
      {"a question without its title", detection(false),
       {R"({"decision":"answer","questions":[{"question":"What is the capital of France?"}]})"}, ""},
      {"an unknown decision", detection(false), {R"({"decision":"maybe","questions":[]})"}, ""},
      {"a decision in words", detection(false), {"There is a question about France."}, ""},
      {"a cut-off decision", detection(false), {R"({"decision":"answer","questions":[{"noteTi)"}, ""},
      {"an answer in plain words", live_answer_request(kAnswer, kDecision), {"Paris, ", "on the Seine."},
       R"({"answer":"Paris, on the Seine."})"},
      {"a fenced answer", live_answer_request(kAnswer, kDecision), {"```json\n{\"answer\": \"Paris.\"}\n```"},
       R"({"answer":"Paris."})"},
      {"an answer that is a block of code", live_answer_request(kAnswer, kDecision), {"```python\nprint(1)\n```"},
       R"({"answer":"```python\nprint(1)\n```"})"},
      {"a cut-off answer", live_answer_request(kAnswer, kDecision), {R"({"answer":"Par)"}, ""},
      {"a JSON answer without its answer", live_answer_request(kAnswer, kDecision), {R"({"reply":"Paris."})"}, ""},
      {"a blank answer", live_answer_request(kAnswer, kDecision), {R"({"answer":"  "})"}, ""},
      {"a cut-off summary", compression(), {R"({"summary":"They spoke about geogr)"}, ""},
      {"a foreign summary", compression(), {R"({"text":"They spoke about geography."})"}, ""},
      {"a summary in words", compression(), {"They spoke about geography."}, ""},
      {"an empty summary", compression(), {R"({"summary":""})"}, ""},
  };
  // Counts provider requests over the whole table, since a restart does not reset them. Each case
  // makes exactly one, so this is also the index of its own prompts.
  std::size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string(c.request.at("id").as_string());
    start();  // a fresh platform per case: the ids are reused
    reply(c.pieces);
    Started started = start_action(c.request);
    // A refused reply still has status 200: the stream is open before the model's reply can be
    // judged, so the failure comes as its last event.
    ASSERT_EQ(started.status, 200);
    ASSERT_FALSE(started.events.empty());
    // A final detection is told that it may not defer; only a final one.
    const bool final = c.request.at("kind") == "question_detection" && c.request.at("audio").as_object().contains("final");
    EXPECT_EQ(prompts(asked++).first.find("\"defer\" is not allowed") != std::string::npos, final);
    bj::object kept = settled(id);
    // The same outcome is checked twice, in the stream's last event and in the kept action, which
    // must carry no result when it failed.
    if (c.kept.empty()) {
      EXPECT_EQ(started.events.back().name, "error");
      EXPECT_EQ(kept["status"], "failed");
      EXPECT_EQ(kept["error_code"], "INVALID_AI_RESULT");
      EXPECT_TRUE(kept["result"].is_null());
    } else {
      EXPECT_EQ(started.events.back().name, "completed");
      EXPECT_EQ(kept["result"], bj::value(c.kept));
      // Whatever streamed, the last text the stream shows is the kept result.
      std::string shown;
      // Replays the deltas as a client would, dropping earlier text at each reset. For the plain
      // words, "Paris, " and "on the Seine." do not add up to the kept JSON, so a reset with that
      // JSON has to follow for the check to hold.
      for (const Event& e : started.events)
        if (e.name == "delta") shown = (e.data.at("reset").as_bool() ? "" : shown) + std::string(e.data.at("text").as_string());
      EXPECT_EQ(shown, c.kept);
    }
  }
}

TEST_F(VoiceAnswers, RequestsThatDoNotReadAreRefusedBeforeTheProviderIsAsked) {
  start();
  struct Case {
    const char* what;
    bj::object request;
    std::string code;
  };
  auto broken_window = [](bj::value local_content) {
    return request(kDetection, "question_detection", audio(2, 4, kDetectionContext), std::move(local_content));
  };
  // The null audio drops the member from the request, while the window stays intact.
  bj::object no_audio = request(kDetection, "question_detection", nullptr, window(transcript()));
  bj::object detection_in_words = live_answer_request(kAnswer, "There was a question.");
  bj::object context_not_json = request(kDetection, "question_detection", audio(2, 4, "mode: interview"), window(transcript()));
  bj::object unknown_mode = request(kDetection, "question_detection", audio(2, 4, R"({"mode":"karaoke"})"), window(transcript()));
  // Swapping the third and fourth entries gives the sequence 1, 2, 4, 3, 5.
  bj::array unordered = transcript();
  std::swap(unordered[2], unordered[3]);
  // A case here breaks one part of an otherwise readable request, so the refusal can be traced to
  // that part. The compression range after 5 through 9 fails because the window's one turn has
  // number 1.
  const Case cases[] = {
      {"no audio", no_audio, "INVALID_BODY"},
      {"a window that is not an object", broken_window(bj::array{}), "INVALID_BODY"},
      {"a transcript that is not a list", broken_window(bj::object{{"transcript", "turns"}}), "INVALID_BODY"},
      {"a turn without its text", broken_window(window(bj::array{bj::object{{"seq", 1}, {"source", "system"}}})),
       "INVALID_BODY"},
      {"turns out of order", broken_window(window(unordered)), "INVALID_BODY"},
      {"a context that is not JSON", context_not_json, "INVALID_BODY"},
      {"an unknown mode", unknown_mode, "INVALID_BODY"},
      {"an answer whose detection result is of another action",
       live_answer_request(kAnswer, kDecision, 0, kEarlierCompression), "INVALID_BODY"},
      {"an answer to a question the detection does not have", live_answer_request(kAnswer, kDecision, 1),
       "INVALID_BODY"},
      {"an answer whose detection result does not read", detection_in_words, "INVALID_BODY"},
      {"an answer without the detection", request(kAnswer, "live_answer", [] {
         // Names a detection that is neither in the window nor kept by the fresh platform, so its
         // question cannot be found in either place.
         bj::object input = audio(2, 4, kAnswerContext);
         input["question"] = bj::object{{"action_id", kDetection}, {"index", 0}};
         return input;
       }(), window(transcript())), "INVALID_BODY"},
      {"a compression of a range without turns",
       request(kCompression, "context_compression", audio(5, 9, ""), window(bj::array{turn(1, "system", "Hello.")})),
       "INVALID_BODY"},
      {"a compression without a window", request(kCompression, "context_compression", audio(2, 4, ""), nullptr),
       "INVALID_BODY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    Started started = start_action(c.request);
    // These come back as a failed snapshot in the body. The events stay empty, because the request
    // is refused before a stream begins.
    ASSERT_EQ(started.status, 200);
    EXPECT_EQ(started.body.at("status"), "failed") << bj::serialize(started.body);
    EXPECT_EQ(started.body.at("error_code"), bj::value(c.code));
    // The refusal is also kept under the request's id, so fetching the action later shows the same
    // code.
    EXPECT_EQ(settled(std::string(c.request.at("id").as_string())).at("error_code"), bj::value(c.code));
  }
  // The provider outlives the restarts, so this one count covers the whole table.
  EXPECT_EQ(provider_.count(paths::groq_chat), 0u);

  // A detection over a range in which nothing was said (here, a request without a window) finds no
  // question, and no provider is asked for that.
  start();
  // The missing window that fails a compression above is accepted here: with no turns to look at,
  // the detection completes with "none".
  Started nothing = start_action(request(kDetection, "question_detection", audio(2, 4, kDetectionContext), nullptr));
  EXPECT_EQ(nothing.body.at("status"), "completed");
  EXPECT_EQ(nothing.body.at("result"), R"({"decision":"none","questions":[]})");
  EXPECT_EQ(provider_.count(paths::groq_chat), 0u);
}

TEST_F(VoiceAnswers, ACompressionIsKeptWithTheRequestsOwnMarkAndReadsBack) {
  start();
  // The model claims 99, far past the range. The kept mark must be the request's own end, 4, or
  // later turns would count as summarised although nobody had read them.
  reply({R"({"summary": "An interview opened with a question on the capital of France.", "through_seq": 99})"});
  // The earlier summary reaches turn 2 and the range starts after 2, so together they cover turns
  // 1 to 4 without a gap or an overlap.
  bj::object body = request(kCompression, "context_compression", audio(2, 4, ""),
                            window(transcript(), nullptr,
                                   bj::object{{"action_id", kEarlierCompression},
                                              {"result", R"({"summary":"A welcome and thanks.","through_seq":2})"}}));
  Started started = start_action(body);
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(started.events.back().name, "completed");

  // Read back through the platform's own route, as Tolvek fetches a settled action.
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1});
  http::Client client = http::build_platform_client(rt.worker_executor(), platform_->ca_file());
  http::Request get;
  get.method = "GET";
  get.url = platform_->supabase_url() + "functions/v1/platform/v1/ai/actions/" + kCompression;
  get.headers = {{"X-Tolvek-API-Version", "1"}, {"X-Tolvek-Platform", "linux"},       {"x-region", "eu"},
                 {"X-Tolvek-App-Version", "0.1.0"}, {"apikey", FakePlatform::kPublishableKey},
                 {"Authorization", "Bearer " + token_}};
  auto fetch = [](http::Client client, http::Request request) -> boost::asio::awaitable<std::string> {
    auto sent = co_await client.send(std::move(request));
    // A failed call returns its message as the text. It then does not parse as a snapshot, and the
    // assertion prints it.
    if (!sent) co_return sent.error().message;
    co_return (co_await sent->read_all()).value_or("");
  };
  auto fetched = runtime::block_on(rt, fetch(client, std::move(get)));
  ASSERT_TRUE(fetched) << fetched.error();
  auto snapshot = records::action_snapshot_parse(*fetched);
  ASSERT_TRUE(snapshot) << *fetched;
  EXPECT_EQ(snapshot->status, records::ActionStatus::completed);
  ASSERT_TRUE(snapshot->result);
  // Compared as exact text: the spaces in the model's JSON are gone and 99 has become 4.
  EXPECT_EQ(*snapshot->result,
            R"({"summary":"An interview opened with a question on the capital of France.","through_seq":4})");

  // The model merged the earlier summary with the range's turns, and with nothing outside it.
  auto [system, user] = prompts(0);
  EXPECT_NE(system.find("summary"), std::string::npos);
  EXPECT_NE(user.find("A welcome and thanks."), std::string::npos) << user;
  EXPECT_NE(user.find("Let us start with geography."), std::string::npos);
  EXPECT_NE(user.find("What is the capital of France?"), std::string::npos);
  // Turn 2 is already covered by the earlier summary, so its words are not sent a second time;
  // turn 5 lies past the range.
  EXPECT_EQ(user.find("Thank you for having me."), std::string::npos);
  EXPECT_EQ(user.find("Take your time."), std::string::npos);
}

TEST_F(VoiceAnswers, AProviderFailureIsAProviderErrorAndTheKeyStaysOffTheConsole) {
  start();
  // The provider's own error message repeats the key, so the backend has to remove it from the
  // text before logging the rest.
  provider_.answer(paths::groq_chat,
                   tolvek::test::error_answer(401, std::string("Invalid API Key: ") + kKey + " was refused"));
  Started started = start_action(live_answer_request(kAnswer, kDecision));
  // The status stays 200 although the provider answered 401, since the failure is reported as an
  // event within the stream.
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(started.events.back().name, "error");
  EXPECT_EQ(settled(kAnswer).at("error_code"), "PROVIDER_ERROR");
  const std::string log = log_text();
  // The first two checks prove that the failure and the provider's message did reach the log, so
  // the missing key cannot be explained by an empty file.
  EXPECT_NE(log.find("PROVIDER_ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid API Key"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

TEST_F(VoiceAnswers, WithoutAProviderEveryListenActionSaysSo) {
  start(false);
  // One request of each kind. Their ids differ, so a single platform serves the three without a
  // restart.
  const bj::object requests[] = {
      request(kDetection, "question_detection", audio(2, 4, kDetectionContext), window(transcript())),
      live_answer_request(kAnswer, kDecision),
      request(kCompression, "context_compression", audio(2, 4, ""), window(transcript())),
  };
  for (const bj::object& body : requests) {
    Started started = start_action(body);
    EXPECT_EQ(started.body.at("status"), "failed") << bj::serialize(body);
    // The code differs from PROVIDER_ERROR, so a missing setup can be told from a provider that
    // failed.
    EXPECT_EQ(started.body.at("error_code"), "LOCAL_AI_PROVIDER_NOT_CONFIGURED") << bj::serialize(body);
  }
  EXPECT_EQ(provider_.count(paths::groq_chat), 0u);
  // The log names the variable to set, so whoever runs the backend can see what is missing.
  EXPECT_NE(log_text().find("TOLVEK_LOCAL_AI_PROVIDER"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::local_platform
