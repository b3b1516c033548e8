// Listen at the program's end: the running session is taken and stopped, every speech pipeline told
// to stop, and the thread that ends the program waits for the speech workers and the end
// confirmation only within their limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "diagnostics/report_client.hpp"
#include "listen_fixture.hpp"
#include "voice/session/speech_exit.hpp"
#include "voice/pipeline/speech_workers.hpp"

namespace tolvek::voice::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Speech worker threads of one pipeline run: each holds a slot until the run's stop flag is set,
// unless it is told to ignore the flag until `release` is set.
class FakePipeline {
 public:
  explicit FakePipeline(int threads, bool ignore_stop = false) : flag_(new_speech_stop_flag()) {
    register_speech_stop_flag(flag_);
    for (int i = 0; i < threads; ++i) {
      auto started = WorkerThread::start("test-speech-worker", [this, ignore_stop] {
        SpeechWorkerSlot slot;
        ready_.fetch_add(1);
        ready_.notify_all();
        // Polls its flag as the real workers do between their steps.
        while (!(ignore_stop ? release_.load() : flag_->load())) std::this_thread::sleep_for(milliseconds(1));
      });
      if (started) workers_.push_back(std::move(*started));
    }
    for (int seen = ready_.load(); seen < threads; seen = ready_.load()) ready_.wait(seen);
  }
  ~FakePipeline() {
    release_.store(true);
    for (auto& worker : workers_) worker.join();
    remove_speech_stop_flag(flag_);
  }
  bool stopped() const { return flag_->load(); }

 private:
  SpeechStopFlag flag_;
  std::atomic<int> ready_{0};
  std::atomic<bool> release_{false};
  std::vector<WorkerThread> workers_;
};

class SpeechExitTest : public ListenTest {
 protected:
  SpeechExitTest() { diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "test"}); }
  ~SpeechExitTest() override { diagnostics::unbind_report_client(); }
  static std::vector<std::string> reported() {
    std::vector<std::string> messages;
    for (const auto& report : diagnostics::take_queued_reports()) messages.push_back(report.message);
    return messages;
  }
};

TEST_F(SpeechExitTest, WithNothingRunningItReturnsWithoutADiagnostic) {
  auto stop = store_->subscribe_stop_generation();
  shutdown_speech_workers(app_);
  EXPECT_TRUE(stop.has_changed());
  EXPECT_EQ(speech_worker_count(), 0u);
  EXPECT_TRUE(reported().empty());
  EXPECT_TRUE(ended().empty());
}

TEST_F(SpeechExitTest, ARunningSessionIsStoppedItsWorkersEndAndItsEndIsConfirmed) {
  auto parts = put_running(kSessionA);
  FakePipeline pipeline(2);
  ASSERT_EQ(speech_worker_count(), 2u);
  shutdown_speech_workers(app_);
  EXPECT_TRUE(pipeline.stopped());
  EXPECT_EQ(speech_worker_count(), 0u);
  EXPECT_TRUE(parts.stop.borrow());
  EXPECT_TRUE(parts.capture.expired());
  EXPECT_FALSE(session_running());
  EXPECT_EQ(ended(1), std::vector<std::string>{kSessionA});
  EXPECT_EQ(parts.control->sent(), std::vector<std::string>{"end"});
  EXPECT_TRUE(reported().empty());

  // A second call finds nothing to stop and confirms nothing again.
  shutdown_speech_workers(app_);
  EXPECT_EQ(ended(), std::vector<std::string>{kSessionA});
  EXPECT_EQ(stored_status().phase, "idle");  // the status is left as it was
}

TEST_F(SpeechExitTest, AWorkerThatDoesNotStopIsWaitedForOnlyUntilTheLimit) {
  FakePipeline pipeline(1, true);
  const auto started = steady_clock::now();
  shutdown_speech_workers(app_, {.workers = milliseconds(200), .end_confirmation = milliseconds(2000)});
  EXPECT_GE(steady_clock::now() - started, milliseconds(200));
  EXPECT_EQ(speech_worker_count(), 1u);
  EXPECT_EQ(reported(), std::vector<std::string>{std::string(kWorkersStillActive)});
}

TEST_F(SpeechExitTest, AnEndConfirmationThatDoesNotFinishIsLeftAfterItsShareOfTheLimit) {
  auto parts = put_running(kSessionA);
  hold_end();
  shutdown_speech_workers(app_, {.workers = milliseconds(5000), .end_confirmation = milliseconds(200)});
  // It returned while the end confirmation is still held back.
  EXPECT_EQ(ended(1), std::vector<std::string>{kSessionA});
  EXPECT_TRUE(parts.capture.expired());
  release_end();
}

TEST(SpeechExitWait, NoTimeLeftOnlyLooksWhetherTheConfirmationHasEnded) {
  std::promise<void> never;
  const auto started = steady_clock::now() - milliseconds(3000);
  const auto before = steady_clock::now();
  wait_end_confirmation(started, milliseconds(2000), never.get_future().share());
  EXPECT_LT(steady_clock::now() - before, milliseconds(1000));
  wait_end_confirmation(started, milliseconds(2000), std::shared_future<void>());
}

}  // namespace
}  // namespace tolvek::voice::test
