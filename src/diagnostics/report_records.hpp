#pragma once
// The records that crash reporting carries: breadcrumbs and report events, and their JSON form (the
// event payload and breadcrumb objects of the Sentry protocol).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tolvek::diagnostics {

enum class ReportLevel { debug, info, warning, error, fatal };

using ReportClock = std::chrono::system_clock;
// Timestamps are kept to the microsecond, the precision their JSON form carries.
using ReportTime = std::chrono::time_point<ReportClock, std::chrono::microseconds>;

ReportTime report_now();

struct Breadcrumb {
  std::string type = "default";
  std::string category;
  std::optional<std::string> message;
  ReportLevel level = ReportLevel::info;
  boost::json::object data;
  ReportTime timestamp{};

  bool operator==(const Breadcrumb&) const = default;
};

// One frame of a stack: where it was, in which loaded module, and the nearest symbol when the module
// exports one there.
struct StackFrame {
  std::uint64_t instruction_addr = 0;
  std::string module;           // the module's file
  std::uint64_t image_addr = 0;  // where the module is loaded
  std::optional<std::string> symbol;
  std::uint64_t symbol_addr = 0;  // with a symbol only

  bool operator==(const StackFrame&) const = default;
};

// The thread that made a report, with its stack, the outermost call first.
struct ReportThread {
  std::uint64_t id = 0;
  std::string name;
  std::vector<StackFrame> frames;

  bool operator==(const ReportThread&) const = default;
};

// A loaded module, by which the service finds the symbols of the build.
struct DebugImage {
  std::string code_file;
  std::uint64_t image_addr = 0;
  std::uint64_t image_size = 0;
  std::string code_id;   // the GNU build id in hexadecimal; empty without one
  std::string debug_id;  // the build id as a GUID; empty without one

  bool operator==(const DebugImage&) const = default;
};

struct ReportEvent {
  std::string event_id;  // 32 lowercase hexadecimal digits
  ReportTime timestamp{};
  ReportLevel level = ReportLevel::error;
  std::string message;
  std::string release;
  std::string environment;
  std::vector<std::pair<std::string, std::string>> tags;  // in the order they were set
  std::vector<std::string> fingerprint;
  boost::json::object contexts;  // context name -> object
  std::optional<std::string> user_id;
  std::vector<Breadcrumb> breadcrumbs;
  std::optional<ReportThread> thread;  // "threads": the reporting thread
  std::vector<DebugImage> debug_images;  // "debug_meta"

  bool operator==(const ReportEvent&) const = default;
};

std::string_view report_level_name(ReportLevel level);
std::optional<ReportLevel> report_level_from_name(std::string_view name);

boost::json::value breadcrumb_to_json(const Breadcrumb& breadcrumb);
Result<Breadcrumb> breadcrumb_from_json(const boost::json::value& value);

boost::json::value report_event_to_json(const ReportEvent& event);
Result<ReportEvent> report_event_from_json(const boost::json::value& value);

// A fresh random event id.
std::string new_event_id();

}  // namespace tolvek::diagnostics
