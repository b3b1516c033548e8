#pragma once
// The records that crash reporting carries: breadcrumbs and report events, and their JSON form (the
// event payload and breadcrumb objects of the Sentry protocol).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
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
