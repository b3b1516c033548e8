#include "pdf_text/failure_report.hpp"

#include <unistd.h>

#include <cerrno>

#include "diagnostics/telemetry.hpp"
#include "pdf_text/detail/json_line.hpp"
#include "pdf_text/worker_flags.hpp"

namespace tolvek::pdf_text {

std::string_view first_failure_kind(std::string_view text) {
  const auto sep = text.find(": ");
  if (sep != std::string_view::npos) {
    const auto stage = text.substr(0, sep);
    if (stage == "normalize") return "normalize_panic";
    if (stage == "load") return text.substr(sep + 2).starts_with("panic") ? "load_panic" : "load_error";
  }
  return text.starts_with("panic") ? "page_panic" : "page_error";
}

std::string report_json(const PdfExtractionReport& report) { return detail::compact_report_json(report); }

void report_pdf_page_failures(std::uint64_t page_count, const std::vector<PdfPageFailure>& failures,
                              bool extracted) {
  if (failures.empty()) return;
  PdfExtractionReport report{page_count, failures.size(), extracted,
                             std::string(first_failure_kind(failures.front().text))};
  if (pdf_worker_process()) {
    const std::string line = report_json(report) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    return;
  }
  diagnostics::record_diagnostic_event(kPdfDiagnosticTarget,
                                       {{"pages", report.pages},
                                        {"failedPages", report.failed_pages},
                                        {"extracted", report.extracted},
                                        {"firstFailure", report.first_failure}},
                                       kPageFailuresMessage, false);
}

}  // namespace tolvek::pdf_text
