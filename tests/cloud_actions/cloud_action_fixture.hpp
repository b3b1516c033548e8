#pragma once
// Cloud actions against the fake platform: a signed-in App with the real registry, a start that
// records its progress messages, the commands answered through their entries, and a clock of the
// test's own for the busy retry.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "cloud_actions/voice_follow.hpp"
#include "platform/platform_fixture.hpp"

namespace tolvek::cloud_actions::test {

namespace bj = boost::json;
using platform::test::kAccountA;
using platform::test::kAccountB;
using records::ActionSnapshot;
using records::ActionStartError;
using tolvek::test::FakePlatform;

inline const std::string kStartRoute = std::string(FakePlatform::kApiPrefix) + "ai/actions";

// The snapshot of action `id` that the platform has completed with a short answer.
inline bj::object completed_answer_snapshot(const std::string& id) {
  return bj::object{{"id", id},
                    {"status", "completed"},
                    {"result", R"({"answer":"Done."})"},
                    {"error_code", nullptr},
                    {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                    {"expires_at", "2099-01-01T00:00:00Z"}};
}

// A clock that only moves when the start waits: a wait passes at once and adds its length.
struct FakeTime {
  std::atomic<std::int64_t> ns{0};
  StreamTiming timing() {
    return {[this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load())); },
            [this](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<void> {
              ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
              co_return;
            }};
  }
  double seconds() const { return static_cast<double>(ns.load()) / 1e9; }
};

// The program installs the cloud actions' hooks before set-up runs; so does this base, which comes
// before the platform fixture's set-up.
struct CloudActionHooksInstalled {
  CloudActionHooksInstalled() { install_cloud_action_hooks(); }
};

class CloudActionTest : private CloudActionHooksInstalled, public platform::test::PlatformTest {
 protected:
  CloudActionTest() {
    actions_ = app_.managed<CloudActionStore>();
    owner_ = *base::parse_uuid(kAccountA);
  }
  // The program's end, as a quit does it: an answer a test left running on the platform is still
  // followed in the background, and that follow ends here rather than at the platform's deadline.
  ~CloudActionTest() override { app_.workers().cancel_tasks(); }

  // Whether no action is registered now; false while the registry is unusable.
  bool nothing_registered() {
    return actions_->entries.with_locked([](const auto& entries) { return entries.empty(); }).value_or(false);
  }

  records::ActionRequest text_request(std::string text = "What is on the screen?") {
    records::ActionRequest r;
    r.id = *base::new_uuid_v4();
    r.kind = records::ActionKind::screen;
    r.text = std::move(text);
    return r;
  }

  // Runs a start with a recording sink; `on_message` sees each message as it goes out.
  StartOutcome start(records::ActionRequest request, std::function<bool(const ActionProgress&)> on_message = {}) {
    auto sink = [this, on_message](const ActionProgress& p) {
      {
        std::lock_guard lock(mutex_);
        messages_.push_back(action_progress_to_json(p));
      }
      return on_message ? on_message(p) : true;
    };
    auto body = [](desktop::App& app, base::Uuid owner, records::ActionRequest request,
                   ActionProgressSink sink) -> boost::asio::awaitable<Result<StartOutcome>> {
      co_return co_await start_cloud_action(app, owner, std::move(request), std::move(sink));
    };
    auto ran = run(body(app_, owner_, std::move(request), sink));
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    return ran ? std::move(*ran) : StartOutcome(ActionStartError{"TASK", false});
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // Answers a command through its entry, as the dispatcher would hand it over.
  std::pair<bool, std::string> command(const std::string& name, bj::object args) {
    std::promise<std::pair<bool, std::string>> answered;
    auto future = answered.get_future();
    desktop::CommandCall call;
    call.name = name;
    call.payload = bj::value(std::move(args));
    call.app = &app_;
    call.reply = desktop::CommandReply(desktop::CommandReply::JsonSink(
        [&answered](bool ok, std::string body) { answered.set_value({ok, std::move(body)}); }));
    for (const auto& entry : cloud_action_commands())
      if (entry.name == name) entry.body(call);
    return future.get();
  }

  static void expect_error(const StartOutcome& outcome, const std::string& code, bool rejected) {
    const auto* error = std::get_if<ActionStartError>(&outcome);
    ASSERT_NE(error, nullptr) << "the start succeeded";
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->rejected, rejected);
  }

  static bj::object platform_code(const std::string& code) { return bj::object{{"error", bj::object{{"code", code}}}}; }
  FakePlatform::Fault busy(std::uint16_t status, const std::string& code, int times = -1) {
    FakePlatform::Fault fault;
    fault.status = status;
    fault.body = bj::serialize(platform_code(code));
    fault.times = times;
    return fault;
  }

  // A voice answer's request, as Listen makes one.
  static records::ActionRequest answer_request() {
    records::ActionRequest request;
    request.id = *base::new_uuid_v4();
    request.kind = records::ActionKind::live_answer;
    request.session_id = *base::new_uuid_v4();
    return request;
  }
  static std::string route(const base::Uuid& id) { return kStartRoute + "/" + base::to_string(id); }
  static std::string route(const records::ActionRequest& request) { return route(request.id); }

  // Drives a voice answer from another thread, with the fixture's stop signal and the given close.
  std::future<Result<ActionSnapshot>> drive(const records::ActionRequest& request, bool resume) {
    return drive(request, resume, close_.second);
  }
  std::future<Result<ActionSnapshot>> drive(const records::ActionRequest& request, bool resume,
                                            runtime::WatchReceiver<bool>& close) {
    return std::async(std::launch::async, [this, request, resume, &close] {
      auto body = [](desktop::App& app, base::Uuid owner, const records::ActionRequest& r, bool again,
                     runtime::WatchReceiver<bool>& stop, runtime::WatchReceiver<bool>& close,
                     std::atomic<bool>& rejected_out) -> boost::asio::awaitable<Result<ActionSnapshot>> {
        bool rejected = false;
        auto driving = drive_voice_action(app, owner, r, again, stop, close, {}, rejected);
        auto ended = co_await std::move(driving);
        rejected_out = rejected;
        co_return ended;
      };
      return run(body(app_, owner_, request, resume, stop_.second, close, rejected_));
    });
  }

  std::filesystem::path marker_path(const base::Uuid& id) {
    return pending_marker_path(*app_.app_data_dir(), owner_, id);
  }
  // A voice answer's marker, as the Listen host writes it before the platform run.
  void write_voice_marker(const base::Uuid& id, const base::Uuid& session, const std::string& question) {
    records::PendingNativeAction marker;
    marker.id = id;
    marker.owner = owner_;
    marker.session_id = session;
    marker.kind = records::ActionKind::live_answer;
    marker.recovery = records::VoiceRecovery{std::nullopt, "project-1", "Note " + question, question};
    std::filesystem::create_directories(marker_path(id).parent_path());
    ASSERT_TRUE(write_pending_action_marker(base::posix_file_system(), marker_path(id), marker));
  }

  std::shared_ptr<CloudActionStore> actions_;
  base::Uuid owner_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> close_ = runtime::make_watch(false);
  std::atomic<bool> rejected_{false};
};

}  // namespace tolvek::cloud_actions::test
