#include "diagnostics/crash_reporter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/child_spawn.hpp"
#include "diagnostics/crash_channel.hpp"
#include "diagnostics/crash_envelope.hpp"
#include "diagnostics/crash_handler.hpp"
#include "diagnostics/crash_reporter_state.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/known_secrets.hpp"
#include "diagnostics/scope_queue.hpp"
#include "diagnostics/scrub.hpp"
#include "diagnostics/secret_registry.hpp"
#include "diagnostics/startup.hpp"
#include "diagnostics/telemetry.hpp"

extern char** environ;

namespace tolvek::diagnostics {
namespace {

constexpr std::string_view parent_variable = "TOLVEK_CRASH_REPORTER_PARENT";

std::atomic<bool> upload_on{true};

// The attachment as the start-up and the tests wait for it.
struct Attachment {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // a thread is attaching
  std::optional<pid_t> reporter;
};
Attachment& attachment() {
  static Attachment instance;
  return instance;
}
void attachment_done(std::optional<pid_t> reporter) {
  Attachment& a = attachment();
  std::lock_guard lock(a.mutex);
  a.pending = false;
  a.reporter = reporter;
  a.changed.notify_all();
}

// Made once the reporter serves, and kept for the rest of the run: any thread may be queueing.
std::atomic<ScopeQueue*> scope_queue{nullptr};

void send_scope(ScopeMessage kind, std::string_view text) {
  if (ScopeQueue* queue = scope_queue.load(std::memory_order_acquire)) queue->push(kind, text);
}

// The held secrets are kept where the reporter reads them at a crash.
void register_secret(std::string_view secret, bool held) {
  if (held) {
    registry_hold_secret(secret);
  } else {
    registry_drop_secret(secret);
  }
}

// The reporter keeps the session's latest state, to end it "crashed" in the crash report.
void forward_session(const ReportSession& session) {
  send_scope(ScopeMessage::session, boost::json::serialize(report_session_to_json(session)));
}

class ChannelLink final : public CrashReporterLink {
 public:
  void send_breadcrumb(const Breadcrumb& breadcrumb) override {
    send_scope(ScopeMessage::breadcrumb, boost::json::serialize(breadcrumb_to_json(breadcrumb)));
  }
  void send_user(const std::string& id) override { send_scope(ScopeMessage::user, id); }
};

std::string executable_path() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

// The reporter's environment: this process's, with the parent variable set to this process. Built
// here and handed to the spawn, since changing the running process's own environment is not safe
// while other threads read it.
std::vector<std::string> reporter_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with(parent_variable) && text.size() > parent_variable.size() && text[parent_variable.size()] == '=') continue;
    out.emplace_back(text);
  }
  out.push_back(fmt::format("{}={}", parent_variable, getpid()));
  return out;
}

struct SpawnedReporter {
  pid_t pid = -1;
  int scope = -1;
  int crash = -1;
};

