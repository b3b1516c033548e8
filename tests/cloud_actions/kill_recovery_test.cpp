// A program killed with SIGKILL while its cloud action runs, again and again, at different moments:
// while the answer streams, while a broken stream is being settled by a snapshot read, or not at all.
// The answer the platform finishes is never lost (the get command finds it, from the kept result when
// the run saved one, else from the platform), and the account's cloud-actions folder holds nothing
// but whole results of the runs that settled: no pending marker (the workspace keeps its own record
// of a capture's action and drops it once the answer is acknowledged) and no partial file.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "base/atomic_file.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "platform/platform_fixture.hpp"

namespace tolvek::cloud_actions {
namespace {

namespace bj = boost::json;
using tolvek::test::FakePlatform;

class KilledRunTest : public platform::test::PlatformTest {
 protected:
  std::pair<bool, std::string> get(const std::string& id) {
    std::promise<std::pair<bool, std::string>> answered;
    auto future = answered.get_future();
    desktop::CommandCall call;
    call.name = "cloud_action_get";
    call.payload = bj::value(bj::object{{"owner", platform::test::kAccountA}, {"id", id}});
    call.app = &app_;
    call.reply = desktop::CommandReply(desktop::CommandReply::JsonSink(
        [&answered](bool ok, std::string body) { answered.set_value({ok, std::move(body)}); }));
    for (const auto& entry : cloud_action_commands())
      if (entry.name == call.name) entry.body(call);
    return future.get();
  }
};

// Waits for the line on the child's output; false on an early end or after a minute.
bool wait_for_line(int fd, const std::string& line, std::string& seen) {
  while (seen.find(line + "\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

enum class KillAt { streaming, settling, never };

TEST_F(KilledRunTest, NoAnswerIsLostAndNothingButWholeResultsStaysBehind) {
  sign_in();
  fake_.set_action_status("running");
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir);
  const auto owner = *base::parse_uuid(platform::test::kAccountA);
  const std::string actions = std::string(FakePlatform::kApiPrefix) + "ai/actions/";
  std::set<std::string> kept;  // result files the settled runs leave
  const KillAt rounds[] = {KillAt::streaming, KillAt::settling, KillAt::never,
                           KillAt::streaming, KillAt::settling, KillAt::never};
  for (std::size_t round = 0; round < std::size(rounds); ++round) {
    const KillAt kill_at = rounds[round];
    const std::string id = base::to_string(*base::new_uuid_v4());
    const std::string answer = "answer " + std::to_string(round);
    const bj::object completed{{"id", id}, {"status", "completed"}, {"result", answer}, {"error_code", nullptr},
                               {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                               {"expires_at", "2099-01-01T00:00:00Z"}};
    fake_.clear_faults();
    auto held = std::make_shared<FakePlatform::Gate>();
    if (kill_at == KillAt::settling) {
      // The stream breaks after its first delta, and the snapshot read that settles it is held.
      FakePlatform::Fault hold;
      hold.gate = held;
      fake_.set_fault("GET", actions + id, hold);
    } else {
      held->open();
    }
    fake_.set_action_stream([&](const std::string& started, const bj::object&) {
      std::vector<std::string> pieces{FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", started}})),
                                      FakePlatform::sse_event("delta", R"({"text":"part"})")};
      if (kill_at == KillAt::never) pieces.push_back(FakePlatform::sse_event("completed", bj::serialize(completed)));
      auto scripted = tolvek::test::sse_answer(pieces);
      scripted.stall_after_body = kill_at == KillAt::streaming;
      scripted.cut_after_body = kill_at == KillAt::settling;
      return scripted;
    });

    auto child_tokens = fake_.open_session({platform::test::kAccountA, "someone@example.test"});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      const std::string url = fake_.supabase_url(), ca = fake_.ca_file();
      ::execl(TOLVEK_ACTION_RUNNER, TOLVEK_ACTION_RUNNER, url.c_str(), ca.c_str(), child_tokens.refresh_token.c_str(),
              platform::test::kAccountA, id.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string seen;
    const bool streamed = wait_for_line(fds[0], "delta", seen);
    bool reached = streamed;
    if (streamed && kill_at == KillAt::settling) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (fake_.count("GET", actions + id) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      reached = fake_.count("GET", actions + id) > 0;
    }
    if (kill_at == KillAt::never) reached = streamed && wait_for_line(fds[0], "settled 1", seen);
    else ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    held->open();
    ASSERT_TRUE(reached) << "round " << round << ": " << seen;
    if (kill_at == KillAt::never) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
      kept.insert(id + ".json");
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
      // The platform finishes the action after the program died.
      ASSERT_TRUE(fake_.set_action_snapshot(id, completed));
    }

    // The program's next start reads the action back: the kept result needs no platform read.
    const std::size_t reads = fake_.count("GET", actions + id);
    auto [ok, body] = get(id);
    ASSERT_TRUE(ok) << "round " << round << ": " << body;
    EXPECT_EQ(bj::parse(body).at("result"), answer.c_str()) << "round " << round;
    EXPECT_EQ(fake_.count("GET", actions + id) - reads, kill_at == KillAt::never ? 0u : 1u) << "round " << round;
  }

  // No pending marker beside the results, and in the results only the whole files of settled runs
  // (a temporary file of an interrupted save would be ignored by every reader).
  const auto owner_dir = owner_actions_dir(*dir, owner);
  for (const auto& entry : std::filesystem::directory_iterator(owner_dir))
    EXPECT_EQ(entry.path().filename(), "results") << entry.path();
  std::set<std::string> results;
  for (const auto& entry : std::filesystem::directory_iterator(cloud_actions_dir(*dir, owner))) {
    const std::string name = entry.path().filename().string();
    if (base::is_temporary_file_name(name)) continue;
    results.insert(name);
    auto id = base::parse_uuid(entry.path().stem().string());
    ASSERT_TRUE(id) << name;
    auto read = read_local_action_content(base::posix_file_system(), *dir, owner, *id);
    ASSERT_TRUE(read && *read) << name;
    EXPECT_EQ((*read)->status, records::ActionStatus::completed) << name;
  }
  EXPECT_EQ(results, kept);
}

}  // namespace
}  // namespace tolvek::cloud_actions
