// A program killed with SIGKILL while it answers a Listen question, trial after trial, at a point
// drawn at random: while the answer streams, while a broken stream is being settled by a snapshot
// read, or once the answer is settled and kept but not yet acknowledged. At the next start the
// answer is recovered once the platform has finished it, acknowledged once stored in a session, and
// never handed back again.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "voice_recovery_fixture.hpp"

namespace tolvek::cloud_actions::test {
namespace {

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

enum class KillAt { streaming, settling, settled };

constexpr int kTrials = 50;

TEST_F(VoiceRecoveryTest, AKilledAnswerIsRecoveredAtTheNextStartAndAcknowledgedOnce) {
  sign_in();
  const base::Uuid session = *base::new_uuid_v4();
  write_transcript(session);
  const std::string actions = kStartRoute + "/";
  const unsigned seed = std::random_device{}();
  std::mt19937 draw(seed);
  std::vector<std::string> stored;  // the answers the page has stored so far
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    const KillAt kill_at = static_cast<KillAt>(std::uniform_int_distribution<int>(0, 2)(draw));
    const base::Uuid id = *base::new_uuid_v4();
    const std::string id_text = base::to_string(id);
    const std::string answer = "Answer " + std::to_string(trial);
    const bj::object completed{{"id", id_text},
                               {"status", "completed"},
                               {"result", bj::serialize(bj::object{{"answer", answer}})},
                               {"error_code", nullptr},
                               {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                               {"expires_at", "2099-01-01T00:00:00Z"}};
    fake_.clear_faults();
    fake_.set_action_status("running");
    auto held = std::make_shared<tolvek::test::FakePlatform::Gate>();
    if (kill_at == KillAt::settling) {
      tolvek::test::FakePlatform::Fault hold;
      hold.gate = held;
      fake_.set_fault("GET", actions + id_text, hold);
    } else {
      held->open();
    }
    fake_.set_action_stream([&](const std::string& started, const bj::object&) {
      std::vector<std::string> pieces{
          tolvek::test::FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", started}})),
          tolvek::test::FakePlatform::sse_event("delta", R"({"text":"{\"answer\":\"Ans"})")};
      if (kill_at == KillAt::settled)
        pieces.push_back(tolvek::test::FakePlatform::sse_event("completed", bj::serialize(completed)));
      auto scripted = tolvek::test::sse_answer(pieces);
      scripted.stall_after_body = kill_at == KillAt::streaming;
      scripted.cut_after_body = kill_at == KillAt::settling;
      return scripted;
    });

    auto child_tokens = fake_.open_session({kAccountA, "someone@example.test"});
    int out[2], in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(in), 0);
    const std::string session_text = base::to_string(session);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::close(out[0]);
      ::close(out[1]);
      ::close(in[0]);
      ::close(in[1]);
      const std::string url = fake_.supabase_url(), ca = fake_.ca_file();
      ::execl(TOLVEK_VOICE_ANSWER_RUNNER, TOLVEK_VOICE_ANSWER_RUNNER, url.c_str(), ca.c_str(),
              child_tokens.refresh_token.c_str(), kAccountA, id_text.c_str(), session_text.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    std::string seen;
    bool reached = wait_for_line(out[0], "marked", seen) && wait_for_line(out[0], "delta", seen);
    if (reached && kill_at == KillAt::settling) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (fake_.count("GET", actions + id_text) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      reached = fake_.count("GET", actions + id_text) > 0;
    }
    if (reached && kill_at == KillAt::settled) reached = wait_for_line(out[0], "settled 1", seen);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(in[1]);
    held->open();
    ASSERT_TRUE(reached) << "killed at " << static_cast<int>(kill_at) << ", after: " << seen << ", status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << seen;
    ASSERT_TRUE(std::filesystem::exists(marker_path(id))) << "the marker of the killed answer";
    // The platform finishes what the killed program left running.
    if (kill_at != KillAt::settled) {
      ASSERT_TRUE(fake_.set_action_snapshot(id_text, completed));
    }

    // The next start: the answer comes back, once, and again until the page acknowledges it.
    for (int run = 0; run < 2; ++run) {
      auto recovered = pending();
      ASSERT_TRUE(recovered.ok) << recovered.json;
      const bj::array answers = bj::parse(recovered.json).as_array();
      ASSERT_EQ(answers.size(), 1u) << recovered.json << " killed at " << static_cast<int>(kill_at)  << " reads " << fake_.count("GET", actions + id_text) << " marker " << std::ifstream(marker_path(id)).rdbuf();
      EXPECT_EQ(answers[0].at("batch").at("captureId"), id_text.c_str());
      EXPECT_EQ(answers[0].at("batch").at("tasks").at(0).at("answer"), answer.c_str());
    }
    stored.push_back(id_text);
    store_sessions(stored);
    auto acknowledged = acknowledge(id);
    ASSERT_TRUE(acknowledged.ok) << acknowledged.json;
    EXPECT_FALSE(std::filesystem::exists(marker_path(id)));
    auto after = pending();
    ASSERT_TRUE(after.ok) << after.json;
    EXPECT_EQ(after.json, "[]");
  }
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
