// Quitting while commands of every kind are running: the App's pools own every task a command
// starts, so the App's end cancels what waits, drains what runs, and answers every call before
// anything the tasks reach has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/dispatch.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace tolvek::desktop;
using namespace std::chrono_literals;

// What the tasks touch: it goes with the App's managed objects, after the pools have been drained.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool waiting_tasks_cancelled = false;
  std::atomic<bool> gone{false};
  ~Probe() { gone = true; }

  void start() {
    std::lock_guard lock(mutex);
    ++started;
    changed.notify_all();
  }
  // Blocking work ends once the waiting tasks have been cancelled, which only quitting does.
  void wait_for_cancellation() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting_tasks_cancelled; });
  }
  void cancelled() {
    std::lock_guard lock(mutex);
    waiting_tasks_cancelled = true;
    changed.notify_all();
  }
};

// Set when a waiting coroutine's frame goes (cancelled at quit).
struct OnCancel {
  std::shared_ptr<Probe> probe;
  ~OnCancel() { probe->cancelled(); }
};

boost::asio::awaitable<void> wait_an_hour(std::shared_ptr<Probe> probe, CommandReply reply) {
  OnCancel on_cancel{probe};
  probe->start();
  co_await tolvek::runtime::sleep_for(1h);
  reply.succeed(nullptr);
}

boost::asio::awaitable<tolvek::Result<int>> owned_hour(std::shared_ptr<Probe> probe) {
  probe->start();
  co_await tolvek::runtime::sleep_for(1h);
  co_return 1;
}

boost::asio::awaitable<void> await_owned(App& app, std::shared_ptr<Probe> probe, CommandReply reply) {
  auto task = app.workers().spawn_owned(owned_hour(probe));
  auto ended = co_await task.join();
  if (!ended) co_return reply.fail(ended.error());
  reply.succeed(nullptr);
}

std::vector<CommandEntry> busy_commands() {
  return {
      {"answers_at_once", RunKind::sync, [](CommandCall& call) { call.reply.succeed(true); }},
      {"waits_in_a_task", RunKind::async,
       [](CommandCall& call) { call.app->workers().spawn_task(wait_an_hour(call.app->managed<Probe>(), call.reply)); }},
      {"awaits_an_owned_task", RunKind::async,
       [](CommandCall& call) {
         call.app->workers().spawn_task(await_owned(*call.app, call.app->managed<Probe>(), call.reply));
       }},
      {"blocks_on_the_blocking_pool", RunKind::async,
       [](CommandCall& call) {
         answer_from_blocking_task(call, [probe = call.app->managed<Probe>()]() -> tolvek::Result<int> {
           probe->start();
           probe->wait_for_cancellation();
           return probe->gone ? -1 : probe->started;
         });
       }},
      {"blocks_a_worker", RunKind::async,
       [](CommandCall& call) {
         auto probe = call.app->managed<Probe>();
         probe->start();
         probe->wait_for_cancellation();
         call.reply.succeed(!probe->gone);
       }},
  };
}

TEST(QuitWhileBusy, EveryCommandKindIsAnsweredAndNothingOutlivesTheApp) {
  std::mutex mutex;
  std::map<std::string, int> answers;
  std::weak_ptr<Probe> watched;
  {
    App app(tolvek::config::build_generated_context(tolvek::config::embedded_assets()), AppOptions{false, 4});
    auto probe = std::make_shared<Probe>();
    watched = probe;
    app.manage(probe);
    ASSERT_TRUE(app.add_commands(busy_commands()));
    const auto entries = busy_commands();
    for (const auto& entry : entries) {
      CommandCall call;
      call.name = std::string(entry.name);
      call.payload = boost::json::object{};
      call.window = "main";
      call.app = &app;
      call.reply = CommandReply([&, name = call.name](bool, std::string) {
        std::lock_guard lock(mutex);
        ++answers[name];
      });
      app.route_call(std::move(call));
    }
    // Everything but the synchronous command has begun (the owned task counts for its command).
    std::unique_lock lock(probe->mutex);
    ASSERT_TRUE(probe->changed.wait_for(lock, 60s, [&] { return probe->started == 4; })) << probe->started;
  }
  EXPECT_TRUE(watched.expired());
  std::lock_guard lock(mutex);
  for (const auto& entry : busy_commands()) EXPECT_EQ(answers[std::string(entry.name)], 1) << entry.name;
}

}  // namespace
