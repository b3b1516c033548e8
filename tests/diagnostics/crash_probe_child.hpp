#pragma once
// The crash probe (or another program) started by a crash-report test: standard input and output on
// pipes, standard error into a file when asked, extra descriptors given through.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/paths.hpp"

extern char** environ;

namespace tolvek::test {

// Long enough for a loaded machine; each wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds crash_patience{60};

inline std::string probe_path() { return (std::filesystem::path(build_dir()) / "tests/diagnostics/crash_probe").string(); }

// A started program with its standard input and output on pipes and extra descriptors given through.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
        const std::vector<std::pair<int, int>>& give = {}, const std::string& error_file = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (auto [from, to] : give) posix_spawn_file_actions_adddup2(&actions, from, to);
    if (!error_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The extra entries replace inherited ones of the same name (the first of a name is the one read).
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const std::string& extra : extra_env) replaced = replaced || extra.starts_with(name);
      if (!replaced) env.emplace_back(entry);
    }
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]), close(out[1]);
    in_ = in[1], out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(in_, text.data(), text.size());
  }
  void close_input() {
    close(in_);
    in_ = -1;
  }
  // The next line of output, or nothing when the output ends or the limit passes.
  std::optional<std::string> line(std::chrono::milliseconds limit = crash_patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto eol = pending_.find('\n'); eol != std::string::npos) {
        std::string out = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The wait status once it has ended (polled through a pidfd-free loop on WNOHANG would be a sleep;
  // a blocking wait is bounded by the caller's kill instead).
  int wait() {
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// Whether the process is gone (or a zombie nobody reaps), waiting for it up to the limit. The
// reporter is not our child, so its end is seen through /proc.
inline bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool ended = poll(&p, 1, static_cast<int>(left.count())) > 0;
  close(fd);
  return ended;
}

}  // namespace tolvek::test
