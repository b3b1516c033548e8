// The crash-reporter process: the application's scope arrives on one channel, its crash on the
// other. A crash is answered once the dump is taken; the report is sent afterwards, while the
// application ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash_channel.hpp"
#include "diagnostics/crash_envelope.hpp"
#include "diagnostics/crash_minidump.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/crash_reporter_state.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/scrub.hpp"
#include "diagnostics/secret_pieces.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::diagnostics {
namespace {

// Upload time left after a crash: the reporter is ended by its parent watch at the latest anyway.
constexpr std::chrono::milliseconds upload_limit{20000};
constexpr std::chrono::milliseconds retry_pause{1000};

std::string_view signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

class Server {
 public:
  // False once the scope channel has ended.
  bool read_scope(bool wait) {
    char buffer[max_scope_message + 1];
    for (;;) {
      const ssize_t n = recv(reporter_scope_fd, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      apply(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (wait) return true;
    }
  }

  // Takes the dump, answers the application, sends the report. False when the message was not a
  // crash (a closed channel).
  bool handle_crash() {
    CrashMessage crash;
    ssize_t n = 0;
    do {
      n = recv(reporter_crash_fd, &crash, sizeof crash, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    const bool whole = n == static_cast<ssize_t>(sizeof crash) && crash.magic == CrashMessage{}.magic;
    // Whatever the application said before it crashed counts for this report.
    read_scope(false);

    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known_peer = getsockopt(reporter_crash_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0;
    std::optional<std::string> dump;
    if (whole && known_peer && upload_) {
      auto written = write_minidump(peer.pid, crash, {.stack_bytes_per_thread = crash_settings().stack_bytes_per_thread});
      if (written) dump = std::move(*written);
      else log_note("The crash dump could not be taken: {}", written.error());
    }
    const char answer = 1;
    (void)send(reporter_crash_fd, &answer, 1, MSG_NOSIGNAL);
    if (!whole || !upload_) return true;
    send_report(crash, dump);
    return true;
  }

 private:
  void apply(std::string_view message) {
    if (message.empty()) return;
    const auto kind = static_cast<ScopeMessage>(message.front());
    const std::string text(message.substr(1));
    switch (kind) {
      case ScopeMessage::breadcrumb: {
        boost::system::error_code ec;
        const boost::json::value value = boost::json::parse(text, ec);
        if (ec) return;
        if (auto breadcrumb = breadcrumb_from_json(value)) add_report_breadcrumb(std::move(*breadcrumb));
        return;
      }
      case ScopeMessage::user:
        current_user_ = text;
        set_report_user(text);
        return;
      case ScopeMessage::secret_add:
        if (secrets_.insert(text).second) remember_secret(text);
        return;
      case ScopeMessage::secret_drop:
        if (secrets_.erase(text)) forget_secret(text);
        return;
      case ScopeMessage::upload: upload_ = text != "0"; return;
      case ScopeMessage::session: {
        boost::system::error_code ec;
        const boost::json::value value = boost::json::parse(text, ec);
        if (ec) return;
        if (auto session = report_session_from_json(value)) session_ = std::move(*session);
        return;
      }
    }
  }

  void send_report(const CrashMessage& crash, std::optional<std::string>& dump) {
    const auto dsn = parse_crash_dsn(crash_settings().dsn);
    if (!dsn) return;
    // Every stream of the dump, not the stack copies alone: a register record holds 16 bytes of a
    // secret as easily as a stack does.
    if (dump) SecretPieces(std::vector<std::string>(secrets_.begin(), secrets_.end())).overwrite(*dump);

    ReportEvent event;
    event.event_id = new_event_id();
    event.timestamp = report_now();
    event.level = ReportLevel::fatal;
    event.message = fmt::format("The application crashed ({})", signal_name(crash.info.si_signo));
    event.release = crash_settings().release;
    event.environment = crash_settings().environment;
    event.tags = {{"process", "app"}, {"signal", std::string(signal_name(crash.info.si_signo))}};
    // The known secrets are held here too, so the event's own scrubbing removes them as well.
    auto scrubbed = scrub_report_event(event);
    if (!scrubbed) return;
    // The trail and the user have passed the application's hooks and this process's own.
    const auto trail = report_breadcrumb_trail();
    scrubbed->breadcrumbs.assign(trail.begin(), trail.end());
    scrubbed->user_id = current_user_;
    std::optional<std::string_view> attachment;
    if (dump) attachment = *dump;
    const std::string envelope = crash_envelope(*dsn, *scrubbed, attachment, crashed_session());
    // The crash report exists only here: a failure that may pass is tried again while time is left.
    const auto deadline = std::chrono::steady_clock::now() + upload_limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const PostResult sent = post_crash_envelope(*dsn, crash_client_name(), envelope, left);
      if (sent.outcome == PostOutcome::delivered) return;
      if (sent.outcome == PostOutcome::refused || deadline - std::chrono::steady_clock::now() <= retry_pause) {
        log_note("{}", sent.error);
        return;
      }
      std::this_thread::sleep_for(retry_pause);
    }
  }

  // The application's session, ended by this crash: one more error, the crash itself. Nothing when
  // the application has no session or had already ended it.
  std::optional<ReportSession> crashed_session() const {
    if (!session_ || session_->status != SessionStatus::ok) return std::nullopt;
    ReportSession crashed = *session_;
    crashed.status = SessionStatus::crashed;
    ++crashed.errors;
    crashed.timestamp = report_now();
    if (!crashed.did) crashed.did = current_user_;
    return crashed;
  }

  std::set<std::string> secrets_;
  bool upload_ = true;
  std::optional<std::string> current_user_;
  std::optional<ReportSession> session_;
};

void serve() {
  Server server;
  bool scope_open = true;
  for (;;) {
    pollfd channels[2] = {{reporter_scope_fd, static_cast<short>(scope_open ? POLLIN : 0), 0}, {reporter_crash_fd, POLLIN, 0}};
    if (poll(channels, 2, -1) < 0) {
      if (errno == EINTR) continue;
      report_crash_reporter_failure(CrashReporterSide::crash_reporter, "Error while running server",
                                    fmt::format("Error while running server: {}", std::strerror(errno)));
    }
    if (channels[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      // A crash, or the application gone without one: either way the server's work is done.
      (void)server.handle_crash();
      return;
    }
    if (scope_open && (channels[0].revents & (POLLIN | POLLHUP | POLLERR))) scope_open = server.read_scope(true);
  }
}

}  // namespace

void run_crash_reporter_process(int argc, char** argv) {
  if (!is_crash_reporter_process(argc, argv)) return;
  // A report that cannot be delivered must not end this process by a broken pipe.
  signal(SIGPIPE, SIG_IGN);
  if (auto parent = crash_reporter_parent_from_env()) {
    if (auto watch = spawn_parent_watch(static_cast<pid_t>(*parent), crash_settings().parent_grace); !watch)
      capture_operation_message("crash_reporter_init", {{"process", "crash-reporter"}}, false, watch.error());
  }
  const bool channels = fcntl(reporter_scope_fd, F_GETFD) >= 0 && fcntl(reporter_crash_fd, F_GETFD) >= 0;
  if (!channels) {
    report_crash_reporter_failure(CrashReporterSide::crash_reporter, "Failed to create server with socket name 3",
                                  "Failed to create server with socket name 3: the channels are not open");
  }
  // Tells the application that its crashes are now covered.
  (void)send(reporter_crash_fd, &reporter_serves, 1, MSG_NOSIGNAL);
  serve();
  flush_crash_reports();
  std::_Exit(0);
}

}  // namespace tolvek::diagnostics
