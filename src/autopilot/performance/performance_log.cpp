/*
 * Completes measured events with facts about the process, hands them to the reporters and appends
 * them as JSON lines to a file. Reporting happens on the caller's thread, while the file write
 * goes through the scheduler. Producers use a free function that finds the installed log through
 * an atomic pointer and falls back to the reporters alone while none is installed. Writes in this
 * process share one mutex, whichever log object or path they come from.
 */
#include "autopilot/performance/performance_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include "autopilot/screen_capture/capture_ocr_record.hpp"
#include "base/app_paths.hpp"
#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"
#include "json/writer.hpp"

namespace tolvek::autopilot {
namespace {

// A function-local static is built on first use, so the lock is ready however early a write comes.
// It orders threads of this process only.
std::mutex& performance_file_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<PerformanceLog*>& installed_log() {
  static std::atomic<PerformanceLog*> log{nullptr};
  return log;
}

// Sets `key` in place when present, else appends it.
void set_member(boost::json::object& record, std::string_view key, boost::json::value value) {
  if (auto* existing = record.if_contains(key)) {
    *existing = std::move(value);
  } else {
    record.emplace(key, std::move(value));
  }
}

// One write call may take only part of the bytes, so the loop drops what was accepted and
// continues with the rest. An interrupted call is repeated; any other error ends the loop and may
// leave a partial line in the file.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(base::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

PerformanceFacts process_performance_facts(std::string app_version) {
#ifdef NDEBUG
  constexpr std::string_view mode = "release";
#else
  constexpr std::string_view mode = "debug";
#endif
  return {static_cast<std::uint64_t>(::getpid()), std::move(app_version), std::string(mode)};
}

// Posting never runs the job inside the call, so the caller does not wait for it even when already
// on that executor.
BlockingScheduler blocking_scheduler(runtime::Executor executor) {
  return [executor = std::move(executor)](std::function<void()> job) { boost::asio::post(executor, std::move(job)); };
}

Status write_performance_event(const std::filesystem::path& path, const boost::json::object& record) {
  std::string line;
  json::TextWriter writer(line);
  writer.value(record);
  line += '\n';

  // The lock covers the size check, the emptying and the append together. Otherwise another thread
  // could add a line between the check and the truncation and lose it. The record is turned into
  // text beforehand to keep the locked part short.
  std::lock_guard guard(performance_file_lock());
  // Read access is needed for the look at the last byte below. Append mode makes each write land
  // at the current end, which is offset 0 after a truncation. The mode 0600 applies only when the
  // file is created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(base::os_error_text(errno));
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  Status status;
  // The size is tested before the new line is added, so the file may pass the limit by one record:
  // at 2,097,151 bytes the line is still appended, and the next call empties the file.
  if (sized && static_cast<std::uint64_t>(st.st_size) >= kPerformanceLogLimitBytes) {
    if (::ftruncate(fd, 0) != 0) status = fail(base::os_error_text(errno));
  } else if (sized && st.st_size > 0) {
    // Starting from a line break means a failed read inserts nothing. If the file ends in a torn
    // {"a":1 the new text starts with a line break, leaving the fragment on a line of its own for
    // the reader to skip.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  if (status) status = write_all(fd, line);
  // A close error is reported only when nothing failed earlier, so the first cause is kept.
  if (::close(fd) != 0 && status) status = fail(base::os_error_text(errno));
  return status;
}

std::vector<boost::json::object> read_performance_records(const std::filesystem::path& path) {
  std::vector<boost::json::object> out;
  auto text = base::read_text_file(base::posix_file_system(), path);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    // Without a further line break, substr takes all that remains, so a complete last record is
    // still read.
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(line, error);
    if (!error && value.is_object()) out.push_back(std::move(value.as_object()));
  }
  return out;
}

// A status other than "error" does not settle the matter: status "ok" with outcome "timeout" is
// still a failure. Members that are absent or not strings do not count.
bool performance_record_is_failure(const boost::json::object& record) {
  if (const auto* status = record.if_contains("status"); status && status->is_string() && status->as_string() == "error")
    return true;
  const auto* outcome = record.if_contains("outcome");
  return outcome && outcome->is_string() && outcome->as_string() != "success";
}

PerformanceReporter diagnostics_performance_reporter() {
  return {[](const boost::json::object& record) { diagnostics::capture_telemetry_event("ai.performance", record); },
          [](const boost::json::object& record) {
            diagnostics::capture_operation_event("ai_request", "AI processing failed", record);
          }};
}

PerformanceLog::PerformanceLog(PerformanceFacts facts, BlockingScheduler schedule, PerformanceReporter reporter)
    : facts_(std::move(facts)), schedule_(std::move(schedule)), reporter_(std::move(reporter)) {}

bool PerformanceLog::set_location(std::filesystem::path path) {
  std::lock_guard guard(location_lock_);
  if (location_) return false;
  location_ = std::move(path);
  return true;
}

std::optional<std::filesystem::path> PerformanceLog::location() const {
  std::lock_guard guard(location_lock_);
  return location_;
}

// The process facts replace members of the same name from the caller. Reporters run before the
// path is looked up, so a record without a file still reaches them.
void PerformanceLog::record(boost::json::object record) {
  try {
    set_member(record, "processId", facts_.process_id);
    set_member(record, "appVersion", boost::json::string(facts_.app_version));
    set_member(record, "buildMode", boost::json::string(facts_.build_mode));
    if (reporter_.telemetry) reporter_.telemetry(record);
    if (reporter_.failure && performance_record_is_failure(record)) reporter_.failure(record);
    std::optional<std::filesystem::path> path = location();
    if (!path || !schedule_) return;
    // The job owns its path and record and does not touch this object, so it may run after the
    // call has returned. A write error can only go to standard error, because the caller is gone
    // by then.
    schedule_([path = std::move(*path), record = std::move(record)] {
      if (auto written = write_performance_event(path, record); !written)
        diagnostics::write_standard_error_line("[autopilot] could not write performance event: " + written.error());
    });
  } catch (...) {
    // A record that cannot be completed or scheduled is dropped; producers never see a failure.
  }
}

// The pointer is stored without ownership, so the log must stay alive while installed. The release
// store pairs with the acquire load below, which lets a producer that sees the pointer also see
// the log set up before it.
void install_performance_log(PerformanceLog* log) { installed_log().store(log, std::memory_order_release); }

void record_ai_request_performance(boost::json::object record) {
  if (PerformanceLog* log = installed_log().load(std::memory_order_acquire)) {
    log->record(std::move(record));
    return;
  }
  // Before set-up: the telemetry event and the crash report still go out; only the line is lost.
  const PerformanceReporter reporter = diagnostics_performance_reporter();
  reporter.telemetry(record);
  if (performance_record_is_failure(record)) reporter.failure(record);
}

// The order matters: the directory must exist before a write can open the file, and the path is
// set before the log is installed, so that records arriving through it already have a file.
Result<std::filesystem::path> init_performance_log(PerformanceLog& log, const std::filesystem::path& app_data_dir) {
  TRY(base::create_directories_durably(base::posix_file_system(), app_data_dir));
  const std::filesystem::path path = app_data_dir / std::string(kPerformanceLogFileName);
  log.set_location(path);
  install_performance_log(&log);
  // The recorder looks up the installed log on each event instead of holding a reference to this
  // one.
  screen_capture::set_performance_recorder([](boost::json::object event) { record_ai_request_performance(std::move(event)); });
  const std::int64_t now = base::unix_ms_now();
  // A clock set before 1970 gives a negative time, which the unsigned cast would turn into a huge
  // number; it is stored as 0.
  log.record({{"schemaVersion", 1}, {"eventType", "telemetry_initialized"},
              {"timestampUnixMs", static_cast<std::uint64_t>(now < 0 ? 0 : now)}});
  return path;
}

Result<std::filesystem::path> init_performance_log(PerformanceLog& log) {
  const std::filesystem::path dir = TRY(base::app_data_dir());
  return init_performance_log(log, dir);
}

}  // namespace tolvek::autopilot
