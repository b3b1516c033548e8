#pragma once
// The bridge of the pages' crash-report client: the breadcrumbs and report envelopes that the page
// client produces reach the core's crash-report client, which scrubs, keeps and sends them with its
// own reports ("plugin:sentry|breadcrumb", "plugin:sentry|envelope").

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_records.hpp"

namespace tolvek::desktop {

class App;

// One item of an envelope: its header line and its payload bytes.
struct EnvelopeItem {
  boost::json::object header;
  std::string payload;
};

// The envelope text of the crash-report protocol: a header line, then items, each a header line
// ({"type", "length"?}) and a payload of `length` bytes or, without a length, up to the line end.
inline constexpr std::size_t max_envelope_bytes = 8u << 20;
Result<std::vector<EnvelopeItem>> parse_envelope(std::string_view text);

// A page event as the core's client reports it: the message (or the exception's type and value),
// level, tags (the page logger among them), fingerprint and contexts (the page's extra data under
// "extra", the exception's frames under "exception").
struct PageReport {
  diagnostics::ReportScope scope;
  diagnostics::ReportLevel level = diagnostics::ReportLevel::error;
  std::string message;
};
Result<PageReport> page_report(const boost::json::value& event);
// The reports of an envelope's "event" items; items of other types (sessions, client reports,
// attachments) carry nothing the core reports and are skipped.
Result<std::vector<PageReport>> envelope_reports(std::string_view text);

// A page breadcrumb; the page client may leave out type (default), level (info) and timestamp (now).
Result<diagnostics::Breadcrumb> page_breadcrumb(const boost::json::value& value);

struct CrashReportSink {
  std::function<void(diagnostics::Breadcrumb breadcrumb)> breadcrumb;
  std::function<void(PageReport report)> report;
};
// The core's crash-report client (diagnostics/report_client).
CrashReportSink report_client_sink();

// "plugin:sentry|breadcrumb" {breadcrumb: object} and "plugin:sentry|envelope" {envelope: text};
// a breadcrumb or envelope that cannot be read fails the call and reaches nothing.
void add_crash_report_bridge(App& app, CrashReportSink sink);

}  // namespace tolvek::desktop