// Socket ends for the reporter are first moved above the two descriptors they are given as there,
// so that neither is overwritten by the other's dup2.
Result<SpawnedReporter> spawn_reporter() {
  int scope_pair[2], crash_pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, scope_pair) != 0)
    return fail(fmt::format("Failed to spawn process: {}", std::strerror(errno)));
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, crash_pair) != 0) {
    const int error = errno;
    close(scope_pair[0]), close(scope_pair[1]);
    return fail(fmt::format("Failed to spawn process: {}", std::strerror(error)));
  }
  const int child_scope = fcntl(scope_pair[1], F_DUPFD_CLOEXEC, 10);
  const int child_crash = fcntl(crash_pair[1], F_DUPFD_CLOEXEC, 10);
  close(scope_pair[1]), close(crash_pair[1]);
  auto close_all = [&] {
    close(scope_pair[0]), close(crash_pair[0]);
    if (child_scope >= 0) close(child_scope);
    if (child_crash >= 0) close(child_crash);
  };
  if (child_scope < 0 || child_crash < 0) {
    const int error = errno;
    close_all();
    return fail(fmt::format("Failed to spawn process: {}", std::strerror(error)));
  }

  const std::string path =
      crash_settings().reporter_program.empty() ? executable_path() : crash_settings().reporter_program;
  // The reporter starts with no blocked signals and with default actions, whatever this thread has,
  // and with the two channels as the only descriptors beyond the standard three.
  base::ChildProgram reporter{.path = path,
                              .arguments = {path, std::string(crash_reporter_flag)},
                              .environment = reporter_environment(),
                              .handed_on = {{child_scope, reporter_scope_fd}, {child_crash, reporter_crash_fd}},
                              .default_signals = true};
  const auto spawned = path.empty() ? Expected<pid_t, int>(std::unexpected(ENOENT)) : base::spawn_child(reporter);
  close(child_scope), close(child_crash);
  if (!spawned) {
    close(scope_pair[0]), close(crash_pair[0]);
    return fail(fmt::format("Failed to spawn process: {}", std::strerror(spawned.error())));
  }
  return SpawnedReporter{*spawned, scope_pair[0], crash_pair[0]};
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// A started reporter says once, on the crash channel, that it serves. Something else started in its
// place (a program that ends, or never answers) is no reporter: crashes would go unreported while
// the application believed them covered.
Status wait_until_reporter_serves(int crash, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("Failed to spawn process: the crash reporter did not answer");
    pollfd ready{crash, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail(fmt::format("Failed to spawn process: {}", std::strerror(errno)));
    if (polled == 0) continue;
    char answer = 0;
    const ssize_t n = recv(crash, &answer, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 1 && answer == reporter_serves) return {};
    return fail("Failed to spawn process: the crash reporter ended before it served");
  }
}

