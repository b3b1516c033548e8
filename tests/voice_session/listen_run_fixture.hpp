#pragma once
// A signed-in App against the fake platform with the real Listen store, the voice commands (start and
// stop with the test's own start services) in a table for the real dispatcher, and the
// "voice-status-changed" payloads collected.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_listen_clock.hpp"
#include "platform/platform_fixture.hpp"
#include "support/command_call/command_call.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "voice/session/listen_end.hpp"
#include "voice/session/listen_recovery.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice::test {

namespace bj = boost::json;
using platform::test::kAccountA;
using platform::test::kAccountB;

inline constexpr const char* kDemoScenario = "interview-basics";

// The runs that speak through a private sound server: its rate, and the question spoken.
inline constexpr std::uint32_t kRate = 48000;
inline constexpr const char* kHeard = "what is the capital of france";

class ListenRun : public platform::test::PlatformTest {
 protected:
  ListenRun() {
    sign_in();
    app_.manage(voice_);
    app_.observe_events([this](std::string_view event, const bj::value& payload) {
      if (event != kVoiceStatusChangedEvent) return;
      std::lock_guard lock(mutex_);
      statuses_.push_back(payload.as_object());
    });
    services_->resolve_resource = [](std::string_view) -> Result<std::filesystem::path> {
      return std::filesystem::path(TOLVEK_TEST_VAD_MODEL);
    };
    services_->demo_scenario = [](desktop::App&, base::Uuid, std::string_view, std::string_view scenario) -> Status {
      if (scenario != kDemoScenario) return fail(std::string("DEMO_SCENARIO_UNAVAILABLE"));
      return {};
    };
    services_->demo_question = [](desktop::App&, base::Uuid, std::string_view, std::string_view) {
      return std::string("What is your biggest strength?");
    };
    // Built once, before any test thread calls; the commands read the services as the test leaves them.
    table_.emplace(entries());
  }
  ~ListenRun() override {
    // Whatever a test left running ends before the App goes.
    (void)call("voice_stop");
  }

  std::vector<desktop::CommandEntry> entries() {
    auto entries = voice_commands();
    for (auto& entry : listen_commands(services_)) entries.push_back(std::move(entry));
    return entries;
  }
  tolvek::test::CommandAnswer call(const std::string& name, bj::value payload = bj::object{}) {
    return tolvek::test::call_command(*table_, app_, name, std::move(payload));
  }
  bj::object answered(const std::string& name, bj::value payload = bj::object{}) {
    auto answer = call(name, std::move(payload));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? bj::parse(answer.json).as_object() : bj::object{};
  }
  static bj::object start_args(std::optional<std::string> demo = std::nullopt) {
    bj::object args{{"projectId", "project-1"}, {"sessionHistory", bj::array{}}, {"owner", kAccountA}};
    if (demo) args["demoScenarioId"] = *demo;
    return args;
  }

  // Listen stopped as sign-out stops it, through the running App.
  Status stop_for_sign_out() {
    auto stopped = run([](desktop::App& app) -> boost::asio::awaitable<Result<bool>> {
      auto stopping = stop_listen_for_sign_out(app);
      Status s = co_await std::move(stopping);
      if (!s) co_return fail(s.error());
      co_return true;
    }(app_));
    if (!stopped) return fail(stopped.error());
    return {};
  }

  std::vector<bj::object> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  bool status_seen(const std::function<bool(const bj::object&)>& match) {
    for (const auto& s : statuses())
      if (match(s)) return true;
    return false;
  }
  // Waits (bounded generously: it bounds a hang, it measures nothing) for the condition.
  template <typename F>
  static bool waits_for(F condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Runs `step` on the store's state under its lock, on a worker; what it gave, or the task's error.
  template <typename F>
  auto with_state(F step) {
    return runtime::spawn_on(app_.workers().executor(), voice_->state.with_locked(std::move(step))).blocking_join();
  }

  VoiceStatus stored_status() {
    return *with_state([](const VoiceState& s) { return clone_voice_status(s.status); });
  }
  std::optional<std::string> running_id() {
    return *with_state([](const VoiceState& s) {
      return s.running ? std::optional<std::string>(s.running->id) : std::nullopt;
    });
  }
  // The running session's platform state, once it is open.
  std::shared_ptr<ListenSharedState> shared_state() {
    return *with_state([](const VoiceState& s) {
      return s.running ? shared_state_of(*s.running) : std::shared_ptr<ListenSharedState>();
    });
  }
  // Hands a transcribed piece to the running demo session, as its pipeline would.
  bool send_turn(std::string text, std::uint64_t start_ms, std::uint64_t end_ms) {
    auto body = [](std::shared_ptr<VoiceStore> store, WorkerTranscribed turn) -> boost::asio::awaitable<Result<bool>> {
      auto reading = store->state.with_locked([](const VoiceState& s) {
        return s.running ? s.running->demo_events : std::nullopt;
      });
      std::optional<runtime::Sender<SpeechPipelineEvent>> events = co_await std::move(reading);
      if (!events) co_return false;
      SpeechPipelineEvent event{std::move(turn)};
      co_return co_await events->send(std::move(event));
    };
    auto sent = run(body(voice_, WorkerTranscribed{std::move(text), 0, start_ms, end_ms, AudioSource::system}));
    return sent && *sent;
  }

  std::filesystem::path recovery_path() {
    return listen_session_recovery_path(*app_.app_data_dir(), *base::parse_uuid_hyphenated(kAccountA));
  }
  std::filesystem::path transcript_path(const std::string& session) {
    return *app_.app_data_dir() / "transcripts" / kAccountA / (session + ".jsonl");
  }
  std::vector<std::string> actions(const std::string& session) {
    auto s = listen_.session(session);
    return s ? s->actions : std::vector<std::string>{};
  }
  // The session ended once and last: a run that lasts past half its lease also renews it first, which
  // a loaded machine reaches, so heartbeats may come before the one "end".
  bool ended_once(const std::string& session) {
    const auto sent = actions(session);
    if (sent.empty() || sent.back() != "end") return false;
    return std::all_of(sent.begin(), sent.end() - 1, [](const std::string& a) { return a == "heartbeat"; });
  }
  static std::string text_of(const bj::object& o, const char* key) {
    const bj::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }

  tolvek::test::FakeListenPlatform listen_{fake_};
  std::shared_ptr<VoiceStore> voice_ = new_voice_store();
  std::shared_ptr<ListenStartServices> services_ = std::make_shared<ListenStartServices>();
  std::optional<desktop::CommandTable> table_;
  std::mutex mutex_;
  std::vector<bj::object> statuses_;
};

}  // namespace tolvek::voice::test
