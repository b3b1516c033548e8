#pragma once
// A real App over the test's temporary data folder with the Listen store managed, the voice commands
// in a table for the real dispatcher, the "voice-status-changed" payloads collected, and scripted
// stand-ins for what the session's own tasks provide: its platform side (the control actions it is
// sent) and the end confirmation of a taken session.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "runtime/task.hpp"
#include "support/command_call/command_call.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice::test {

namespace bj = boost::json;

inline constexpr const char* kSessionA = "5b0c9d8e-1f2a-4b3c-8d4e-5f6a7b8c9d0e";
inline constexpr const char* kSessionB = "6c1d0e9f-2a3b-4c4d-9e5f-6a7b8c9d0e1f";
inline constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A context whose platform section reads as configured, or none at all.
inline config::GeneratedContext listen_context(bool platform_configured) {
  config::GeneratedContext context;
  context.config.identifier = "app.tolvek.desktop";
  context.config.version = "0.3.17";
  if (platform_configured) {
    context.config.plugins.emplace_back("tolvek-platform",
                                        bj::object{{"supabaseUrl", "https://platform.example.test"},
                                                   {"publishableKey", "sb_publishable_listen_tests_0123456789"},
                                                   {"authRedirectUri", "tolvek://auth/callback"},
                                                   {"region", "eu-test-1"}});
    context.config.plugins.emplace_back("deep-link", bj::object{{"desktop", bj::object{{"schemes", bj::array{"tolvek"}}}}});
  }
  return context;
}

// Records the control actions it is sent; answers each with `failure` when one is set.
class ScriptedSessionControl final : public ListenSessionControl {
 public:
  boost::asio::awaitable<Status> send_control_action(std::string action, bool without_platform_lock) override {
    std::string failure;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(action + (without_platform_lock ? " (no lock)" : ""));
      failure = failure_;
    }
    if (!failure.empty()) co_return fail(std::move(failure));
    co_return Status{};
  }
  void fail_with(std::string code) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(code);
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  std::string failure_;
};

// A running session as the start leaves it, with the test's own receivers of its signals.
struct SessionParts {
  std::weak_ptr<AcceptWindow> capture;  // expires once the capture handle has been released
  runtime::WatchReceiver<bool> stop;
  runtime::WatchReceiver<bool> finish;
  std::shared_ptr<ScriptedSessionControl> control;
};

class ListenTest : public testing::Test {
 protected:
  explicit ListenTest(bool platform_configured = false)
      : app_(listen_context(platform_configured), desktop::AppOptions{false, 4}), table_(voice_commands()) {
    app_.manage(store_);
    app_.observe_events([this](std::string_view event, const bj::value& payload) {
      if (event != kVoiceStatusChangedEvent) return;
      std::lock_guard lock(mutex_);
      statuses_.push_back(bj::serialize(payload));
    });
    store_->confirm_end = [this](desktop::App&, RunningListenSession& session, bool without_lock) -> boost::asio::awaitable<void> {
      if (session.session) {
        auto ending = session.session->send_control_action("end", without_lock);
        (void)co_await std::move(ending);
      }
      {
        std::lock_guard lock(mutex_);
        ended_.push_back(session.id);
      }
      changed_.notify_all();
      // A confirmation the test holds back ends once it lets go (or the program ends). It waits as a
      // task does, without holding its thread: the task may run on the thread of the stop that began it.
      auto gate = hold_end_.subscribe();
      while (gate.borrow_and_update()) {
        auto next = gate.changed();
        if (!co_await std::move(next)) break;
      }
    };
  }
  ~ListenTest() override {
    release_end();
    app_.workers().join();
  }

  // Puts a running session into the store, with a demo capture handle in its slot.
  SessionParts put_running(std::string id, bool with_platform_session = true) {
    auto [stop_tx, stop_rx] = runtime::make_watch(false);
    auto [finish_tx, finish_rx] = runtime::make_watch(false);
    auto slot = std::make_shared<CaptureSlot>(speech_pipeline_config());
    auto window = slot->with_locked([](std::optional<SpeechPipelineInput>& input) { return input->accept_window; });
    SessionParts parts{*window, std::move(stop_rx), std::move(finish_rx),
                       with_platform_session ? std::make_shared<ScriptedSessionControl>() : nullptr};
    RunningListenSession running{std::move(id), std::nullopt, slot, std::move(stop_tx), std::move(finish_tx),
                                 parts.control, std::nullopt, false};
    with_state([&](VoiceState& state) { state.running.emplace(std::move(running)); });
    return parts;
  }

  // Runs `change` on the store's state under its lock.
  template <typename F>
  void with_state(F change) {
    auto body = [](std::shared_ptr<VoiceStore> store, F change) -> boost::asio::awaitable<bool> {
      auto changing = store->state.with_locked(std::move(change));
      co_await std::move(changing);
      co_return true;
    };
    ASSERT_TRUE(runtime::spawn_on(app_.workers().executor(), body(store_, std::move(change))).blocking_join());
  }
  VoiceStatus stored_status() {
    VoiceStatus copy;
    with_state([&](VoiceState& state) { copy = state.status; });
    return copy;
  }
  bool session_running() {
    bool running = false;
    with_state([&](VoiceState& state) { running = state.running.has_value(); });
    return running;
  }

  tolvek::test::CommandAnswer call(const std::string& name, bj::value payload = bj::object{}) {
    return tolvek::test::call_command(table_, app_, name, std::move(payload));
  }
  bj::object answered(const std::string& name, bj::value payload = bj::object{}) {
    auto answer = call(name, std::move(payload));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? bj::parse(answer.json).as_object() : bj::object{};
  }

  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Waits until the end of `count` sessions has been confirmed (at most a minute).
  std::vector<std::string> ended(std::size_t count = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return ended_.size() >= count; });
    return ended_;
  }
  void hold_end() { hold_end_.send(true); }
  void release_end() { hold_end_.send(false); }

  desktop::App app_;
  std::shared_ptr<VoiceStore> store_ = new_voice_store();
  desktop::CommandTable table_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> statuses_;
  std::vector<std::string> ended_;
  runtime::WatchSender<bool> hold_end_ = runtime::make_watch(false).first;
};

}  // namespace tolvek::voice::test
