#include "base/child_spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace tolvek::base {
namespace {

[[noreturn]] void child_fail(int report_fd) {
  const int error = errno;
  [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Only async-signal-safe calls: the parent may have other threads, whose locks the child inherits
// held.
[[noreturn]] void run_child(const ChildProgram& program, char* const* argv, char* const* envp, const sigset_t& mask,
                            int report_fd) {
  // A handler of the parent's would run here on the parent's data; the ones it set go back to the
  // default, and with `default_signals` the ignored ones too.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction current{};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool plain = !(current.sa_flags & SA_SIGINFO);
    if (plain && current.sa_handler == SIG_DFL) continue;
    if (plain && current.sa_handler == SIG_IGN && !program.default_signals) continue;
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, program.default_signals ? &none : &mask, nullptr) != 0) child_fail(report_fd);
  if (program.own_process_group && ::setpgid(0, 0) != 0) child_fail(report_fd);
  close_on_exec_above_standard();
  for (const auto& [from, to] : program.handed_on) {
    if (from == to) {
      if (::fcntl(to, F_SETFD, 0) != 0) child_fail(report_fd);
    } else if (::dup2(from, to) < 0) {
      child_fail(report_fd);
    }
  }
  ::execve(program.path.c_str(), argv, envp);
  child_fail(report_fd);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void close_on_exec_above_standard() noexcept {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC: each descriptor in turn, up to the limit.
  rlimit open_files{};
  const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 ? std::min<rlim_t>(open_files.rlim_cur, 1 << 20) : 1024;
  for (int fd = 3; static_cast<rlim_t>(fd) < last; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

Expected<pid_t, int> spawn_child(const ChildProgram& program) {
  std::vector<std::string> arguments = program.arguments;
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (program.environment) {
    environment = *program.environment;
    envp = pointers_to(environment);
  }

  // The failure report goes over a pipe that closes on a successful exec. Its writing end sits above
  // every descriptor the child is handed, so that no dup2 in the child replaces it.
  int lowest = 10;
  for (const auto& [from, to] : program.handed_on) lowest = std::max(lowest, to + 1);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const int report_write = ::fcntl(report[1], F_DUPFD_CLOEXEC, lowest);
  const int dup_error = errno;
  ::close(report[1]);
  if (report_write < 0) {
    ::close(report[0]);
    return std::unexpected(dup_error);
  }

  // No signal is taken between fork and the child's own set-up.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(program, argv.data(), program.environment ? envp.data() : environ, mask, report_write);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::close(report_write);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }

  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof child_error)) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(child_error);
}

}  // namespace tolvek::base
