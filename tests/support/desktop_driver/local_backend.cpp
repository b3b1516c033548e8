#include "support/desktop_driver/local_backend.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <map>

#include "support/paths.hpp"

extern char** environ;

namespace tolvek::test {

Result<std::unique_ptr<LocalBackend>> LocalBackend::start(const Options& options) {
  std::unique_ptr<LocalBackend> backend(new LocalBackend);
  backend->state_dir_ = options.state_dir;
  std::error_code error;
  std::filesystem::create_directories(options.state_dir, error);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = build_dir() + "/tolvek-local-platform";
  const std::string port = std::to_string(options.port);
  std::vector<std::string> args{program, "--state-dir", options.state_dir, "--port", port};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&backend->pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    backend->pid_ = -1;
    return fail(fmt::format("could not start {}: {}", program, std::strerror(rc)));
  }
  LocalBackend* raw = backend.get();
  const int read_fd = pipe_fds[0];
  backend->reader_ = std::thread([raw, read_fd] { raw->read_output(read_fd); });

  // Ready once it has announced itself with a line of JSON.
  std::unique_lock lock(backend->mutex_);
  std::optional<boost::json::object> announced;
  const bool ready = backend->changed_.wait_for(lock, options.timeout, [&] {
    for (const auto& line : backend->lines_) {
      if (!line.starts_with("{")) continue;
      boost::system::error_code ec;
      auto value = boost::json::parse(line, ec);
      if (!ec && value.is_object()) {
        announced = value.as_object();
        return true;
      }
    }
    return backend->closed_;
  });
  std::string printed;
  for (const auto& line : backend->lines_) printed += line + "\n";
  lock.unlock();
  if (!ready || !announced) return fail("the local backend did not start:\n" + printed);
  const auto text = [&](const char* key) {
    const auto* v = announced->if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  backend->url_ = text("supabaseUrl");
  backend->ca_file_ = text("caFile");
  backend->publishable_key_ = text("publishableKey");
  return backend;
}

void LocalBackend::read_output(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    std::lock_guard lock(mutex_);
    while ((end = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  closed_ = true;
  changed_.notify_all();
}

std::vector<std::string> LocalBackend::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t LocalBackend::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

Result<std::string> LocalBackend::wait_for_code(const std::string& email, std::size_t after,
                                                std::chrono::milliseconds timeout) {
  const std::string prefix = "E-mail code for " + email + ": ";
  std::string code;
  std::unique_lock lock(mutex_);
  const bool found = changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = after; i < lines_.size(); ++i) {
      if (lines_[i].starts_with(prefix)) {
        code = lines_[i].substr(prefix.size());
        return true;
      }
    }
    return closed_;
  });
  if (!found || code.empty()) return fail("the local backend printed no code for " + email);
  return code;
}

int LocalBackend::stop() {
  int status = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return status;
}

LocalBackend::~LocalBackend() { stop(); }

}  // namespace tolvek::test
