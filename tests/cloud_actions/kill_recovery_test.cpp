// A program killed with SIGKILL while its cloud action streams, again and again: the answer the
// platform finishes afterwards is never lost (the get command finds it), and the dead run leaves no
// file behind in the account's cloud-actions folder.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>
#include <future>

#include "cloud_actions/cloud_actions.hpp"
#include "platform/platform_fixture.hpp"

namespace tolvek::cloud_actions {
namespace {

namespace bj = boost::json;
using tolvek::test::FakePlatform;

class KilledRunTest : public platform::test::PlatformTest {};

// Waits for the line "delta" on the child's output; false on an early end or after a minute.
bool wait_for_delta(int fd) {
  std::string seen;
  while (seen.find("delta\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST_F(KilledRunTest, AnActionKilledMidStreamIsReadBackAfterwardsAndNothingIsLeftBehind) {
  sign_in();
  fake_.set_action_status("running");
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                            FakePlatform::sse_event("delta", R"({"text":"part"})")});
    answer.stall_after_body = true;
    return answer;
  });
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir);
  const auto owner = *base::parse_uuid(platform::test::kAccountA);
  for (int round = 0; round < 5; ++round) {
    const std::string id = base::to_string(*base::new_uuid_v4());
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
    const bool streaming = wait_for_delta(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(streaming) << "round " << round;
    ASSERT_TRUE(WIFSIGNALED(status));

    // The platform finishes the action after the program died.
    const std::string answer = "answer " + std::to_string(round);
    ASSERT_TRUE(fake_.set_action_snapshot(
        id, bj::object{{"id", id}, {"status", "completed"}, {"result", answer}, {"error_code", nullptr},
                       {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                       {"expires_at", "2099-01-01T00:00:00Z"}}));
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
    auto [ok, body] = future.get();
    ASSERT_TRUE(ok) << body;
    EXPECT_EQ(bj::parse(body).at("result"), answer.c_str());
  }
  // Nothing was saved by the killed runs, not even a temporary file.
  const auto owner_dir = owner_actions_dir(*dir, owner);
  if (std::filesystem::exists(owner_dir)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(owner_dir)) {
      EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tolvek::cloud_actions
