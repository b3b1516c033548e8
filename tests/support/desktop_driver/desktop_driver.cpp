/*
 * Runs the program under WebKitWebDriver and controls it with WebDriver requests over HTTP on the
 * loopback address. Starting a session optionally brings up a local backend and seeds a signed-in
 * user, then spawns the driver, then asks it for a session, which starts the program; the seeding
 * comes first because the program finds it at its start. Page and window methods send their
 * requests through command(), which adds the session's path and unwraps the answer. Errors travel
 * as Result values. The destructor ends the session first, then the driver, then lets go of the
 * backend.
 */
#include "support/desktop_driver/desktop_driver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "base/app_paths.hpp"
#include "base/base64.hpp"
#include "support/desktop_driver/local_backend.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace tolvek::test {
namespace {

// Asks the processes `parent` started to end and waits up to ten seconds for them (their parent
// reaps them), killing those still there.
void end_children_of(pid_t parent) {
  // Reads the process table afresh on each call. Zombies are not listed, so a process that has
  // ended but is not yet reaped counts as gone.
  const auto children = [parent] { return child_processes(parent); };
  auto left = children();
  for (pid_t pid : left) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = children();
  }
  // Uses the last list taken, which is empty when the processes ended in time.
  for (pid_t pid : left) kill(pid, SIGKILL);
}

// Binds with port 0, which makes the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is not reserved and another
// process can take it. Returns 0 when a step fails.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The write callback for libcurl, which may deliver one body in several pieces, hence the append.
// Returning a number other than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct HttpAnswer {
  // Stays 0 when no HTTP response arrived.
  long status = 0;
  std::string body;
};

// Sends one request on a handle of its own. Only transport problems, such as a refused connection
// or a timeout, become errors here; an answer with status 404 is returned like any other for the
// caller to judge.
Result<HttpAnswer> http(const std::string& method, const std::string& url, const std::string& body, long timeout_s) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("curl_easy_init failed");
  HttpAnswer answer;
  // libcurl keeps a pointer to this list and does not copy it, so it is freed only after the
  // transfer.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (method != "GET" && method != "DELETE") {
    // Setting the fields is what gives the request a body, as CUSTOMREQUEST changes only the
    // method's name. The data is not copied, so body has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return fail(fmt::format("{} {}: {}", method, url, curl_easy_strerror(rc)));
  return answer;
}

// WebDriver wraps results and errors alike in an object with the key "value". A 404 with such an
// object becomes "WebDriver error 404: ..." with the driver's explanation, while a body without
// that shape is reported as it came.
Result<boost::json::value> value_of(const HttpAnswer& answer) {
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(answer.body, ec);
  if (ec || !parsed.is_object() || !parsed.as_object().contains("value"))
    return fail(fmt::format("WebDriver answered {} with {}", answer.status, answer.body));
  boost::json::value value = parsed.as_object()["value"];
  if (answer.status != 200) return fail(fmt::format("WebDriver error {}: {}", answer.status, boost::json::serialize(value)));
  return value;
}

}  // namespace

namespace {

// The environment of the driver (and so of the program it starts), with the variables added.
struct Environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
  // Builds the null-terminated pointer array that posix_spawnp takes. The pointers lead into
  // entries, so the array is rebuilt on each call and is valid only until entries changes or the
  // object goes away.
  char** get() {
    pointers.clear();
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

// Copies this process's environment without the variables being set, then appends the new values,
// so that an inherited value cannot win over an added one.
Environment environment_with(const std::vector<std::pair<std::string, std::string>>& added) {
  Environment env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The "=" belongs to the comparison: adding HOME drops "HOME=/x" but keeps "HOMEPAGE=/y".
    for (const auto& [name, value] : added) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) env.entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : added) env.entries.push_back(name + "=" + value);
  return env;
}

// A page command through the injected bridge key, answered as {status, body} (or {error}).
constexpr const char* kPageCall = R"JS(
  const [name, args, done] = arguments;
  const ipc = window.__TOLVEK_IPC__;
  if (!ipc) { done({ error: "no bridge in this page" }); return; }
  fetch("ipc://localhost/" + encodeURIComponent(name), {
    method: "POST",
    headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": ipc.key },
    body: JSON.stringify(args),
  }).then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));
)JS";

