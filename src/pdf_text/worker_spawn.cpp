/*
 * Forks a child behind four pipes, waits until it has passed exec, and gathers its output while
 * polling for its exit. The child sends a record over the report pipe when a step fails; end of
 * file without a record lets the parent go on. Two threads drain output and errors side by side,
 * because a child blocked on a full pipe would not exit. The order in spawn_pdf_text_worker
 * matters: close the child's pipe ends, read the report, send the start byte, start the readers,
 * wait, kill the group, join.
 */
#include "pdf_text/worker_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/child_spawn.hpp"

namespace tolvek::pdf_text {
namespace {

// Sanitizer runtimes reserve terabytes of address space at start, so a sanitized worker could not
// start at all under the address-space limit; such test builds run their workers without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

// Resetting to -1 makes a second call harmless, so an end closed early is not closed again by the
// Pipe destructor, when its number may belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

bool make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec is what closes the child's report end on a successful exec. The copies that dup2
  // makes on 0, 1 and 2 do not inherit the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = fds[0];
  p.write = fds[1];
  return true;
}

// Written by the child over the error pipe when a step before exec fails.
struct ChildFailure {
  char stage;  // 'j' limits, 'g' process group / parent-death signal, 'e' exec
  int error;
};

[[noreturn]] void child_fail(int fd, char stage) {
  // errno is copied before write can change it. The record is far smaller than PIPE_BUF, so it
  // arrives whole.
  ChildFailure f{stage, errno};
  [[maybe_unused]] ssize_t n = ::write(fd, &f, sizeof f);
  ::_exit(127);
}

// Only async-signal-safe calls between fork and exec: the parent may have other threads.
[[noreturn]] void run_child(char* const* argv, int in_fd, int out_fd, int err_fd, int report_fd,
                            pid_t parent, std::uint64_t memory_limit) {
  // The signal mask and ignored signals survive exec. The parent ignores SIGPIPE, so without these
  // resets the worker would inherit that.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (::setpgid(0, 0) != 0) child_fail(report_fd, 'g');
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, 'g');
  // If the parent died between fork and prctl, the death signal would never come; a changed parent
  // id reveals that case.
  if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  // Resource limits survive exec, so the worker begins under them. Soft and hard values are equal,
  // which keeps an unprivileged process from raising them.
  rlimit as{memory_limit, memory_limit};
  if (kLimitAddressSpace && ::setrlimit(RLIMIT_AS, &as) != 0) child_fail(report_fd, 'j');
  rlimit core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &core) != 0) child_fail(report_fd, 'j');
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) child_fail(report_fd, 'e');
  base::close_on_exec_above_standard();
  ::execv(argv[0], argv);
  child_fail(report_fd, 'e');
}

// Builds the setup failure text: stage 'e' with ENOENT gives "spawn: No such file or directory".
std::string stage_text(char stage, int error) {
  const char* prefix = stage == 'j' ? "job object: " : stage == 'g' ? "job: " : "spawn: ";
  return std::string(prefix) + std::strerror(error);
}

std::int32_t status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::string read_worker_pipe_head(int fd, std::size_t cap) {
  std::string kept;
  std::array<char, 8192> buf;
  bool keeping = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (keeping) {
      // While keeping is true, kept is no longer than cap, so this cannot wrap. With 8192 bytes
      // kept and a cap of 10000, room is 1808, and the rest of the chunk is dropped.
      const std::size_t room = cap - kept.size();
      kept.append(buf.data(), std::min(room, static_cast<std::size_t>(n)));
      if (kept.size() >= cap) keeping = false;
    }
  }
  ::close(fd);
  return kept;
}

std::string read_worker_pipe(int fd, std::size_t keep) {
  std::string kept;
  std::array<char, 8192> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    kept.append(buf.data(), static_cast<std::size_t>(n));
    // Trimming only past twice the size avoids moving the tail on each read. With keep at 16384,
    // kept grows beyond 32768 before it is cut, and the final trim below restores the exact bound.
    if (kept.size() > 2 * keep) kept.erase(0, kept.size() - keep);
  }
  if (kept.size() > keep) kept.erase(0, kept.size() - keep);
  ::close(fd);
  return kept;
}

Result<WorkerOutput> spawn_pdf_text_worker(const WorkerCommand& command, std::size_t stdout_cap,
                                           const WorkerLimits& limits) {
  ignore_sigpipe_once();
  // The argument vector is built before fork because the child may not allocate. The pointers in
  // argv refer into args, which must not change after this.
  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe in, out, err, report;
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err) || !make_pipe(report)) {
    return fail("spawn: " + std::string(std::strerror(errno)));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail("spawn: " + std::string(std::strerror(errno)));
  if (pid == 0) run_child(argv.data(), in.read, out.write, err.write, report.write, parent, limits.memory_limit);

  // The parent has to drop its copies of the child's ends, or its own reads would never see end of
  // file.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(report.write);
  ::setpgid(pid, pid);  // also from this side, so that the group exists before any kill below

  auto kill_group_and_reap = [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };

  // The error pipe closes on a successful exec; a record on it is a failed step in the child.
  ChildFailure failure{};
  ssize_t got;
  do {
    // Blocks until exec closes the pipe, the child exits, or a failure record arrives.
    got = ::read(report.read, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close_fd(report.read);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    kill_group_and_reap();
    return fail(stage_text(failure.stage, failure.error));
  }

  // The child now runs under its limits: release it.
  const char start = '1';
  [[maybe_unused]] ssize_t w;
  do {
    // With SIGPIPE ignored, a child that has already ended makes this write fail instead of
    // killing the program; the wait loop then finds the exit.
    w = ::write(in.write, &start, 1);
  } while (w < 0 && errno == EINTR);
  close_fd(in.write);

  std::string out_bytes, err_bytes;
  std::thread out_reader, err_reader;
  try {
    // The reader thread takes over the descriptor and closes it, so the Pipe must give it up here.
    const int out_fd = std::exchange(out.read, -1);
    out_reader = std::thread([&out_bytes, out_fd, stdout_cap] {
      // An exception leaving a thread function would terminate the program, so a failed read
      // becomes empty output.
      try {
        out_bytes = read_worker_pipe_head(out_fd, stdout_cap);
      } catch (...) {
        out_bytes.clear();
      }
    });
    const int err_fd = std::exchange(err.read, -1);
    err_reader = std::thread([&err_bytes, err_fd] {
      try {
        err_bytes = read_worker_pipe(err_fd, kWorkerStderrKeep);
      } catch (...) {
        err_bytes.clear();
      }
    });
  } catch (const std::exception& e) {
    // Killing the child first ends its output, so the join can finish. A joinable thread must not
    // reach its destructor.
    kill_group_and_reap();
    if (out_reader.joinable()) out_reader.join();
    return fail(std::string("spawn: ") + e.what());
  }

  WorkerOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.exited = true;
      result.exit_code = status_code(status);
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    // Checked after waitpid, so a child that has ended by the last poll still counts as exited.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kWorkerPollInterval);
  }
  if (result.exited) {
    ::kill(-pid, SIGKILL);  // whatever the worker left in its group goes with it
  } else {
    kill_group_and_reap();
  }
  // Joined only after the group was killed: a surviving descendant holding a pipe open would keep
  // a reader waiting. The byte strings belong to the threads until then.
  out_reader.join();
  err_reader.join();
  result.stdout_bytes = std::move(out_bytes);
  result.stderr_bytes = std::move(err_bytes);
  return result;
}

}  // namespace tolvek::pdf_text
