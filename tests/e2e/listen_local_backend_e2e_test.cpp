// Listen against the local development backend as scripts/run runs it: the real program and the real
// tolvek-local-platform program, which answers with the (fake) AI provider, slowly. The program quits
// while an answer streams and the backend is stopped with it, as scripts/run stops it; both start
// again, and the answer is filed. A later answer stopped with Escape while it streams is filed at the
// next Listen start too.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <thread>

#include "base/app_paths.hpp"
#include "e2e/capture_world.hpp"
#include "e2e/status_asserts.hpp"
#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/local_backend.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "support/fake_provider/transcription_form.hpp"
#include "support/sound_server.hpp"

namespace tolvek::test::e2e {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
namespace paths = tolvek::test::provider_paths;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;

struct Question {
  const char* spoken;
  const char* title;
  const char* answer;
};
constexpr Question kFirst{"What is the capital of France?", "Capital of France", "The capital of France is Paris."};
constexpr Question kSecond{"What is the capital of Italy?", "Capital of Italy", "The capital of Italy is Rome."};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the stored sessions (sessions.json and its journal in the data folder) hold the text.
bool stored_sessions_hold(const std::string& text) {
  auto dir = base::app_data_dir();
  if (!dir) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec))
    if (entry.path().filename().string().rfind("sessions", 0) == 0 && file_text(entry.path()).find(text) != std::string::npos)
      return true;
  return false;
}

// The fake provider as the backend's AI: the speech it is given is transcribed as the question being
// played, a detection finds that question once, and a live answer streams its answer in pieces.
class SlowProvider {
 public:
  SlowProvider() {
    provider_.server().set_handler("POST", paths::groq_transcriptions, [this](const RecordedRequest& r) {
      std::lock_guard lock(mutex_);
      return transcription_answer(r, spoken_);
    });
    provider_.server().set_handler("POST", paths::groq_chat, [this](const RecordedRequest& r) { return chat(r); });
  }
  std::string base_url() const { return provider_.base_url(); }
  void speak(const Question& question) {
    std::lock_guard lock(mutex_);
    spoken_ = question.spoken;
  }
  void set_gap(std::chrono::milliseconds gap) {
    std::lock_guard lock(mutex_);
    gap_ = gap;
  }
  // How many live answers to the question the provider was asked for.
  std::size_t answers_asked(const Question& question) const {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(question.spoken);
    return found == answers_.end() ? 0 : found->second;
  }

 private:
  ScriptedAnswer chat(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    ProviderAnswer reply;
    reply.model = "qwen/qwen3.6-27b";
    const Question* named = nullptr;
    // The later question wins: an answer's request may carry the earlier one as context.
    for (const Question* q : {&kFirst, &kSecond})
      if (r.body.find(q->spoken) != std::string::npos) named = q;
    if (r.body.find("You help the user answer a question") != std::string::npos && named) {
      ++answers_[named->spoken];
      const std::string text = named->answer;
      for (std::size_t at = 0; at < text.size(); at += 4) reply.pieces.push_back(text.substr(at, 4));
      return stream_answer(WireStyle::chat_completions, reply, gap_);
    }
    if (r.body.find("decide whether the user should be given an answer now") != std::string::npos && named &&
        !decided_.contains(named->spoken)) {
      decided_.insert(named->spoken);
      reply.pieces = {bj::serialize(bj::object{
          {"decision", "answer"},
          {"questions", bj::array{bj::object{{"noteTitle", named->title}, {"question", named->spoken}}}}})};
    } else if (r.body.find("running summary") != std::string::npos) {
      reply.pieces = {R"({"summary":"A short geography quiz."})"};
    } else {
      reply.pieces = {R"({"decision":"none","questions":[]})"};
    }
    return stream_answer(WireStyle::chat_completions, reply);
  }

  FakeProvider provider_;
  mutable std::mutex mutex_;
  std::string spoken_;
  std::chrono::milliseconds gap_{0};
  std::set<std::string> decided_;
  std::map<std::string, std::size_t> answers_;
};

