// A process that saves settings.json in a loop is killed with SIGKILL at random moments; every time,
// settings.json must hold one whole record, and never an older one than the last acknowledged save.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "store/settings_file.hpp"

extern char** environ;

namespace tolvek::store {
namespace {

namespace stdfs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start_saver(const stdfs::path& target) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = TOLVEK_SAVE_LOOP_PROGRAM;
  std::string arg = target.string();
  char* argv[] = {program.data(), arg.data(), nullptr};
  Child child;
  EXPECT_EQ(::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// Reads the child's acknowledgements until at least `want` have arrived; answers the last one.
long read_acks(int fd, std::string& pending, long want, long last) {
  char buffer[4096];
  while (last < want) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      last = std::stol(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
  }
  return last;
}

TEST(SettingsKillLoop, SettingsFileIsNeverTorn) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kill-loop.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const stdfs::path target = stdfs::path(pattern) / "settings.json";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  long newest_seen = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Child child = start_saver(target);
    ASSERT_GT(child.pid, 0);
    std::string pending;
    // Wait until it has really started saving, then let it run for a random while.
    long acked = read_acks(child.out, pending, 1, 0);
    ASSERT_GE(acked, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    acked = read_acks(child.out, pending, std::numeric_limits<long>::max(), acked);  // drain to EOF
    ::close(child.out);

    auto state = read_settings_file(target);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(*state);
    ASSERT_TRUE((*state)->focus_mode.position_x);
    const long stored = static_cast<long>(*(*state)->focus_mode.position_x);
    EXPECT_EQ((*state)->focus_mode.position_y, -static_cast<double>(stored));
    // The last acknowledged save, or the one in flight when the kill came.
    EXPECT_TRUE(stored == acked || stored == acked + 1) << stored << " vs " << acked;
    newest_seen = std::max(newest_seen, stored);
  }
  EXPECT_GT(newest_seen, 1);
  std::error_code ignored;
  stdfs::remove_all(pattern, ignored);
}

}  // namespace
}  // namespace tolvek::store
