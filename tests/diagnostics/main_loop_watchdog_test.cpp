// The watchdog's probes on a real GLib main loop (the loop the GTK main thread runs): a loop held by
// a task that blocks it is reported once as a hang, and once the task returns the loop runs the
// probe again and a later block is a new report. The clock is the test's, so no test waits 10 s.
#include <gtest/gtest.h>

#include <glib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "diagnostics/watchdog.hpp"
#include "watchdog_fixture.hpp"
#include "runtime/main_thread.hpp"

namespace tolvek::diagnostics::test {
namespace {

using namespace std::chrono_literals;

// The default main context, run by a thread of its own until the object goes.
class MainLoopThread {
 public:
  MainLoopThread() {
    std::promise<void> running;
    auto started = running.get_future();
    thread_ = std::thread([this, &running] {
      GMainContext* context = g_main_context_default();
      loop_ = g_main_loop_new(context, FALSE);
      g_idle_add(
          [](gpointer data) -> gboolean {
            static_cast<std::promise<void>*>(data)->set_value();
            return G_SOURCE_REMOVE;
          },
          &running);
      g_main_loop_run(loop_);
    });
    started.wait();
  }
  ~MainLoopThread() {
    release();  // a test that failed while the loop was blocked still ends
    runtime::post_to_main([loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
    g_main_loop_unref(loop_);
  }

  // Holds the loop in a task until release(); answers once the task runs.
  void block() {
    std::promise<void> entered;
    auto inside = entered.get_future();
    {
      std::lock_guard lock(mutex_);
      released_ = false;
    }
    runtime::post_to_main([this, &entered] {
      entered.set_value();
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return released_; });
    });
    inside.wait();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Waits until the loop has run everything posted before this call.
  void drain() {
    std::promise<void> done;
    auto reached = done.get_future();
    runtime::post_to_main([&done] { done.set_value(); });
    reached.wait();
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = true;
};

class MainLoopWatchdog : public WatchdogFixture {
 protected:
  WatchdogHost loop_host() {
    WatchdogHost h = host();
    h.post_to_main = [](std::function<void()> probe) {
      runtime::post_to_main(std::move(probe));
      return true;
    };
    return h;
  }
  // A check after the wait, then (the loop being free) until the loop has run its probe.
  void check_after_wait(Watchdog& watchdog, bool loop_free) {
    const nanoseconds wait = watchdog.choose_wait();
    clock_.advance(wait);
    ASSERT_TRUE(watchdog.check(wait));
    if (loop_free) loop_.drain();
  }

  MainLoopThread loop_;
};

TEST_F(MainLoopWatchdog, ABlockedLoopIsOneHangReportPerBlock) {
  Watchdog watchdog(loop_host(), registry_, clock_);
  for (int i = 0; i < 3; ++i) check_after_wait(watchdog, true);
  EXPECT_TRUE(reports_of("native_main_thread_hang").empty());

  loop_.block();
  for (int i = 0; i < 5; ++i) check_after_wait(watchdog, false);  // 30 s
  const auto hangs = reports_of("native_main_thread_hang");
  ASSERT_EQ(hangs.size(), 1u);
  EXPECT_GE(hangs[0].contexts.at("operation").at("unresponsiveMs").as_uint64(), 10000u);

  loop_.release();
  loop_.drain();  // the probe posted before the block went too far has run now
  check_after_wait(watchdog, true);
  EXPECT_EQ(reports_of("native_main_thread_hang").size(), 1u);

  loop_.block();
  for (int i = 0; i < 2; ++i) check_after_wait(watchdog, false);
  EXPECT_EQ(reports_of("native_main_thread_hang").size(), 2u);
  loop_.release();
  loop_.drain();
}

}  // namespace
}  // namespace tolvek::diagnostics::test
