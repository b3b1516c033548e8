#pragma once
// The AI performance log: one compact JSON line per measured event (provider requests, finished
// capture analyses, screen captures, Listen milestones) in ai-performance.jsonl, emptied once it
// reaches 2 MiB. Every record also goes out as the telemetry event "ai.performance", and a record
// that reports a failure is sent to crash reporting. Producers never wait for the file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/result.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kPerformanceLogFileName = "ai-performance.jsonl";
inline constexpr std::uint64_t kPerformanceLogLimitBytes = 2'097'152;

// What the writer adds to every record.
struct PerformanceFacts {
  std::uint64_t process_id = 0;
  std::string app_version;
  std::string build_mode;  // "release" in a release build
};
// This process: its id, the given version, and the build mode of this binary.
PerformanceFacts process_performance_facts(std::string app_version);

// Runs a job on the blocking pool and returns at once.
using BlockingScheduler = std::function<void(std::function<void()>)>;
// Posts each job to the executor (the runtime's blocking pool).
BlockingScheduler blocking_scheduler(runtime::Executor executor);

// Appends the record as one line under the process-wide log lock, emptying a file of 2 MiB or more
// first. A line torn by a crash before this one is closed with a line break first, so that it never
// swallows the new record.
Status write_performance_event(const std::filesystem::path& path, const boost::json::object& record);

// The complete records of the file, in order; lines that are not a JSON object (a torn last line)
// are skipped. Nothing when the file cannot be read.
std::vector<boost::json::object> read_performance_records(const std::filesystem::path& path);

// Where each record goes besides the file: the telemetry event "ai.performance" and, for a failure,
// the crash report "AI processing failed" of the operation "ai_request".
struct PerformanceReporter {
  std::function<void(const boost::json::object&)> telemetry;
  std::function<void(const boost::json::object&)> failure;
};
// The diagnostics subsystem's telemetry and crash reporting.
PerformanceReporter diagnostics_performance_reporter();

class PerformanceLog {
 public:
  PerformanceLog(PerformanceFacts facts, BlockingScheduler schedule,
                 PerformanceReporter reporter = diagnostics_performance_reporter());

  // Sets the file once; a second call keeps the first path. True when this call set it.
  bool set_location(std::filesystem::path path);
  std::optional<std::filesystem::path> location() const;

  // Completes the record with the writer's members, hands it to telemetry (and crash reporting for a
  // failure) and schedules its line. Never fails and never waits for the file.
  void record(boost::json::object record);

 private:
  PerformanceFacts facts_;
  BlockingScheduler schedule_;
  PerformanceReporter reporter_;
  mutable std::mutex location_lock_;
  std::optional<std::filesystem::path> location_;
};

// The record reports a failure: `status` is the string "error", or `outcome` a string other than
// "success".
bool performance_record_is_failure(const boost::json::object& record);

// The process-wide log, once installed at start-up; records offered before that still reach
// telemetry and crash reporting.
void install_performance_log(PerformanceLog* log);
void record_ai_request_performance(boost::json::object record);

// Set-up: creates the application-data directory, sets the log's file, installs it as the
// recorder of screen-capture records and writes the "telemetry_initialized" record. Returns the
// file's path, or the directory's error.
Result<std::filesystem::path> init_performance_log(PerformanceLog& log, const std::filesystem::path& app_data_dir);
// The same in the application-data directory of the user (XDG data home); its error when it cannot
// be resolved.
Result<std::filesystem::path> init_performance_log(PerformanceLog& log);

}  // namespace tolvek::autopilot
