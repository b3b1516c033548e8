// The declared voice commands through the real dispatcher: hostile arguments are refused before any
// Listen code runs, the start's arguments reach the start, and a stop during a start wins over it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "listen_fixture.hpp"

namespace tolvek::voice::test {
namespace {

class VoiceStartTest : public ListenTest {
 protected:
  VoiceStartTest() {
    EXPECT_TRUE(table_.add(voice_start_command(
        [this](desktop::App&, std::shared_ptr<VoiceStore>, VoiceStartArgs args) -> boost::asio::awaitable<Result<VoiceStatus>> {
          // Ends when the start is cancelled at its waiting point, or when it is let go.
          struct Seen {
            std::atomic<int>& ended;
            ~Seen() {
              ended.fetch_add(1);
              ended.notify_all();
            }
          } seen{starts_ended_};
          {
            std::lock_guard lock(mutex_);
            started_.push_back(std::move(args));
          }
          changed_.notify_all();
          auto proceed = let_go_.subscribe();
          if (!proceed.borrow()) (void)co_await proceed.changed();
          VoiceStatus status = default_voice_status();
          status.phase = "connecting";
          status.session_id = kSessionA;
          co_return status;
        })));
  }
  std::vector<VoiceStartArgs> started(std::size_t count = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return started_.size() >= count; });
    return started_;
  }

  std::vector<VoiceStartArgs> started_;
  runtime::WatchSender<bool> let_go_ = runtime::make_watch(false).first;
  std::atomic<int> starts_ended_{0};
};

TEST_F(VoiceStartTest, HostileArgumentsAreRefusedBeforeTheStartRuns) {
  const bj::array history{bj::object{{"question", "Why?"}, {"answer", "Because."}}};
  const std::pair<const char*, bj::object> cases[] = {
      {"projectId", {{"projectId", 42}, {"sessionHistory", history}}},
      {"projectId", {{"sessionHistory", history}}},
      {"sessionHistory", {{"projectId", "p1"}, {"sessionHistory", bj::object{}}}},
      {"sessionHistory", {{"projectId", "p1"}, {"sessionHistory", bj::array{bj::object{{"question", "Why?"}}}}}},
      {"sessionHistory", {{"projectId", "p1"}, {"sessionHistory", bj::array{"Why?"}}}},
      {"owner", {{"projectId", "p1"}, {"sessionHistory", history}, {"owner", "not-a-uuid"}}},
      {"owner", {{"projectId", "p1"}, {"sessionHistory", history}, {"owner", 7}}},
      {"demoScenarioId", {{"projectId", "p1"}, {"sessionHistory", history}, {"demoScenarioId", bj::array{}}}},
  };
  for (const auto& [key, args] : cases) {
    auto answer = call("voice_start", args);
    EXPECT_FALSE(answer.ok) << bj::serialize(args);
    EXPECT_NE(answer.json.find(std::string("invalid args `") + key + "` for command `voice_start`"), std::string::npos)
        << answer.json;
  }
  EXPECT_FALSE(call("voice_start", bj::array{"p1"}).ok);
  EXPECT_TRUE(started().empty());
  // Listen is still stoppable: nothing was started, the status is the default.
  EXPECT_EQ(answered("voice_finish_current_answer").at("phase"), "idle");
}

TEST_F(VoiceStartTest, TheArgumentsReachTheStartAndItsStatusIsAnswered) {
  let_go_.send(true);
  const bj::array history{bj::object{{"question", "Why?"}, {"answer", "Because."}}};
  const bj::object cases[] = {
      {{"projectId", "p1"}, {"sessionHistory", history}, {"owner", nullptr}, {"demoScenarioId", nullptr}},
      {{"projectId", "p1"}, {"sessionHistory", history}},
      {{"projectId", "p1"}, {"sessionHistory", history}, {"owner", kAccount}, {"demoScenarioId", "scenario-1"}},
  };
  for (const auto& args : cases) {
    const bj::object status = answered("voice_start", args);
    EXPECT_EQ(status.at("phase"), "connecting");
    EXPECT_EQ(status.at("sessionId"), kSessionA);
  }
  const auto seen = started(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].project_id, "p1");
  ASSERT_EQ(seen[0].session_history.size(), 1u);
  EXPECT_EQ(seen[0].session_history[0].answer, "Because.");
  EXPECT_FALSE(seen[0].owner);
  EXPECT_FALSE(seen[1].owner);
  EXPECT_FALSE(seen[1].demo_scenario_id);
  ASSERT_TRUE(seen[2].owner);
  EXPECT_EQ(base::to_string(*seen[2].owner), kAccount);
  EXPECT_EQ(seen[2].demo_scenario_id, "scenario-1");
}

TEST_F(VoiceStartTest, AStopDuringTheStartAbandonsItAndAnswersTheConfiguredIdleStatus) {
  // A stop published before the start subscribed does not end it.
  store_->bump_stop_generation();
  auto pending = std::async(std::launch::async, [this] {
    return call("voice_start", bj::object{{"projectId", "p1"}, {"sessionHistory", bj::array{}}});
  });
  ASSERT_EQ(started(1).size(), 1u);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The finish command bumps the stop generation first, as every stop does.
  EXPECT_EQ(answered("voice_finish_current_answer").at("phase"), "idle");
  auto answer = pending.get();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(bj::parse(answer.json), records::voice_status_response(default_voice_status()));
  // The start was cancelled where it waited, never let go.
  starts_ended_.wait(0);
  EXPECT_EQ(starts_ended_.load(), 1);
  EXPECT_TRUE(started().size() == 1);
}

}  // namespace
}  // namespace tolvek::voice::test
