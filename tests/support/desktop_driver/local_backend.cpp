/*
 * Runs the backend as a child process and turns what it prints into something a test can wait for.
 * start() spawns the program with its output on a pipe, and a reader thread moves that output line
 * by line into lines_ under mutex_, signalling changed_. start() and wait_for_code() sleep on that
 * condition until the line they need appears, the pipe closes or time runs out.
 * sign_in_with_code() uses both channels: it posts over HTTPS and picks the code out of the
 * printed lines. stop() ends the child before it joins the reader.
 */
#include "support/desktop_driver/local_backend.hpp"

#include <curl/curl.h>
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

  // A map, so that an entry of options.env replaces the inherited one instead of standing beside
  // it.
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
  // The pointers lead into the strings of `entries`, so that vector must be complete by now:
  // growing it later could move the strings. The same holds for args and argv below.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = build_dir() + "/tolvek-local-platform";
  const std::string port = std::to_string(options.port);
  std::vector<std::string> args{program, "--state-dir", options.state_dir, "--port", port};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of child processes; the copies made by dup2 on 1 and 2
  // do not carry the flag and stay open in the backend.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&backend->pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end had to be closed first, or the reader would never see the end of the
  // output. posix_spawn answers the error number itself, hence strerror(rc).
  if (rc != 0) {
    ::close(pipe_fds[0]);
    // The pid is unspecified after a failed spawn; -1 keeps the destructor's stop() from
    // signalling a process that is not ours.
    backend->pid_ = -1;
    return fail(fmt::format("could not start {}: {}", program, std::strerror(rc)));
  }
  // The thread may keep this pointer: moving the unique_ptr does not move the object, and the
  // destructor joins the thread. The thread also owns read_fd and closes it.
  LocalBackend* raw = backend.get();
  const int read_fd = pipe_fds[0];
  backend->reader_ = std::thread([raw, read_fd] { raw->read_output(read_fd); });

  // Ready once it has announced itself with a line of JSON.
  std::unique_lock lock(backend->mutex_);
  std::optional<boost::json::object> announced;
  const bool ready = backend->changed_.wait_for(lock, options.timeout, [&] {
    for (const auto& line : backend->lines_) {
      if (!line.starts_with("{")) continue;
      // With an error code, a line that starts with a brace but is not JSON is passed over instead
      // of throwing.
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
  // A closed pipe also ends the wait with `ready` true, so `announced` is tested as well.
  // Returning here destroys `backend`, which stops the child.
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
  // Holds an unfinished line between reads: "ab\ncd" followed by "ef\n" gives the lines "ab" and
  // "cdef".
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // Taken only after read() has returned, so that a silent backend does not block those who want
    // the lines.
    std::lock_guard lock(mutex_);
    while ((end = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // The last line may lack its newline and is kept all the same. closed_ changes under the mutex,
  // so a waiter cannot miss it between its check and its sleep.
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
  // Lines before `after` are not looked at: with 5, the search starts at lines_[5], and an older
  // code for the same address is passed over. A closed pipe ends the wait with `code` still empty,
  // which the test below turns into an error.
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

namespace {

// libcurl may deliver the body in several pieces; answering any other number than the bytes
// received would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A JSON POST to the backend over its own authority: the status and the body.
Result<std::pair<long, std::string>> post_json(const LocalBackend& backend, const std::string& path,
                                               const boost::json::object& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("curl_easy_init failed");
  const std::string url = backend.url() + path;
  const std::string text = boost::json::serialize(body);
  const std::string key = "apikey: " + backend.publishable_key();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, key.c_str());
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, backend.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy the body, so `text` has to outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // The process has more than one thread, so libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Only a failed transfer is an error here; an HTTP refusal such as 400 comes back as a status
  // for the caller to judge.
  if (rc != CURLE_OK) return fail(fmt::format("POST {}: {}", url, curl_easy_strerror(rc)));
  return std::pair(status, std::move(answer));
}

}  // namespace

Result<LocalBackend::SignedIn> LocalBackend::sign_in_with_code(const std::string& email,
                                                               std::chrono::milliseconds timeout) {
  // Counted before the request, because the code may be printed before the HTTP answer arrives.
  // With 12 lines so far, the search starts at lines_[12], the next one printed.
  const std::size_t before = line_count();
  auto sent = post_json(*this, "auth/v1/otp", {{"email", email}, {"create_user", true}});
  if (!sent) return fail(sent.error());
  if (sent->first != 200) return fail(fmt::format("the code was refused: {} {}", sent->first, sent->second));
  auto code = wait_for_code(email, before, timeout);
  if (!code) return fail(code.error());
  auto verified = post_json(*this, "auth/v1/verify", {{"email", email}, {"token", *code}, {"type", "email"}});
  if (!verified) return fail(verified.error());
  boost::system::error_code ec;
  auto answer = boost::json::parse(verified->second, ec);
  // Bad JSON, a status other than 200 or a value that is no object all leave `object` null, and
  // with it `token` and `id`, so one test below covers every case.
  const auto* object = !ec && verified->first == 200 ? answer.if_object() : nullptr;
  const auto* token = object ? object->if_contains("refresh_token") : nullptr;
  boost::system::error_code missing;
  const auto* id = object ? answer.find_pointer("/user/id", missing) : nullptr;
  if (!token || !token->is_string() || !id || !id->is_string())
    return fail(fmt::format("the code was not taken: {} {}", verified->first, verified->second));
  return SignedIn{std::string(id->as_string()), std::string(token->as_string())};
}

// The reader returns when the pipe ends, so joining it before the child is gone would block. A
// second call, such as the destructor's after an explicit stop, finds nothing left to do and
// answers -1.
int LocalBackend::stop(int signal) {
  int status = -1;
  if (pid_ > 0) {
    ::kill(pid_, signal);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return status;
}

LocalBackend::~LocalBackend() { stop(); }

}  // namespace tolvek::test
