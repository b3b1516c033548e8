#pragma once
// The summary of one extraction run's failures: built at the end of the run, written as the one
// report line on the worker's standard error, or recorded as a diagnostic in any other process.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::pdf_text {

struct PdfPageFailure {
  std::uint32_t page = 0;  // 0 for failures of the whole document
  std::string text;        // "<stage>: <message>" or the extractor's own error text
};

struct PdfExtractionReport {
  std::uint64_t pages = 0;
  std::uint64_t failed_pages = 0;
  bool extracted = false;
  std::string first_failure;  // one of the five kinds
  bool operator==(const PdfExtractionReport&) const = default;
};

// Diagnostic events of the PDF code carry this target. (Messages are static texts.)
inline constexpr const char kPdfDiagnosticTarget[] = "pdf_text";
inline constexpr const char kPageFailuresMessage[] = "Could not extract text from some PDF pages";

// "page_error", "page_panic", "normalize_panic", "load_error" or "load_panic".
std::string_view first_failure_kind(std::string_view failure_text);

// Compact JSON of the report, keys in their fixed order, without a line feed.
std::string report_json(const PdfExtractionReport& report);

// The parent's reading of a worker's kept standard error: decoded lossily, split into lines (a final
// "\r" dropped), the first line that parses as a JSON object. Only the report's four known keys, with
// their expected types, are kept, in the report's key order; every other member is dropped, since the
// worker's output is not trusted. Nothing when no line is a JSON object.
std::optional<boost::json::object> first_report_object(std::string_view stderr_bytes);

// Does nothing for an empty list. In the worker process writes the report line to standard error;
// anywhere else records the diagnostic "Could not extract text from some PDF pages".
void report_pdf_page_failures(std::uint64_t page_count, const std::vector<PdfPageFailure>& failures,
                              bool extracted);

}  // namespace tolvek::pdf_text
