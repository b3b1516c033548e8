// A program opening a Listen session is killed with SIGKILL: while the platform holds back the
// answer to the creation it has acted on, once the session is created and recorded, and while the
// platform holds back the answer to its first heartbeat. Each time the next start, another program,
// ends the session left open with the next control number, records the new one and opens it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "listen_recovery_probe.hpp"
#include "platform/platform_fixture.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "voice/session/listen_recovery.hpp"

extern char** environ;

namespace tolvek::voice {
namespace {

using platform::test::kAccountA;
using tolvek::test::FakeListenPlatform;
using tolvek::test::FakePlatform;

const std::string kApi = FakePlatform::kApiPrefix;

// The runner program, its standard input and output on pipes.
class Runner {
 public:
  explicit Runner(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& arg : args) raw.push_back(arg.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return;
    }
    pid_ = pid;
    in_ = in[1];
    out_ = out[0];
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() {
    if (pid_ > 0) kill_and_reap();
    close_input();
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return seen_; }

  // Reads until the line has been printed; false when the output ends first or after a minute.
  bool wait_for_line(const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!has_line(line)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (out_ < 0 || left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[512];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return has_line(line);
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The exit code once the program has ended by itself (-1 when a signal ended it).
  int wait_exit() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // True when SIGKILL ended the program (false when it had ended already).
  bool kill_and_reap() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  bool has_line(const std::string& line) const {
    return seen_.starts_with(line + "\n") || seen_.find("\n" + line + "\n") != std::string::npos;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string seen_;
};

enum class KillAt { creation_held, opened, heartbeat_held };

const char* name(KillAt at) {
  switch (at) {
    case KillAt::creation_held:
      return "while the creation's answer is held";
    case KillAt::opened:
      return "once created and recorded";
    case KillAt::heartbeat_held:
      return "while the first heartbeat's answer is held";
  }
  return "?";
}

class ListenOpenKillTest : public platform::test::PlatformTest {
 protected:
  std::filesystem::path recovery_path() {
    return listen_session_recovery_path(*app_.app_data_dir(), *base::parse_uuid_hyphenated(kAccountA));
  }
  std::string recorded() { return test::recorded_session(recovery_path()); }
  std::vector<std::string> bodies(const std::string& api_path) { return test::bodies_posted(fake_, api_path); }
  // A program of its own sign-in that opens the session.
  std::unique_ptr<Runner> start(const std::string& session) {
    auto tokens = fake_.open_session({kAccountA, "someone@example.test"});
    return std::make_unique<Runner>(std::vector<std::string>{TOLVEK_LISTEN_OPEN_RUNNER, fake_.supabase_url(),
                                                             fake_.ca_file(), tokens.refresh_token, kAccountA,
                                                             session});
  }

  FakeListenPlatform listen_{fake_};
};

TEST_F(ListenOpenKillTest, TheNextStartEndsTheSessionOfAKilledOpening) {
  for (int round = 0; round < 2; ++round) {
    for (KillAt at : {KillAt::creation_held, KillAt::opened, KillAt::heartbeat_held}) {
      SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", killed " + name(at));
      const std::string killed = base::to_string(*base::new_uuid_v4());
      const std::string next = base::to_string(*base::new_uuid_v4());
      const std::string heartbeat = kApi + "sessions/" + killed + "/heartbeat";
      // A lease of 6 s brings the first heartbeat 3 s after the opening.
      listen_.set_lease_seconds(at == KillAt::heartbeat_held ? 6 : 60);
      if (at == KillAt::creation_held) listen_.hold_answers("create", 1);
      if (at == KillAt::heartbeat_held) listen_.hold_answers("heartbeat", 1);

      auto first = start(killed);
      ASSERT_TRUE(first->started());
      switch (at) {
        case KillAt::creation_held:
          // The platform has made the session; the program waits for the answer.
          ASSERT_TRUE(eventually([&] { return listen_.session(killed).has_value(); }));
          break;
        case KillAt::opened:
          ASSERT_TRUE(first->wait_for_line("opened")) << first->output();
          break;
        case KillAt::heartbeat_held:
          ASSERT_TRUE(eventually([&] { return fake_.count("POST", heartbeat) == 1; })) << first->output();
          break;
      }
      EXPECT_EQ(recorded(), killed);
      ASSERT_TRUE(first->kill_and_reap()) << "the program ended on its own: " << first->output();
      auto left = listen_.session(killed);
      ASSERT_TRUE(left);
      EXPECT_EQ(left->status, "listening");
      // The held heartbeat was accepted before the kill.
      EXPECT_EQ(left->control_seq, at == KillAt::heartbeat_held ? 1u : 0u);

      listen_.set_lease_seconds(60);
      auto second = start(next);
      ASSERT_TRUE(second->started());
      ASSERT_TRUE(second->wait_for_line("opened")) << second->output();
      EXPECT_EQ(bodies("sessions/" + killed + "/end"), (std::vector<std::string>{R"({"seq":)" + std::to_string(left->control_seq + 1) + "}"}));
      EXPECT_EQ(listen_.session(killed)->status, "ended");
      EXPECT_EQ(recorded(), next);
      auto opened = listen_.session(next);
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->status, "listening");
      EXPECT_EQ(opened->control_seq, 0u);

      // The second program stops cleanly: its session ended, its record removed.
      second->close_input();
      ASSERT_TRUE(second->wait_for_line("ended")) << second->output();
      EXPECT_EQ(second->wait_exit(), 0);
      EXPECT_EQ(listen_.session(next)->status, "ended");
      EXPECT_FALSE(std::filesystem::exists(recovery_path()));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tolvek::voice
