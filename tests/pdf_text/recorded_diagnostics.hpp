#pragma once
// Observes the diagnostic events the PDF code records: a crash-report client bound for the
// observer's lifetime, whose queued reports are read back as each event's message and fields (in
// the order they were recorded).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/report_client.hpp"

namespace tolvek::pdf_text::test {

// One field of an event: written in tests with the value's C++ type, compared as JSON.
struct DiagnosticField {
  DiagnosticField(std::string n, boost::json::value v) : name(std::move(n)), value(std::move(v)) {}
  DiagnosticField(std::string n, std::uint64_t v) : name(std::move(n)), value(v) {}
  DiagnosticField(std::string n, bool v) : name(std::move(n)), value(v) {}
  DiagnosticField(std::string n, const std::string& v) : name(std::move(n)), value(v) {}

  std::string name;
  boost::json::value value;
  bool operator==(const DiagnosticField&) const = default;
};

inline void PrintTo(const DiagnosticField& f, std::ostream* os) { *os << f.name << '=' << boost::json::serialize(f.value); }

inline std::vector<DiagnosticField> fields_of(const boost::json::object& o) {
  std::vector<DiagnosticField> fields;
  for (const auto& member : o) fields.push_back({std::string(member.key()), member.value()});
  return fields;
}

inline std::optional<std::vector<DiagnosticField>> fields_of(const std::optional<boost::json::object>& o) {
  if (!o) return std::nullopt;
  return fields_of(*o);
}

struct DiagnosticEvent {
  std::string message;
  std::vector<DiagnosticField> fields;
};

class RecordedDiagnostics {
 public:
  RecordedDiagnostics() { diagnostics::bind_report_client({}); }
  ~RecordedDiagnostics() { diagnostics::unbind_report_client(); }
  RecordedDiagnostics(const RecordedDiagnostics&) = delete;
  RecordedDiagnostics& operator=(const RecordedDiagnostics&) = delete;

  // Every event recorded since the observer started (or was last cleared), oldest first. Each one
  // must be an error-level report of the "pdf_text" target.
  std::vector<DiagnosticEvent>& events() {
    for (auto& report : diagnostics::take_queued_reports()) {
      EXPECT_EQ(report.level, diagnostics::ReportLevel::error) << report.message;
      EXPECT_EQ(report.tags, (std::vector<std::pair<std::string, std::string>>{{"operation", "pdf_text"}}));
      DiagnosticEvent event{report.message, {}};
      if (const auto* fields = report.contexts.if_contains("operation"); fields && fields->is_object()) {
        event.fields = fields_of(fields->get_object());
      } else {
        ADD_FAILURE() << "no operation fields in the report of " << report.message;
      }
      events_.push_back(std::move(event));
    }
    return events_;
  }

 private:
  std::vector<DiagnosticEvent> events_;
};

}  // namespace tolvek::pdf_text::test
