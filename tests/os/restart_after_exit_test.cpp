// The restart after this process: the waiting shell, and the program it becomes, start with the
// standard three descriptors alone, whatever this process holds open without close-on-exec.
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

// This process's child whose command line holds `name` (the waiting shell's $0).
pid_t child_named(const std::string& name) {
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
    if (parent != ::getpid()) continue;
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

}  // namespace
}  // namespace tolvek::os