class ListenLocalBackendE2e : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sound_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(sound_.load_null_sink("speakers", kRate, 2));
    ASSERT_TRUE(sound_.set_default_sink("speakers"));
  }

  // Starts the program (and with it the backend, when none runs) and waits for its workspace.
  void start() {
    DesktopOptions options;
    options.backend_env = {{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                           {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
                           {"TOLVEK_LOCAL_AI_API_KEY", "gsk-e2e-local-backend"},
                           {"TOLVEK_LOCAL_AI_ORIGIN", provider_.base_url()}};
    options.timeout = std::chrono::duration_cast<std::chrono::seconds>(kWait);
    auto started = DesktopSession::start(options);
    ASSERT_TRUE(started) << started.error();
    session_ = std::move(*started);
    ASSERT_OK(session_->wait_until(kWorkspaceShown, kWait));
  }
  // Quits as the tray's Quit does; the backend stops with the last session, as scripts/run stops it.
  void quit() {
    (void)session_->call_page_command("quit_app");
    ASSERT_TRUE(session_->wait_until_program_gone(kWait)) << "the program did not quit";
    session_.reset();
  }

  std::string status_text(const char* key) {
    auto status = session_->call_page_command("voice_status");
    if (!status || status->at("status") != bj::value(200)) return {};
    boost::system::error_code ec;
    bj::value body = bj::parse(status->at("body").as_string(), ec);
    const bj::value* v = !ec && body.is_object() ? body.as_object().if_contains(key) : nullptr;
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }
  void click(const std::string& css) {
    ASSERT_OK(session_->wait_until(fmt::format("return !!document.querySelector({});", js_text(css)), kWait));
    auto element = session_->find_element(css);
    ASSERT_TRUE(element) << element.error();
    ASSERT_OK(session_->click(*element));
  }
  // Listen started from the launcher's tile, up to "listening"; the one-time notice confirmed when shown.
  void start_listening() {
    ASSERT_NO_FATAL_FAILURE(click(".workspace-launcher-listen-main"));
    const std::string notice = "return [...document.querySelectorAll('button')].find((b) => "
                               "(b.getAttribute('aria-label') || b.textContent).trim() === 'Start listening') || null;";
    ASSERT_TRUE(waits_until([&] {
      if (status_text("phase") == "listening") return true;
      auto button = session_->execute(notice);
      if (button && !button->is_null()) (void)session_->click(*button);
      return false;
    })) << "phase " << status_text("phase") << ", error " << status_text("error");
  }
  // The question played while Listen listens; returns once its answer streams.
  void ask(const Question& question) {
    provider_.speak(question);
    auto wav = make_speech_wav(sound_.dir(), question.spoken, kRate, 2);
    ASSERT_TRUE(wav) << "espeak-ng or sox failed";
    {
      Playback playing(play_wav(*wav, "speakers"));
      EXPECT_EQ(playing.wait(), 0);
    }
    ASSERT_TRUE(waits_until([&] { return provider_.answers_asked(question) > 0 && status_text("phase") == "answering"; }))
        << "phase " << status_text("phase") << ", error " << status_text("error");
  }

  // The pending answers of the account: the marker files the program keeps until an answer is
  // filed, of Listen's answers (which name the question they answer).
  std::set<std::string> pending() const {
    std::set<std::string> ids;
    auto dir = base::app_data_dir();
    std::error_code ec;
    if (dir)
      for (const auto& entry : fs::directory_iterator(*dir / "cloud-actions" / user_, ec))
        if (entry.path().extension() == ".json" && file_text(entry.path()).find("\"question\"") != std::string::npos)
          ids.insert(entry.path().stem().string());
    return ids;
  }
  std::string markers() const {
    std::string all;
    auto dir = base::app_data_dir();
    std::error_code ec;
    if (dir)
      for (const auto& entry : fs::directory_iterator(*dir / "cloud-actions" / user_, ec))
        all += entry.path().filename().string() + ": " + file_text(entry.path()) + "\n";
    return all;
  }
  // The backend's kept snapshot of the action says it completed.
  bool completed_on_backend(const std::string& id) const {
    const std::string kept = file_text(fs::path(backend_dir_) / "actions" / (id + ".json"));
    boost::system::error_code ec;
    bj::value value = bj::parse(kept, ec);
    const bj::value* status = ec ? nullptr : value.find_pointer("/snapshot/status", ec);
    return status && *status == "completed";
  }
  int sessions_titled(const std::string& title) {
    auto count = session_->execute(fmt::format(
        "return [...document.querySelectorAll('.workspace-session-row')].filter((r) => r.innerText.includes({})).length;",
        js_text(title)));
    return count && count->is_number() ? static_cast<int>(count->to_number<double>()) : -1;
  }
  void expect_filed_once(const Question& question) {
    EXPECT_TRUE(waits_until([&] { return stored_sessions_hold(question.answer); })) << question.answer << " was not filed";
    EXPECT_TRUE(waits_until([&] { return sessions_titled(question.title) == 1; }))
        << question.title << ": " << sessions_titled(question.title) << " sessions";
  }

  PrivateSoundServer sound_;  // first: the program reaches this sound server and no other
  SlowProvider provider_;
  std::unique_ptr<DesktopSession> session_;
  std::string user_, backend_dir_;
};

TEST_F(ListenLocalBackendE2e, AnswersCutByAQuitWithTheBackendAndByEscapeAreFiledAfterwards) {
  provider_.set_gap(1500ms);
  ASSERT_NO_FATAL_FAILURE(start());
  user_ = session_->user_id();
  backend_dir_ = session_->backend()->state_dir();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_NO_FATAL_FAILURE(ask(kFirst));
  const std::set<std::string> first_pending = pending();
  ASSERT_EQ(first_pending.size(), 1u) << "the streaming answer has no pending marker of its own:\n" << markers();
  const std::string first = *first_pending.begin();

  // Quit mid-answer: the backend stops with the program, before the answer is through.
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_FALSE(completed_on_backend(first)) << "the answer was through before the quit";
  EXPECT_FALSE(stored_sessions_hold(kFirst.answer));

  // Both start again: the backend answers again what it stopped in the middle of.
  ASSERT_NO_FATAL_FAILURE(start());
  // (Waited for so that the Listen start below finds it finished; the filing is what counts.)
  EXPECT_TRUE(waits_until([&] { return completed_on_backend(first); })) << "the backend did not finish the answer";
  EXPECT_EQ(provider_.answers_asked(kFirst), 2u);
  // Listen's start files what the platform finished, whether or not the program's start came too early.
  ASSERT_NO_FATAL_FAILURE(start_listening());
  expect_filed_once(kFirst);

  // A later answer stopped with Escape while it streams: the backend finishes it with nobody reading.
  ASSERT_NO_FATAL_FAILURE(ask(kSecond));
  ASSERT_OK(session_->perform_actions(bj::array{bj::object{
      {"type", "key"},
      {"id", "keyboard"},
      {"actions", bj::array{bj::object{{"type", "keyDown"}, {"value", "\uE00C"}}, bj::object{{"type", "keyUp"}, {"value", "\uE00C"}}}}}}));
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "idle"; })) << "phase " << status_text("phase");
  std::string second;
  EXPECT_TRUE(waits_until([&] {
    for (const auto& id : pending())
      if (id != first) second = id;
    return !second.empty() && completed_on_backend(second);
  })) << "the stopped answer was not finished on the backend";
  EXPECT_EQ(provider_.answers_asked(kSecond), 1u);

  ASSERT_NO_FATAL_FAILURE(start_listening());
  expect_filed_once(kSecond);
  expect_filed_once(kFirst);
  EXPECT_TRUE(waits_until([&] { return pending().empty(); })) << "an answer was filed but not acknowledged";
}

}  // namespace
}  // namespace tolvek::test::e2e

#undef ASSERT_OK