void end_reporter(const SpawnedReporter& spawned) {
  close(spawned.scope), close(spawned.crash);
  kill(spawned.pid, SIGKILL);
  while (waitpid(spawned.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void connect_crash_reporter() {
  name_this_thread("tolvek-crash-reporter");
  auto spawned = spawn_reporter();
  if (!spawned) {
    const std::string& text = spawned.error();
    report_crash_reporter_failure(CrashReporterSide::app, text.substr(0, text.find(':')), text);
    attachment_done(std::nullopt);
    return;
  }
  if (auto served = wait_until_reporter_serves(spawned->crash, crash_settings().reporter_ready_limit); !served) {
    end_reporter(*spawned);
    const std::string& text = served.error();
    report_crash_reporter_failure(CrashReporterSide::app, text.substr(0, text.find(':')), text);
    attachment_done(std::nullopt);
    return;
  }
  // Only the reporter may read this process. Without the Yama module the call answers EINVAL, and
  // then nothing restricts a process of the same user anyway.
  if (prctl(PR_SET_PTRACER, static_cast<unsigned long>(spawned->pid), 0, 0, 0) != 0 && errno != EINVAL)
    log_note("Could not allow the crash reporter to read this process: {}", std::strerror(errno));

  // Every secret held so far, and each one from now on, is where the reporter finds it before a
  // crash can be reported.
  observe_known_secrets(register_secret);
  if (!install_crash_handler(spawned->crash, crash_settings().crash_answer_limit)) {
    const std::string cause = fmt::format("Failed to attach crash handler: {}", std::strerror(errno));
    observe_known_secrets(nullptr);
    registry_clear();
    end_reporter(*spawned);
    report_crash_reporter_failure(CrashReporterSide::app, "Failed to attach crash handler", cause);
    attachment_done(std::nullopt);
    return;
  }
  auto* queue = new ScopeQueue(spawned->scope);  // lives as long as the process
  set_crash_scope_numbers(&queue->last_queued());
  scope_queue.store(queue, std::memory_order_release);
  send_scope(ScopeMessage::upload, upload_on.load() ? "1" : "0");
  observe_report_session(forward_session);
  install_crash_reporter_handle(std::make_unique<ChannelLink>());
  record_startup_step("crash_reporter_attached");
  attachment_done(spawned->pid);

  // The reporter is this process's child: reaped here when it ends (after a crash report, or when
  // something killed it), so it never lingers as a zombie. Crashes after that are not reported; the
  // handler finds the channel closed and lets the signal take its course.
  int status = 0;
  while (waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Sends what the client queues, every few seconds, until the client is closed.
class ReportSender {
 public:
  void start(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || interval.count() <= 0) return;
    stop_ = false;
    interval_ = interval;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
      // Without the thread, queued reports still go out at each flush.
    }
  }
  void stop() {
    std::thread finished;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_.notify_all();
      finished = std::move(thread_);
    }
    if (finished.joinable()) finished.join();
  }

 private:
  void run() {
    name_this_thread("tolvek-report-sender");
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, interval_, [this] { return stop_; })) {
      lock.unlock();
      flush_crash_reports();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::chrono::milliseconds interval_{5000};
  std::thread thread_;
};

ReportSender& report_sender() {
  static ReportSender sender;
  return sender;
}

}  // namespace

std::string_view configured_crash_dsn() { return TOLVEK_CRASH_REPORT_DSN; }

// Closing the client sends what is queued (within the flush limit) first.
CrashClientGuard::~CrashClientGuard() {
  if (!active_) return;
  report_sender().stop();
  end_report_session(SessionStatus::exited);
  flush_crash_reports();
  unbind_report_client();
}

bool is_crash_reporter_process(int argc, char** argv) { return argc > 1 && argv[1] == crash_reporter_flag; }

CrashClientGuard crash_client_options(CrashClientSettings settings, int argc, char** argv) {
  const bool reporter = is_crash_reporter_process(argc, argv);
  const bool usable = parse_crash_dsn(settings.dsn).has_value();
  upload_on.store(settings.native_upload);
  set_crash_settings(settings, reporter);
  CrashClientGuard guard;
  if (!usable) return guard;
  bind_report_client({.release = settings.release,
                      .environment = settings.environment,
                      .attach_stack_traces = settings.attach_stack_traces});
  guard.active_ = true;
  // The reporter has no session of its own and sends its few reports itself, before it ends.
  if (!reporter) {
    start_report_session();
    report_sender().start(settings.send_interval);
  }
  return guard;
}

void attach_crash_reporter() {
  if (crash_reporter_role() || !parse_crash_dsn(crash_settings().dsn)) return;
  use_crash_alternate_stack();
  {
    std::lock_guard lock(attachment().mutex);
    attachment().pending = true;
  }
  try {
    std::thread(connect_crash_reporter).detach();
  } catch (const std::exception& error) {
    attachment_done(std::nullopt);
    log_note("Crash reports are off for this run: {}", error.what());
    capture_operation_message("crash_reporter_init", {{"process", "app"}}, false, error.what());
  }
}

std::optional<pid_t> wait_for_crash_reporter(std::chrono::milliseconds limit) {
  Attachment& a = attachment();
  std::unique_lock lock(a.mutex);
  a.changed.wait_for(lock, limit, [&] { return !a.pending; });
  return a.reporter;
}

void set_native_crash_upload(bool on) {
  upload_on.store(on);
  send_scope(ScopeMessage::upload, on ? "1" : "0");
}

bool native_crash_upload() { return upload_on.load(); }

void flush_crash_reports() {
  static std::mutex sending;
  static std::size_t dropped_told = 0;  // under `sending`
  if (!report_client_active()) return;
  const auto dsn = parse_crash_dsn(crash_settings().dsn);
  if (!dsn) return;
  std::lock_guard lock(sending);
  const auto deadline = std::chrono::steady_clock::now() + crash_settings().flush_limit;
  const auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  const std::string client = crash_client_name();
  std::vector<ReportEvent> events = take_queued_reports();
  std::size_t next = 0;
  bool held_back = false;
  for (; next < events.size(); ++next) {
    const auto left = time_left();
    if (left.count() <= 0) {
      held_back = true;
      break;
    }
    const PostResult posted = post_crash_envelope(*dsn, client, crash_envelope(*dsn, events[next], std::nullopt), left);
    if (posted.outcome == PostOutcome::retry_later) {
      held_back = true;
      break;
    }
    if (posted.outcome == PostOutcome::refused)
      log_note("A crash report was refused and is not sent again: {}", posted.error);
  }
  if (next < events.size())
    return_queued_reports(std::vector<ReportEvent>(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(next)),
                                                   std::make_move_iterator(events.end())));
  if (!held_back) {
    if (auto update = pending_session_update(); update && time_left().count() > 0) {
      const PostResult posted = post_crash_envelope(*dsn, client, session_envelope(*dsn, update->session), time_left());
      if (posted.outcome != PostOutcome::retry_later) session_update_sent(update->version);
      if (posted.outcome == PostOutcome::refused)
        log_note("A session update was refused and is not sent again: {}", posted.error);
    }
  }
  if (const std::size_t dropped = dropped_report_count(); dropped > dropped_told) {
    log_note("{} crash reports were dropped because too many were waiting to be sent", dropped - dropped_told);
    dropped_told = dropped;
  } else if (dropped < dropped_told) {
    dropped_told = dropped;  // a client bound afresh counts from zero
  }
}