// Stores one entry of the program's credential store (the Secret Service), as secret-tool does.
Result<void> store_secret(const std::string& service, const std::string& account, const std::string& secret) {
  int input[2];
  // Close-on-exec keeps the pipe's write end out of secret-tool. With a copy of it open in the
  // child, the child's input would never end. The copy made as descriptor 0 does not carry the
  // flag.
  if (::pipe2(input, O_CLOEXEC) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  const std::string label = "--label=" + service + " " + account;
  // The secret is not among the arguments: secret-tool reads it from its standard input. The pairs
  // after the label are the attributes the entry is looked up by.
  const char* argv[] = {"secret-tool", "store", label.c_str(), "service", service.c_str(), "account", account.c_str(),
                        nullptr};
  pid_t pid = -1;
  // The error number is the return value and errno is not used, so rc is what the message below
  // translates.
  const int rc = posix_spawnp(&pid, "secret-tool", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (rc != 0) {
    ::close(input[1]);
    return fail(fmt::format("could not start secret-tool: {}", std::strerror(rc)));
  }
  // A short write counts as a failure, but it is reported only after the pipe is closed and the
  // child is reaped. Closing the pipe is the end of input that lets secret-tool finish.
  const bool written = ::write(input[1], secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  ::close(input[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("secret-tool could not store " + account);
  return {};
}

// The entries a completed sign-in leaves: the refresh token and the owner of the local history, in
// the namespace of the backend's host.
Result<void> store_signed_in_credentials(const std::string& backend_url, const LocalBackend::SignedIn& signed_in) {
  const auto host_start = backend_url.find("://") + 3;
  const auto host_end = backend_url.find_first_of(":/", host_start);
  const std::string service = std::string(base::kAppIdentifier) + ".auth." + backend_url.substr(host_start, host_end - host_start);
  // The owner is stored only when the token was, and the first failure is what the caller gets.
  if (auto stored = store_secret(service, "refresh-token", signed_in.refresh_token); !stored) return stored;
  return store_secret(service, "local-history-owner", signed_in.user_id);
}

// The test's local backend: the one a living session uses, or a new one on the test's state folder.
Result<std::shared_ptr<LocalBackend>> shared_backend(const std::string& root, std::chrono::seconds timeout,
                                                    std::vector<std::pair<std::string, std::string>> env) {
  static std::mutex mutex;
  // A weak pointer, so that the sessions alone keep the backend alive: it goes away with the last
  // of them and the next call starts a new one. While one lives, the timeout and env of a later
  // call have no effect.
  static std::weak_ptr<LocalBackend> living;
  // Held while the backend starts, so that two callers at once cannot start two backends on the
  // same folder.
  std::lock_guard lock(mutex);
  if (auto backend = living.lock()) return backend;
  auto started = LocalBackend::start({root + "/local-platform", 0, std::move(env), timeout});
  if (!started) return fail(started.error());
  std::shared_ptr<LocalBackend> backend = std::move(*started);
  living = backend;
  return backend;
}

}  // namespace

std::optional<ProcessState> process_state(pid_t pid) {
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // In "42 (my (app)) S 7" the text after the last parenthesis is " S 7", which gives state S and
  // parent 7.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessState st;
  // Both fields are needed. A line cut short gives no state at all, just like a process that has
  // already gone.
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &st.state, &st.parent) != 2) return std::nullopt;
  return st;
}

// Finds direct children only: a grandchild has another parent id and is not in the list.
std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  // The overloads with an error code end the scan on a failure instead of throwing; what was found
  // up to then is returned.
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The folders of processes have purely numeric names, and the other entries of /proc are
    // skipped. This also makes sure that stol below gets digits.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process can end between the listing and this read. It then has no state and is left out,
    // as are zombies.
    if (auto st = process_state(pid); st && st->parent == parent && st->state != 'Z') found.push_back(pid);
  }
  return found;
}

// Gives an empty string when the link cannot be read, for instance because the process has ended.
std::string process_executable(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error).string();
}

