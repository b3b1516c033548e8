#pragma once
// The two hooks every report and breadcrumb passes before it leaves the program, the journal of
// scrubbed breadcrumbs, and the link to the crash-reporter process that receives them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/report_records.hpp"

namespace tolvek::diagnostics {

inline constexpr std::size_t breadcrumb_journal_capacity = 1000;

// Before-send hook: the event in its JSON form, scrubbed as a whole and read back. Nothing when either
// conversion fails; such an event is dropped, never sent unscrubbed.
std::optional<ReportEvent> scrub_report_event(const ReportEvent& event);

// Before-breadcrumb hook: scrubs message and data, keeps a copy in the journal and forwards one to the
// attached crash-reporter process. Never drops a breadcrumb.
Breadcrumb scrub_report_breadcrumb(Breadcrumb breadcrumb);

// The newest scrubbed breadcrumbs, oldest first.
std::vector<Breadcrumb> breadcrumb_journal();

// The connection to the crash-reporter process, as the crash-report client provides it.
class CrashReporterLink {
 public:
  virtual ~CrashReporterLink() = default;
  virtual void send_breadcrumb(const Breadcrumb& breadcrumb) = 0;
  virtual void send_user(const std::string& id) = 0;
};

// Stores the link after replaying the installation identity (as a user) and the journal to it, oldest
// first. A link stored before is dropped.
void install_crash_reporter_handle(std::unique_ptr<CrashReporterLink> link);

// Takes the link out (the run function does so after the event loop has returned).
std::unique_ptr<CrashReporterLink> take_crash_reporter_handle();

// The installation's identity: set once, later attempts are ignored. Setting it forwards it as the
// user to an attached crash-reporter process.
void set_installation_identity(std::string identity);
std::optional<std::string> installation_identity();

}  // namespace tolvek::diagnostics
