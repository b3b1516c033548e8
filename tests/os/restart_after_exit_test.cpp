// The restart after this process: the waiting shell, and the program it becomes, start with the
// standard three descriptors alone, whatever this process holds open without close-on-exec; and the
// program starts once this process has ended, even when its parent never reaps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/restart_after_exit.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<int> descriptors_of(pid_t pid) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec))
    found.push_back(std::stoi(entry.path().filename().string()));
  return found;
}

std::string target_of(pid_t pid, int fd) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / std::to_string(fd), ec).string();
}

bool same_description(pid_t a, int fd_a, pid_t b, int fd_b) {
  return ::syscall(SYS_kcmp, a, b, KCMP_FILE, fd_a, fd_b) == 0;
}

// The state letter of /proc/PID/stat ("Z" for a zombie), or 0 when there is no such process.
char state_of(pid_t pid) {
  const std::string stat = read_whole(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  std::istringstream(stat.substr(close + 1)) >> state;
  return state;
}

// A process whose command line holds `name` (the waiting shell's $0): this process's child, or with
// `any_parent` whichever parent it has.
pid_t child_named(const std::string& name, bool any_parent = false) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_whole(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = -1;
    std::istringstream(stat.substr(close + 1)) >> state >> parent;
    if (!any_parent && parent != ::getpid()) continue;
    const std::string cmdline = read_whole(entry.path() / "cmdline");
    if (cmdline.find(std::string(1, '\0') + name + '\0') != std::string::npos) return std::stoi(pid);
  }
  return -1;
}

// Descriptors as the libraries under the program leave them: a non-blocking socket pair (libcurl's
// wake-up pair), a pipe and "/dev/urandom" (JavaScriptCore's), none of them close-on-exec.
struct InheritableDescriptors {
  std::vector<int> fds;
  InheritableDescriptors() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) == 0) fds.insert(fds.end(), {pair[0], pair[1]});
    int pipe[2];
    if (::pipe(pipe) == 0) fds.insert(fds.end(), {pipe[0], pipe[1]});
    if (const int random = ::open("/dev/urandom", O_RDONLY); random >= 0) fds.push_back(random);
  }
  ~InheritableDescriptors() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(RestartAfterExit, TheWaitingShellHoldsNoneOfThisProcesssDescriptorsBeyondTheStandardThree) {
  InheritableDescriptors held;
  ASSERT_EQ(held.fds.size(), 5u) << "could not open the descriptors to hand on";
  const std::string name = "tolvek-restart-descriptors-" + std::to_string(::getpid());
  ASSERT_TRUE(start_after_this_process("/bin/true", name));

  pid_t shell = -1;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((shell = child_named(name)) < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GT(shell, 0) << "the waiting shell was not found";
  struct EndShell {
    pid_t pid;
    ~EndShell() {
      ::kill(-pid, SIGKILL);  // its own process group: the shell and its sleep
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } end{shell};

  // The comparison works here (the shell's standard input is ours), so a refused one cannot pass.
  ASSERT_TRUE(same_description(::getpid(), 0, shell, 0)) << "kcmp: " << std::strerror(errno);
  for (int theirs : descriptors_of(shell)) {
    for (int ours : held.fds)
      EXPECT_FALSE(same_description(::getpid(), ours, shell, theirs))
          << "the waiting shell holds this process's fd " << ours << " as its fd " << theirs << " ("
          << target_of(shell, theirs) << ")";
  }
}

// The old program's parent stays alive and never reaps it, so the old program lingers as a zombie,
// which `kill -0` still reaches: the restarted program must start all the same.
TEST(RestartAfterExit, TheProgramStartsOnceThisProcessIsAZombieItsParentDoesNotReap) {
  // An ignored SIGCHLD would reap the child at once, and no zombie would be left to wait on.
  struct sigaction reaping {}, earlier {};
  reaping.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGCHLD, &reaping, &earlier), 0);
  struct RestoreChildSignal {
    struct sigaction earlier;
    ~RestoreChildSignal() { ::sigaction(SIGCHLD, &earlier, nullptr); }
  } restore{earlier};

  test::TempDir dir("tolvek-restart-zombie");
  const fs::path started = dir / "started";
  const fs::path program = dir / "program";
  ASSERT_EQ(started.string().find('\''), std::string::npos);
  std::ofstream(program) << "#!/bin/sh\necho restarted > '" << started.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string name = "tolvek-restart-zombie-" + std::to_string(::getpid());

  const pid_t old = ::fork();
  ASSERT_GE(old, 0) << std::strerror(errno);
  if (old == 0) ::_exit(start_after_this_process(program, name) ? 0 : 1);
  struct Reap {
    pid_t pid;
    std::string name;
    ~Reap() {
      // A waiting shell still there (the program never started) goes with its process group.
      if (const pid_t shell = child_named(name, true); shell > 0) ::kill(-shell, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } reap{old, name};

  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (state_of(old) != 'Z' && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(state_of(old), 'Z') << "the old program did not end as a zombie";

  deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(started)) << "the program did not start while the old one was an unreaped zombie";
  EXPECT_EQ(state_of(old), 'Z') << "the old program was reaped before the check";
}

}  // namespace
}  // namespace tolvek::os