// The kernel separates the arguments with null bytes, and they stay in the returned string. A
// search in it finds single arguments, but a text joined with spaces will not match.
std::string process_cmdline(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A return with an error at any step destroys the session object, whose destructor ends what had
// been started by then. The fields are therefore filled in as soon as each part exists.
Result<std::unique_ptr<DesktopSession>> DesktopSession::start(const DesktopOptions& options) {
  // Initialised once for the process on the first call, as the language guarantees for a local
  // static, and a failure is remembered for later calls.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return fail("curl_global_init failed");
  std::unique_ptr<DesktopSession> session(new DesktopSession);
  // One deadline covers the attempts to start the driver, and time spent on the backend counts
  // against it too.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const char* root = std::getenv("TOLVEK_TEST_ROOT");
  std::vector<std::pair<std::string, std::string>> added_env;
  if (options.local_backend) {
    auto backend = shared_backend(root ? root : "/tmp", options.timeout, options.backend_env);
    if (!backend) return fail(backend.error());
    session->backend_ = std::move(*backend);
    const std::string state_dir = session->backend_->state_dir();
    // The program's debug build takes the backend choice from its data folder.
    auto data = base::app_data_dir();
    if (!data) return fail(data.error());
    std::error_code error;
    std::filesystem::create_directories(*data, error);
    std::ofstream(*data / "debug-backend.json", std::ios::trunc) << "{\"backend\":\"local\"}\n";
    added_env.emplace_back("TOLVEK_LOCAL_PLATFORM_DIR", state_dir);
    if (options.signed_in) {
      // Signed in before the program starts, so that its page opens on the workspace as it does for
      // a returning user: the code exchange with the backend, then what a completed sign-in and a
      // completed onboarding leave behind.
      auto signed_in = session->backend_->sign_in_with_code(options.email, std::chrono::seconds(30));
      if (!signed_in) return fail(signed_in.error());
      auto seeded = store_signed_in_credentials(session->backend_->url(), *signed_in);
      if (!seeded) return fail(seeded.error());
      std::ofstream(*data / "onboarding.json", std::ios::trunc)
          << R"({"step":2,"completed":true,"deferred":false,"systemAudioRequested":true})";
      session->user_id_ = signed_in->user_id;
    }
  }
  // Kept in a variable because get() hands out pointers into this object, and each attempt below
  // uses them again.
  Environment driver_env = environment_with(added_env);
  // A port taken by someone else between the probe and the driver's bind: try another.
  for (int attempt = 0; attempt < 5 && session->driver_pid_ < 0; ++attempt) {
    session->port_ = free_port();
    if (session->port_ == 0) return fail("no free port on 127.0.0.1");
    // The port in the name gives each attempt its own log.
    session->log_path_ = fmt::format("{}/webdriver-{}.log", root ? root : "/tmp", session->port_);
    const std::string port_arg = fmt::format("--port={}", session->port_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the log first, and standard error is then made a copy of it. In the
    // other order, errors would go to the old output.
    posix_spawn_file_actions_addopen(&actions, 1, session->log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), "--host=127.0.0.1", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "WebKitWebDriver", &actions, nullptr, const_cast<char**>(argv), driver_env.get());
    posix_spawn_file_actions_destroy(&actions);
    // Ends the start at once: a driver that cannot be executed would fail on another port as well.
    if (rc != 0) return fail(fmt::format("could not start WebKitWebDriver: {}", std::strerror(rc)));
    // Ready when /status answers; gone when the port was taken.
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG this returns the pid only once the driver has exited, so a driver that gave
      // up on its port ends the wait early and does not use up the deadline.
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      auto answer = http("GET", fmt::format("http://127.0.0.1:{}/status", session->port_), {}, 5);
      if (answer && answer->status == 200) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ready) {
      // Recorded only for a driver that answered. The field ends the loop and tells the destructor
      // that there is a process to stop.
      session->driver_pid_ = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (session->driver_pid_ < 0) return fail("WebKitWebDriver did not start");

  boost::json::object browser;
  browser["binary"] = options.program.empty() ? build_dir() + "/tolvek" : options.program;
  // The program creates its web views under automation only when told so (test builds only).
  boost::json::array args{"--automation"};
  for (const auto& a : options.args) args.emplace_back(a);
  browser["args"] = std::move(args);
  boost::json::object always;
  always["webkitgtk:browserOptions"] = std::move(browser);
  boost::json::object capabilities;
  capabilities["alwaysMatch"] = std::move(always);
  boost::json::object request;
  request["capabilities"] = std::move(capabilities);
  // Gets the full timeout, because the driver answers only after it has started the program and
  // connected to it.
  auto answer = http("POST", fmt::format("http://127.0.0.1:{}/session", session->port_),
                     boost::json::serialize(request), static_cast<long>(options.timeout.count()));
  if (!answer) return fail(answer.error());
  auto value = value_of(*answer);
  if (!value) return fail(value.error());
  const auto* id = value->is_object() ? value->as_object().if_contains("sessionId") : nullptr;
  if (!id || !id->is_string()) return fail(fmt::format("no session id in {}", answer->body));
  // From here on the destructor asks the driver to end this session; while the id is empty it
  // skips that request.
  session->session_ = std::string(id->as_string());
  return session;
}

// The script receives the name, the arguments and, added by WebDriver as the last argument, the
// callback that delivers the answer. Only a missing bridge or a failed fetch is an error here: a
// command that answers with another status than 200 comes back as an object, and the caller must
// look at its status.
Result<boost::json::object> DesktopSession::call_page_command(const std::string& name, const boost::json::object& args) {
  auto answer = execute_async(kPageCall, boost::json::array{boost::json::value(name), args});
  if (!answer) return fail(answer.error());
  if (!answer->is_object()) return fail("the page answered no object for " + name);
  const auto& object = answer->as_object();
  if (object.contains("error")) return fail(fmt::format("{}: {}", name, boost::json::serialize(object)));
  return object;
}

// Signs in through the running page's own commands, whereas start() seeds the result before the
// program runs. It needs the local backend, because the code is read from there.
Result<std::string> DesktopSession::sign_in_with_code(const std::string& email) {
  if (!backend_) return fail("no local backend in this session");
  const auto ok = [](const boost::json::object& answer) { return answer.at("status") == boost::json::value(200); };
  // Taken before the code is requested, so that the search starts after older lines and cannot
  // pick up an earlier code for the same address.
  const std::size_t before = backend_->line_count();
  auto sent = call_page_command("account_send_otp", {{"email", email}});
  if (!sent) return fail(sent.error());
  if (!ok(*sent)) return fail("account_send_otp: " + boost::json::serialize(*sent));
  auto code = backend_->wait_for_code(email, before, std::chrono::seconds(30));
  if (!code) return fail(code.error());
  auto verified = call_page_command("account_verify_otp", {{"email", email}, {"code", *code}});
  if (!verified) return fail(verified.error());
  if (!ok(*verified)) return fail("account_verify_otp: " + boost::json::serialize(*verified));
  boost::system::error_code ec;
  // The body arrives as text inside the answer and needs a parse of its own. The id found below
  // points into this value, which has to live until the id is copied at the end.
  auto user = boost::json::parse(verified->at("body").as_string(), ec);
  const auto* id = !ec && user.is_object() ? user.as_object().if_contains("id") : nullptr;
  if (!id || !id->is_string()) return fail("account_verify_otp answered no user: " + boost::json::serialize(*verified));
  // Completing runs the permission probes; a desktop without sound (most test desktops) fails the
  // audio one, and the setup is deferred instead, which opens the workspace just the same.
  auto completed = call_page_command("onboarding_complete");
  if (!completed) return fail(completed.error());
  if (!ok(*completed)) {
    // Tried only after completing was refused. If this is refused too, the message carries both
    // answers, since the first one holds the cause.
    auto deferred = call_page_command("onboarding_navigate", {{"step", 2}, {"deferred", true}});
    if (!deferred) return fail(deferred.error());
    if (!ok(*deferred))
      return fail("onboarding_complete: " + boost::json::serialize(*completed) +
                  "; onboarding_navigate: " + boost::json::serialize(*deferred));
  }
  user_id_ = std::string(id->as_string());
  return user_id_;
}

DesktopSession::~DesktopSession() {
  bool ended = false;
  if (!session_.empty()) {
    auto answer = http("DELETE", fmt::format("http://127.0.0.1:{}/session/{}", port_, session_), {}, 20);
    // Only a 200 counts as ended. A timeout or an error answer leads to the program being ended
    // through its process id.
    ended = answer && answer->status == 200;
  }
  if (driver_pid_ > 0) {
    // A session that never started (its request timed out) or did not end leaves the program the
    // driver started running, and a second instance of it would then only hand over to that one.
    if (!ended) end_children_of(driver_pid_);
    // The driver is stopped after its children, because once it is gone they get another parent
    // and can no longer be found through its pid. The wait then reaps it, so no zombie is left.
    kill(driver_pid_, SIGTERM);
    waitpid(driver_pid_, nullptr, 0);
  }
  backend_.reset();  // after the program, which may still talk to it while it ends
}

// Sends one request of this session and unwraps its answer. A request may take 60 seconds, so a
// script that runs longer fails here as a timeout.
Result<boost::json::value> DesktopSession::command(const std::string& method, const std::string& path,
                                                   const boost::json::value& body) {
  auto answer = http(method, fmt::format("http://127.0.0.1:{}/session/{}{}", port_, session_, path),
                     method == "GET" ? std::string{} : boost::json::serialize(body), 60);
  if (!answer) return fail(answer.error());
  return value_of(*answer);
}

// The script is the body of a function: it finds args in `arguments`, and it must use `return` to
// give a value back.
Result<boost::json::value> DesktopSession::execute(const std::string& script, boost::json::array args) {
  return command("POST", "/execute/sync", boost::json::object{{"script", script}, {"args", std::move(args)}});
}

// The value is what the script passes to the callback that WebDriver adds as the last of its
// arguments; what the script returns is not used.
Result<boost::json::value> DesktopSession::execute_async(const std::string& script, boost::json::array args) {
  return command("POST", "/execute/async", boost::json::object{{"script", script}, {"args", std::move(args)}});
}

Result<void> DesktopSession::navigate(const std::string& url) {
  auto value = command("POST", "/url", boost::json::object{{"url", url}});
  if (!value) return fail(value.error());
  return {};
}

Result<std::string> DesktopSession::current_url() {
  auto value = command("GET", "/url");
  if (!value) return fail(value.error());
  if (!value->is_string()) return fail("the current URL is not a string");
  return std::string(value->as_string());
}

Result<std::string> DesktopSession::title() {
  auto value = command("GET", "/title");
  if (!value) return fail(value.error());
  if (!value->is_string()) return fail("the title is not a string");
  return std::string(value->as_string());
}

// Runs the script every 50 milliseconds until it gives the boolean true; 1 or a non-empty string
// does not count. An error, such as a script failing on a half-loaded page, means not yet, and the
// last one ends up in the message. With a timeout of zero the script is not run.
Result<void> DesktopSession::wait_until(const std::string& script, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = execute(script);
    if (value && value->is_bool() && value->as_bool()) return {};
    last = value ? boost::json::serialize(*value) : value.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(fmt::format("condition `{}` not met in time (last answer: {})", script, last));
}

Result<std::vector<std::string>> DesktopSession::window_handles() {
  auto value = command("GET", "/window/handles");
  if (!value) return fail(value.error());
  if (!value->is_array()) return fail("the window handles are not a list");
  std::vector<std::string> handles;
  // Entries that are not strings are passed over, so the list can be shorter than the driver's.
  for (const auto& h : value->as_array())
    if (h.is_string()) handles.emplace_back(h.as_string());
  return handles;
}

Result<void> DesktopSession::wait_until_program_gone(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto handles = window_handles();
    // A listing that fails counts as the end too, not only an empty one.
    if (!handles || handles->empty()) return {};
    // Checked after the listing, so that even a timeout of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) return fail("the program did not end in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<std::string> DesktopSession::window_handle() {
  auto value = command("GET", "/window");
  if (!value) return fail(value.error());
  if (!value->is_string()) return fail("the window handle is not a string");
  return std::string(value->as_string());
}

// Later page commands of this session go to the chosen window, until another switch.
Result<void> DesktopSession::switch_to_window(const std::string& handle) {
  auto value = command("POST", "/window", boost::json::object{{"handle", handle}});
  if (!value) return fail(value.error());
  return {};
}

namespace {

// Makes current the first window for which `matches` (run with that window current) holds, waiting
// for it to appear; the window that was current stays so when none does.
template <typename Match>
Result<std::string> switch_to_first(DesktopSession& s, Match matches, std::chrono::milliseconds timeout,
                                    const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // May be an error, for instance when the current window has been closed. There is then nothing
  // to go back to, and the search goes on regardless.
  const auto before = s.window_handle();
  std::string seen;
  while (true) {
    auto handles = s.window_handles();
    if (!handles) return fail(handles.error());
    // Emptied for each pass, so the message names the windows of the last pass only.
    seen.clear();
    for (const auto& handle : *handles) {
      if (!s.switch_to_window(handle)) continue;  // closed meanwhile
      auto found = matches(s);
      // A failed check counts as no match, and the window gets another chance in the next pass. On
      // a match the function returns without switching back, which leaves the window current.
      if (found && *found) return handle;
      seen += " " + handle;
    }
    // Checked after a full pass, so each window is tried at least once however short the timeout.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (before) (void)s.switch_to_window(*before);
  return fail(fmt::format("no window with {} in time (windows:{})", what, seen));
}

}  // namespace

Result<std::string> DesktopSession::switch_to_window_with_url(const std::string& part,
                                                              std::chrono::milliseconds timeout) {
  return switch_to_first(
      *this,
      [&](DesktopSession& s) -> Result<bool> {
        // The search has just made the window current, so this is the URL of the window being
        // tried.
        auto url = s.current_url();
        if (!url) return fail(url.error());
        return url->find(part) != std::string::npos;
      },
      timeout, fmt::format("a page URL containing \"{}\"", part));
}

Result<std::string> DesktopSession::switch_to_window_labelled(const std::string& label,
                                                              std::chrono::milliseconds timeout) {
  return switch_to_first(
      *this,
      [&](DesktopSession& s) -> Result<bool> {
        // A page without the bridge gives null, which matches no label.
        auto value = s.execute("const ipc = window.__TOLVEK_IPC__; return ipc ? ipc.label : null;");
        if (!value) return fail(value.error());
        return value->is_string() && value->as_string() == label;
      },
      timeout, fmt::format("the label \"{}\"", label));
}

Result<WindowRect> DesktopSession::window_rect() {
  auto value = command("GET", "/window/rect");
  if (!value) return fail(value.error());
  const auto* rect = value->if_object();
  if (!rect) return fail("the window rect is not an object");
  // Whole numbers are parsed as int64 and fractions as double, so both are accepted. A fraction is
  // cut towards zero, 10.7 becoming 10, and a missing or non-numeric entry gives 0.
  auto number = [&](const char* key) -> int {
    const auto* v = rect->if_contains(key);
    if (!v) return 0;
    if (v->is_int64()) return static_cast<int>(v->as_int64());
    if (v->is_double()) return static_cast<int>(v->as_double());
    return 0;
  };
  return WindowRect{number("x"), number("y"), number("width"), number("height")};
}

Result<Pixels> DesktopSession::screenshot() {
  // WebKit answers a screenshot after the page's next display. A page painted without the
  // accelerated compositor (the program's choice on machines without a GPU) displays only when
  // something on it changes, so a still page would never answer: an invisible, empty element turns
  // while the screenshot is taken, and goes again after.
  (void)execute(R"JS(
    if (!document.body || document.getElementById("tolvek-driver-repaint")) return;
    const turning = document.createElement("div");
    turning.id = "tolvek-driver-repaint";
    turning.setAttribute("aria-hidden", "true");
    turning.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
    document.body.appendChild(turning);
    turning.animate([{ transform: "rotate(0deg)" }, { transform: "rotate(360deg)" }], { duration: 1000, iterations: Infinity });
  )JS");
  // The result is checked only after the helper element has been removed, so a failed screenshot
  // does not leave it in the page.
  auto value = command("GET", "/screenshot");
  (void)execute(R"JS(document.getElementById("tolvek-driver-repaint")?.remove();)JS");
  if (!value) return fail(value.error());
  if (!value->is_string()) return fail("the screenshot is not a string");
  auto png = base::base64_decode(value->as_string());
  if (!png) return fail("the screenshot is not base64: " + png.error());
  return decode_png(*png);
}

// Takes screenshots until two in a row are identical in size and pixels, which needs at least two
// of them. Running out of time is not an error: the last picture comes back with false, and the
// caller decides whether it will do.
Result<DesktopSession::SettledScreenshot> DesktopSession::settled_screenshot(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Pixels last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto shot = screenshot();
    if (!shot) return fail(shot.error());
    if (shot->width == last.width && shot->height == last.height && shot->rgba == last.rgba)
      return SettledScreenshot{std::move(last), true};
    // Keeps the newest picture, so the comparison is between neighbours and a slow animation is
    // not measured against its first frame.
    last = std::move(*shot);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return SettledScreenshot{std::move(last), false};
}

// The value is an element reference, an object that holds the id under element_key. Pass it
// unchanged to click, type_text or right_click. When nothing matches, the driver's error is
// returned.
Result<boost::json::value> DesktopSession::find_element(const std::string& css_selector) {
  return command("POST", "/element", boost::json::object{{"using", "css selector"}, {"value", css_selector}});
}

namespace {

// The W3C name of an element reference's key.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// Requests that name an element in their path need the bare id, while pointer actions take the
// whole reference as their origin.
Result<std::string> element_id(const boost::json::value& element) {
  const auto* reference = element.if_object();
  const auto* id = reference ? reference->if_contains(element_key) : nullptr;
  if (!id || !id->is_string()) return fail("not an element reference: " + boost::json::serialize(element));
  return std::string(id->as_string());
}

// With an element as origin, x and y count from the centre of its visible part, so 0, 0 is the
// middle and not the top left corner.
boost::json::object pointer_move(const boost::json::value& element, int x, int y, int duration_ms) {
  return {{"type", "pointerMove"}, {"origin", element}, {"x", x}, {"y", y}, {"duration", duration_ms}};
}

// Describes one input source whose ticks run in order. The id names the source for the driver.
boost::json::object mouse(boost::json::array ticks) {
  return {{"type", "pointer"},
          {"id", "mouse"},
          {"parameters", boost::json::object{{"pointerType", "mouse"}}},
          {"actions", std::move(ticks)}};
}

}  // namespace

Result<void> DesktopSession::click(const boost::json::value& element) {
  auto id = element_id(element);
  if (!id) return fail(id.error());
  auto value = command("POST", fmt::format("/element/{}/click", *id));
  if (!value) return fail(value.error());
  return {};
}

// The text is sent as key input, so the page sees typing and not just a changed value.
Result<void> DesktopSession::type_text(const boost::json::value& element, const std::string& text) {
  auto id = element_id(element);
  if (!id) return fail(id.error());
  auto value = command("POST", fmt::format("/element/{}/value", *id), boost::json::object{{"text", text}});
  if (!value) return fail(value.error());
  return {};
}

// Each source is one device with its own list of ticks, and ticks at the same position in
// different lists run together. When both requests fail, the error of the chain is reported, as it
// came first.
Result<void> DesktopSession::perform_actions(const boost::json::array& sources) {
  auto performed = command("POST", "/actions", boost::json::object{{"actions", sources}});
  // Released in any case, so that a failed chain leaves no button held for the next one.
  auto released = command("DELETE", "/actions");
  if (!performed) return fail(performed.error());
  if (!released) return fail(released.error());
  return {};
}

Result<void> DesktopSession::right_click(const boost::json::value& element) {
  // Checks the reference before sending, so that a wrong value gives a clear message and no
  // half-formed action.
  if (auto id = element_id(element); !id) return fail(id.error());
  // Moves to the element's centre, then presses and releases button 2, the right one; 0 would be
  // the left button and 1 the middle.
  return perform_actions({mouse({pointer_move(element, 0, 0, 0),
                                 boost::json::object{{"type", "pointerDown"}, {"button", 2}},
                                 boost::json::object{{"type", "pointerUp"}, {"button", 2}}})});
}

}  // namespace tolvek::test