void end_crash_session() { end_report_session(SessionStatus::exited); }

std::optional<std::uint32_t> parse_crash_reporter_parent(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> crash_reporter_parent_from_env() {
  const char* value = std::getenv(std::string(parent_variable).c_str());
  if (!value) return std::nullopt;
  return parse_crash_reporter_parent(value);
}

Status watch_crash_reporter_parent(pid_t parent) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (fd < 0) return fail(fmt::format("Could not watch process {}: {}", parent, std::strerror(errno)));
  pollfd ended{fd, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  if (close(fd) != 0) return fail(fmt::format("Could not stop watching process {}: {}", parent, std::strerror(errno)));
  return {};
}

Status spawn_parent_watch(pid_t parent, std::chrono::milliseconds grace) {
  try {
    std::thread([parent, grace] {
      name_this_thread("tolvek-crash-reporter-parent");
      (void)watch_crash_reporter_parent(parent);
      std::this_thread::sleep_for(grace);
      std::_Exit(0);
    }).detach();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return {};
}

void report_crash_reporter_failure(CrashReporterSide side, std::string_view message, std::string_view cause) {
  const bool reporter = side == CrashReporterSide::crash_reporter;
  capture_operation_message("crash_reporter_init",
                            {{"cause", cause}, {"process", reporter ? "crash-reporter" : "app"}}, false, message);
  if (!reporter) {
    log_note("Crash reports are off for this run: {}", cause);
    return;
  }
  flush_crash_reports();
  std::_Exit(0);
}

}  // namespace tolvek::diagnostics

namespace tolvek::diagnostics {
namespace {
struct SettingsSlot {
  CrashClientSettings settings;
  bool reporter = false;
  bool set = false;
};
SettingsSlot& settings_slot() {
  static SettingsSlot slot;
  return slot;
}
}  // namespace

void set_crash_settings(CrashClientSettings settings, bool reporter) {
  settings_slot().settings = std::move(settings);
  settings_slot().reporter = reporter;
  settings_slot().set = true;
}
std::string crash_client_dsn() {
  return settings_slot().set ? settings_slot().settings.dsn : std::string(configured_crash_dsn());
}
const CrashClientSettings& crash_settings() { return settings_slot().settings; }
bool crash_reporter_role() { return settings_slot().reporter; }
std::string crash_client_name() {
  std::string_view release = settings_slot().settings.release;
  const std::size_t at = release.find('@');
  return fmt::format("tolvek/{}", at == std::string_view::npos ? release : release.substr(at + 1));
}

}  // namespace tolvek::diagnostics
