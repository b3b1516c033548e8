// The App's blocking pool: commands whose work is one blocking task answer with its outcome from a
// "tolvek-blocking" thread, a full blocking pool leaves the worker pool's commands answering, and
// the App goes without a deadlock while blocking work still waits for the main thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/dispatch.hpp"
#include "runtime/thread_name.hpp"
#include "support/command_call/command_call.hpp"

namespace {

using namespace tolvek;
using namespace tolvek::desktop;
using namespace std::chrono_literals;

using Answer = tolvek::test::CommandAnswer;
using tolvek::runtime::current_thread_name;

// A call's answer, waited for with a generous limit.
class PendingAnswer {
 public:
  CommandReply reply() {
    return CommandReply([state = state_](bool ok, std::string json) {
      std::lock_guard lock(state->mutex);
      state->answer = Answer{ok, std::move(json)};
      state->changed.notify_all();
    });
  }
  std::optional<Answer> wait(std::chrono::seconds limit = 60s) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->answer.has_value(); });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Opened once by the test; blocking jobs wait on it and count themselves in.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return waiting >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class BlockingPool : public ::testing::Test {
 protected:
  Answer call(std::string name) {
    PendingAnswer pending;
    start(std::move(name), pending);
    return pending.wait().value_or(Answer{false, "<no answer>"});
  }
  void start(std::string name, PendingAnswer& pending) {
    CommandCall c;
    c.name = std::move(name);
    c.payload = boost::json::object{};
    c.app = &app;
    c.reply = pending.reply();
    ASSERT_TRUE(dispatch_ipc_command(table, app.workers(), std::move(c)));
  }

  Gate gate;
  App app{config::GeneratedContext{}, AppOptions{.worker_threads = 2}};
  CommandTable table{{
      {"thread_name", RunKind::async,
       [](CommandCall& call) {
         answer_from_blocking_task(call, []() -> Result<std::string> { return current_thread_name(); });
       }},
      {"record_text", RunKind::async,
       [](CommandCall& call) {
         answer_from_blocking_task(call, []() -> Result<JsonText> { return JsonText{R"({"a":[1,2]})"}; });
       }},
      {"refused", RunKind::async,
       [](CommandCall& call) { answer_from_blocking_task(call, []() -> Status { return fail("DISK_FULL"); }); }},
      {"done", RunKind::async,
       [](CommandCall& call) { answer_from_blocking_task(call, []() -> Status { return {}; }); }},
      {"throws", RunKind::async,
       [](CommandCall& call) {
         answer_from_blocking_task(call, []() -> Status { throw std::runtime_error("disk gone"); });
       }},
      {"held", RunKind::async,
       [this](CommandCall& call) {
         answer_from_blocking_task(call, [this]() -> Status {
           gate.pass();
           return {};
         });
       }},
      {"worker_ping", RunKind::async, [](CommandCall& call) { call.reply.succeed(boost::json::value(current_thread_name())); }},
  }};
};

TEST_F(BlockingPool, AJobAnswersWithItsOutcomeFromABlockingThread) {
  const Answer named = call("thread_name");
  ASSERT_TRUE(named.ok) << named.json;
  EXPECT_TRUE(named.json.starts_with("\"tolvek-blocking")) << named.json;

  struct Case {
    const char* command;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"record_text", true, R"({"a":[1,2]})"},
      {"done", true, "null"},
      {"refused", false, R"("DISK_FULL")"},
      {"throws", false, R"("task failed: disk gone")"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.json, c.json) << c.command;
  }
}

TEST_F(BlockingPool, AFullPoolLeavesWorkerCommandsAnswering) {
  // Six held jobs on four blocking threads and two workers: four block, two queue. Had their
  // commands kept the workers waiting, no worker would be free for the ping.
  struct Open {
    Gate& gate;
    ~Open() { gate.release(); }  // also when an assertion ends the test early
  } open{gate};
  std::vector<PendingAnswer> held(6);
  for (auto& pending : held) start("held", pending);
  ASSERT_TRUE(gate.wait_for_waiting(4));

  const Answer ping = call("worker_ping");
  EXPECT_TRUE(ping.ok);
  EXPECT_TRUE(ping.json.starts_with("\"tolvek-worker-")) << ping.json;
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.waiting, 4) << "the blocking pool has four threads";
  }

  gate.release();
  for (auto& pending : held) {
    auto answer = pending.wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->json;
  }
}

// After the loop has ended, blocking work may still wait for the main thread, directly or behind a
// worker task that starts it: the App's destruction serves the main context until both pools are
// idle instead of waiting for ever.
TEST(BlockingPoolShutdown, TheAppGoesWhileBlockingWorkWaitsForTheMainThread) {
  mark_main_thread();
  std::atomic<int> answered{0};
  std::atomic<bool> started{false};
  {
    App app(config::GeneratedContext{}, AppOptions{.worker_threads = 2});
    App* owner = &app;
    for (int i = 0; i < 6; ++i)
      app.blocking().spawn([&] {
        started = true;
        std::this_thread::sleep_for(20ms);
        answered += run_on_main_blocking([] { return on_main_thread() ? 1 : 0; });
      });
    app.workers().spawn([&, owner] {
      std::this_thread::sleep_for(40ms);
      owner->blocking().spawn([&] { answered += run_on_main_blocking([] { return 1; }); });
    });
    while (!started.load()) std::this_thread::yield();
  }
  EXPECT_EQ(answered.load(), 7);
}

}  // namespace
