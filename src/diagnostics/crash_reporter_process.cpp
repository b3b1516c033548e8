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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/secure_wipe.hpp"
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
#include "diagnostics/secret_registry.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::diagnostics {
namespace {

// Upload time left after a crash: the reporter is ended by its parent watch at the latest anyway.
constexpr std::chrono::milliseconds upload_limit{20000};
constexpr std::chrono::milliseconds retry_pause{1000};
// How long a crash waits for the scope messages the application queued before it: well inside the
// crash handler's wait for the answer.
constexpr std::chrono::milliseconds scope_catch_up_idle{1500};
constexpr std::chrono::milliseconds scope_catch_up_limit{6000};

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
    // Whatever the application said before it crashed counts for this report: its sending thread
    // still runs while the crashing one waits for the answer.
    if (whole) read_scope_until(crash.last_scope_message);

    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known_peer = getsockopt(reporter_crash_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0;
    std::optional<std::string> dump;
    // Empty until read; wiped once the report is out.
    std::vector<std::string> held;
    bool held_read = false;
    if (whole && known_peer && upload_) {
      // The secrets as the application held them at the moment its threads are read.
      auto read_held = [&] {
        held = read_secret_registry(peer.pid, crash.secret_registry);
        held_read = true;
      };
      auto written = write_minidump(peer.pid, crash, {.stack_bytes_per_thread = crash_settings().stack_bytes_per_thread},
                                    read_held);
      if (written) dump = std::move(*written);
      else log_note("The crash dump could not be taken: {}", written.error());
      if (!held_read) read_held();
    }
    const char answer = 1;
    (void)send(reporter_crash_fd, &answer, 1, MSG_NOSIGNAL);
    if (!whole || !upload_) return true;
    send_report(crash, dump, held);
    for (std::string& secret : held) base::secure_wipe(secret);
    return true;
  }

 private:
  // Reads scope messages until the one numbered `last` has come, or the channel ends, or the
  // application's sender stops making progress (it may have crashed itself, or be stuck behind
  // the crash): at most scope_catch_up_idle without a message, scope_catch_up_limit in all.
  void read_scope_until(std::uint64_t last) {
    const auto start = std::chrono::steady_clock::now();
    auto idle_until = start + scope_catch_up_idle;
    while (last_number_ < last) {
      const auto now = std::chrono::steady_clock::now();
      const auto until = std::min(idle_until, start + scope_catch_up_limit);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (left.count() <= 0) break;
      pollfd ready{reporter_scope_fd, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0 || !read_scope(true)) break;
      idle_until = std::chrono::steady_clock::now() + scope_catch_up_idle;
    }
    read_scope(false);
  }

  void apply(std::string_view message) {
    if (message.size() < kScopeHeaderBytes) return;
    const auto kind = static_cast<ScopeMessage>(message.front());
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < kScopeNumberBytes; ++i)
      number |= std::uint64_t{static_cast<unsigned char>(message[1 + i])} << (8 * i);
    last_number_ = std::max(last_number_, number);
    const std::string text(message.substr(kScopeHeaderBytes));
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

  void send_report(const CrashMessage& crash, std::optional<std::string>& dump, const std::vector<std::string>& held) {
    const auto dsn = parse_crash_dsn(crash_settings().dsn);
    if (!dsn) return;
    // Every stream of the dump, not the stack copies alone: a register record holds 16 bytes of a
    // secret as easily as a stack does.
    const SecretPieces pieces(held);
    if (dump) pieces.overwrite(*dump);

    ReportEvent event;
    event.event_id = new_event_id();
    event.timestamp = report_now();
    event.level = ReportLevel::fatal;
    event.message = fmt::format("The application crashed ({})", signal_name(crash.info.si_signo));
    event.release = crash_settings().release;
    event.environment = crash_settings().environment;
    event.tags = {{"process", "app"}, {"signal", std::string(signal_name(crash.info.si_signo))}};
    auto scrubbed = scrub_report_event(event);
    if (!scrubbed) return;
    // The trail and the user have passed the application's hooks and this process's own, but with
    // the secrets known then: a breadcrumb recorded before a secret was held still holds it. The
    // secrets held at the crash go out of the whole event as out of the dump.
    const auto trail = report_breadcrumb_trail();
    scrubbed->breadcrumbs.assign(trail.begin(), trail.end());
    scrubbed->user_id = current_user_;
    if (!pieces.empty()) {
      boost::json::value value = report_event_to_json(*scrubbed);
      filter_secret_pieces(value, pieces);
      auto filtered = report_event_from_json(value);
      if (!filtered) return;  // never sent with a piece of a secret left in it
      scrubbed = std::move(*filtered);
    }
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

  bool upload_ = true;
  std::uint64_t last_number_ = 0;  // of the newest scope message read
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
