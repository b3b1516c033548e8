// The Listen demo end to end on the local backend program as scripts/run starts it, with the fake AI
// provider standing in for the configured one: the page's calls through the real dispatcher (the
// catalog, the preparation, the start with the scenario, the playing), the program's own Listen
// services and coordinator, and the backend transcribing the shipped recording and having the
// question detected and answered by the provider. The demo answers its scenario's question once.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/listen_services.hpp"
#include "app/startup/voice_hooks.hpp"
#include "local_platform/local_platform_fixture.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "support/fake_provider/transcription_form.hpp"
#include "voice/coordinator/voice_answer_events.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/demo/voice_demo_commands.hpp"
#include "voice/demo/voice_demo_store.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::local_platform::test {
namespace {

namespace paths = tolvek::test::provider_paths;
using namespace std::chrono_literals;
using tolvek::test::ProviderAnswer;
using tolvek::test::WireStyle;

constexpr const char* kKey = "gsk-demo-program-51e0";
constexpr const char* kModel = "qwen/qwen3.6-27b";
constexpr const char* kScenario = "en-introduction";
constexpr const char* kScenarioQuestion =
    "Could you briefly introduce yourself and tell me about your most recent role?";
// However the recording is heard and the question worded, the demo answers its scenario's question.
constexpr const char* kHeard = "could you introduce yourself and your last role";
constexpr const char* kDecision =
    R"({"decision":"answer","questions":[{"noteTitle":"Introduction","question":"Could you introduce yourself?"}]})";
constexpr const char* kAnswer = "I am a backend engineer; most recently I led the payments team.";

template <typename F>
bool waits_for(F condition, std::chrono::seconds limit = 120s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string text_of(const bj::value& v, std::string_view pointer) {
  std::error_code ec;
  const bj::value* found = v.find_pointer(pointer, ec);
  return found && found->is_string() ? std::string(found->as_string()) : std::string();
}

class LocalDemoRun : public LocalPlatformTest {
 protected:
  void SetUp() override {
    // The provider hears the backend's requests: the segments to transcribe, then a question
    // detection over the transcript and the answer to the question it found (told apart by the
    // answer prompt's question line).
    provider_.server().set_handler("POST", paths::groq_transcriptions, [](const tolvek::test::RecordedRequest& r) {
      return tolvek::test::transcription_answer(r, kHeard);
    });
    provider_.server().set_handler("POST", paths::groq_chat, [](const tolvek::test::RecordedRequest& r) {
      ProviderAnswer reply;
      reply.model = kModel;
      if (r.body.find("QUESTION: ") != std::string::npos) {
        const std::string answer = bj::serialize(bj::object{{"answer", kAnswer}});
        reply.pieces = {answer.substr(0, 16), answer.substr(16)};
      } else {
        reply.pieces = {kDecision};
      }
      return tolvek::test::stream_answer(WireStyle::chat_completions, reply);
    });
    ASSERT_NO_FATAL_FAILURE(start_backend({{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                                           {"TOLVEK_LOCAL_AI_MODEL", kModel},
                                           {"TOLVEK_LOCAL_AI_API_KEY", kKey},
                                           {"TOLVEK_LOCAL_AI_ORIGIN", provider_.base_url()}}));
    ASSERT_NO_FATAL_FAILURE(start_app());
    // As the program sets itself up: the voice hooks, the Listen and demo stores, the events.
    voice_hooks_.emplace(*app_);
    app_->manage(voice_store_);
    app_->manage(voice::new_demo_store([](const desktop::App&, std::string_view) {
      return Result<std::string>(std::string(R"({"mode":"interview","output_language":"en"})"));
    }));
    app_->observe_events([this](std::string_view event, const bj::value& payload) {
      std::lock_guard lock(mutex_);
      if (event == voice::kVoiceAnswerEvent) answers_.push_back(payload);
      if (event == voice::kVoiceStatusChangedEvent) phase_ = text_of(payload, "/phase");
    });
    // The program's Listen services, but for the speech detector's model, which a test finds in
    // the build rather than beside its program.
    auto services = std::make_shared<voice::ListenStartServices>(*app::listen_start_services());
    services->resolve_resource = [](std::string_view) -> Result<std::filesystem::path> {
      return std::filesystem::path(TOLVEK_TEST_VAD_MODEL);
    };
    auto entries = voice::voice_commands();
    for (auto& e : voice::listen_commands(services)) entries.push_back(std::move(e));
    for (auto& e : voice::voice_demo_commands()) entries.push_back(std::move(e));
    voice_table_.emplace(std::move(entries));
    owner_ = sign_in("demo-run@example.test");
    ASSERT_FALSE(owner_.empty());
  }
  void TearDown() override {
    if (voice_table_) (void)voice_call("voice_stop");
  }

  tolvek::test::CommandAnswer voice_call(const std::string& name, bj::object args = {}) {
    return tolvek::test::call_command(*voice_table_, *app_, name, bj::value(std::move(args)));
  }
  std::vector<bj::value> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::string phase() {
    std::lock_guard lock(mutex_);
    return phase_;
  }

  tolvek::test::FakeProvider provider_;
  std::optional<app::VoiceHooksAttachment> voice_hooks_;
  std::shared_ptr<voice::VoiceStore> voice_store_ = voice::new_voice_store();
  std::optional<desktop::CommandTable> voice_table_;
  std::string owner_;
  std::mutex mutex_;
  std::vector<bj::value> answers_;
  std::string phase_;
};

TEST_F(LocalDemoRun, APlayedScenarioIsTranscribedDetectedAndAnsweredOnce) {
  auto catalog = voice_call("voice_demo_catalog", {{"owner", owner_}});
  ASSERT_TRUE(catalog.ok) << catalog.json;
  ASSERT_EQ(bj::parse(catalog.json).at("can_start"), true);
  auto prepared = voice_call("voice_demo_prepare", {{"owner", owner_}, {"projectId", "local"}});
  ASSERT_TRUE(prepared.ok) << prepared.json;

  auto started = voice_call("voice_start", {{"projectId", "local"},
                                            {"sessionHistory", bj::array{}},
                                            {"owner", owner_},
                                            {"demoScenarioId", kScenario}});
  ASSERT_TRUE(started.ok) << started.json;
  const std::string session = text_of(bj::parse(started.json), "/sessionId");
  ASSERT_FALSE(session.empty()) << started.json;
  ASSERT_TRUE(waits_for([&] { return phase() == "listening"; })) << "phase " << phase();

  auto played = voice_call("voice_demo_play", {{"sessionId", session}});
  ASSERT_TRUE(played.ok) << played.json;
  ASSERT_TRUE(waits_for([&] { return !answers().empty(); })) << "phase " << phase() << "\n" << everything_printed();
  const bj::value answer = answers().at(0);
  EXPECT_EQ(text_of(answer, "/sessionId"), session);
  EXPECT_EQ(text_of(answer, "/demoScenarioId"), kScenario);
  EXPECT_EQ(text_of(answer, "/recognizedText"), kScenarioQuestion);
  EXPECT_NE(bj::serialize(answer.at("batch")).find(kAnswer), std::string::npos) << answer;

  // The backend had the provider transcribe what the session heard of the recording (16 kHz mono
  // WAV), then detect the question and answer it, always under the backend's own key.
  const auto transcribed = provider_.requests_to(paths::groq_transcriptions);
  ASSERT_FALSE(transcribed.empty());
  for (const auto& request : transcribed) {
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kKey);
    auto form = tolvek::test::read_form(request);
    ASSERT_TRUE(form);
    const std::string wav = form->at("file").value;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    const auto rate = static_cast<std::uint8_t>(wav[24]) | static_cast<std::uint8_t>(wav[25]) << 8 |
                      static_cast<std::uint8_t>(wav[26]) << 16 | static_cast<std::uint8_t>(wav[27]) << 24;
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(static_cast<int>(wav[22]), 1) << "channels";
  }
  const auto chats = provider_.requests_to(paths::groq_chat);
  ASSERT_GE(chats.size(), 2u);
  EXPECT_EQ(chats.front().body.find("QUESTION: "), std::string::npos) << "the first request is not a detection";
  std::size_t asked = 0;
  for (const auto& chat : chats) {
    EXPECT_EQ(chat.header("Authorization"), std::string("Bearer ") + kKey);
    if (chat.body.find("QUESTION: ") == std::string::npos) continue;
    ++asked;
    // The platform answers the question its detection found; the workspace shows the scenario's.
    EXPECT_NE(chat.body.find("QUESTION: Could you introduce yourself?"), std::string::npos)
        << chat.body.substr(chat.body.find("QUESTION: "), 300);
  }
  EXPECT_EQ(asked, 1u) << "the question was answered more than once";

  // A demo answers one question, and its Listen session ends by itself.
  ASSERT_TRUE(waits_for([&] { return phase() == "idle"; })) << "phase " << phase();
  EXPECT_EQ(answers().size(), 1u);
  EXPECT_EQ(everything_printed().find(kKey), std::string::npos) << "the backend printed its provider key";
}

}  // namespace
}  // namespace tolvek::local_platform::test
