#pragma once
// Native crash reporting. The program starts a second copy of itself, the crash-reporter process
// (the first argument "--tolvek-crash-reporter"), which waits for the application to crash, takes a
// minidump of it from outside, removes the secrets the application held from it and sends it with
// a crash report. The application keeps the reporter's breadcrumbs and user up to date, and the
// secrets it holds where the reporter reads them at a crash.
//
//   int run(int argc, char** argv) {
//     const auto crash_client = diagnostics::crash_client_options(settings);
//     diagnostics::run_crash_reporter_process(argc, argv);  // never returns in the reporter
//     ... build the application ...
//     diagnostics::attach_crash_reporter();
//   }

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::diagnostics {

struct CrashClientSettings {
  std::string dsn;  // empty: reports are kept but nothing is sent and no reporter is started
  std::string release;
  std::string environment = "production";
  // How long the reporter lives on after the application has ended.
  std::chrono::milliseconds parent_grace{30000};
  // How long the crash handler waits for the reporter's answer before the process ends anyway.
  std::chrono::milliseconds crash_answer_limit{10000};
  std::size_t stack_bytes_per_thread = 32 * 1024;
  std::chrono::milliseconds flush_limit{2000};
  // Native crash upload at start (set_native_crash_upload changes it later).
  bool native_upload = true;
  // How often queued reports are sent while the program runs; zero: only at each flush.
  std::chrono::milliseconds send_interval{5000};
  // The program started as the crash reporter; empty: this program's own executable.
  std::string reporter_program;
  // How long the attaching thread waits for a started reporter to say that it serves.
  std::chrono::milliseconds reporter_ready_limit{30000};
  // Error-level reports without a stack of their own carry the reporting thread's stack.
  bool attach_stack_traces = true;
};

// The build's crash-report address (empty when not configured).
std::string_view configured_crash_dsn();
// The address this process's crash-report client was set up with by crash_client_options (a test
// build may have been pointed elsewhere); the build's own until then. The page's reports go there
// too, so that both sides' reports reach the same project.
std::string crash_client_dsn();

// Closes the client when the run function ends.
class CrashClientGuard {
 public:
  CrashClientGuard() = default;
  CrashClientGuard(CrashClientGuard&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  CrashClientGuard& operator=(CrashClientGuard&&) = delete;
  ~CrashClientGuard();

 private:
  friend CrashClientGuard crash_client_options(CrashClientSettings settings, int argc, char** argv);
  bool active_ = false;
};

// Whether this process was started as the crash-reporter process.
bool is_crash_reporter_process(int argc, char** argv);

// Binds the process's crash-report client with these settings (the release-health session only in
// the application process).
CrashClientGuard crash_client_options(CrashClientSettings settings, int argc, char** argv);

// In the crash-reporter process: serves the application and ends the process with code 0, however
// it ends. Returns at once in the application process.
void run_crash_reporter_process(int argc, char** argv);

// In the application process: starts the thread "tolvek-crash-reporter", which starts the reporter,
// allows it to read this process, installs the crash handler and the crash-reporter handle. Nothing
// in the reporter process, or without a usable address.
void attach_crash_reporter();

// Waits until the reporter is attached (its handle installed); false when the limit passes first or
// no reporter is being attached. Gives its process id.
std::optional<pid_t> wait_for_crash_reporter(std::chrono::milliseconds limit);

// Native crash upload on or off (a user setting; on by default). Off, a crash sends nothing. Told to
// the reporter at once when it is attached, and at attachment otherwise.
void set_native_crash_upload(bool on);
bool native_crash_upload();

// Sends the queued reports and the session's update, waiting at most the flush limit (2 seconds).
// A post that may pass later (no answer, 429, 5xx) ends the flush: that report and the ones not tried
// yet go back to the front of the queue, and the session update waits for the next flush; so do the
// reports left when the limit passes. A report the service refused for good is not sent again.
void flush_crash_reports();

// Ends the run's release-health session with the status "exited" (the framework's exit event; closing
// the client does it too for a session still open).
void end_crash_session();

// TOLVEK_CRASH_REPORTER_PARENT: unsigned decimal, one leading "+" accepted, at most 4294967295.
std::optional<std::uint32_t> parse_crash_reporter_parent(std::string_view text);
std::optional<std::uint32_t> crash_reporter_parent_from_env();

// Returns when the process has ended, or at once with an error when it cannot be watched.
Status watch_crash_reporter_parent(pid_t parent);

// Starts the thread "tolvek-crash-reporter-parent": it waits for the parent, then for the grace
// period, then ends this process with code 0.
Status spawn_parent_watch(pid_t parent, std::chrono::milliseconds grace);

// The failure's operation report ("crash_reporter_init"); ends the process with code 0 when the
// failure belongs to the crash-reporter process.
enum class CrashReporterSide { app, crash_reporter };
void report_crash_reporter_failure(CrashReporterSide side, std::string_view message, std::string_view cause);

}  // namespace tolvek::diagnostics
