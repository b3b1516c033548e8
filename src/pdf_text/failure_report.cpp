/*
 * Condenses the failures of an extraction run into one summary and sends it where the current
 * process can deliver it: a JSON line on standard error in the worker, a diagnostic event
 * elsewhere. Only the first failure in the list decides the reported kind, which is read from the
 * prefix of its text. For the receiving side, the same code searches captured standard error for
 * that line and copies only the fields that pass its checks.
 */
#include "pdf_text/failure_report.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/utf8.hpp"
#include "diagnostics/telemetry.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "pdf_text/worker_flags.hpp"

namespace tolvek::pdf_text {
namespace {

// Takes either integer form a parsed value may hold; negative numbers and other types give
// nothing, and the caller then leaves the key out.
std::optional<std::uint64_t> as_unsigned(const boost::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

bool known_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kinds = {"page_error", "page_panic", "normalize_panic",
                                                            "load_error", "load_panic"};
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

boost::json::object known_fields(const boost::json::object& o) {
  boost::json::object fields;
  for (const char* key : {"pages", "failedPages"}) {
    if (const auto* v = o.if_contains(key)) {
      if (auto n = as_unsigned(*v)) fields[key] = *n;
    }
  }
  if (const auto* v = o.if_contains("extracted"); v && v->is_bool()) fields["extracted"] = v->get_bool();
  if (const auto* v = o.if_contains("firstFailure"); v && v->is_string()) {
    const std::string_view kind = v->get_string();
    if (known_kind(kind)) fields["firstFailure"] = kind;
  }
  return fields;
}

}  // namespace

// Sorts by the text before the first ": ". "load: panic: x" has the stage "load" and a rest
// starting with "panic", so it is load_panic. "panic: x" has the stage "panic", which matches
// neither branch, and falls through to page_panic. The prefixes must stay in step with the texts
// that extract.cpp builds.
std::string_view first_failure_kind(std::string_view text) {
  const auto sep = text.find(": ");
  if (sep != std::string_view::npos) {
    const auto stage = text.substr(0, sep);
    if (stage == "normalize") return "normalize_panic";
    if (stage == "load") return text.substr(sep + 2).starts_with("panic") ? "load_panic" : "load_error";
  }
  return text.starts_with("panic") ? "page_panic" : "page_error";
}

std::string report_json(const PdfExtractionReport& report) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("pages");
  w.u64(report.pages);
  w.key("failedPages");
  w.u64(report.failed_pages);
  w.key("extracted");
  w.boolean(report.extracted);
  w.key("firstFailure");
  w.string(report.first_failure);
  w.end_object();
  return out;
}

std::optional<boost::json::object> first_report_object(std::string_view stderr_bytes) {
  const std::string text = base::utf8_lossy(stderr_bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto v = json::parse(line);
    // Other output on the same stream, including valid JSON that is not an object, is passed over.
    if (!v || !v->is_object()) continue;
    return known_fields(v->get_object());
  }
  return std::nullopt;
}

void report_pdf_page_failures(std::uint64_t page_count, const std::vector<PdfPageFailure>& failures,
                              bool extracted) {
  // A run without failures leaves no trace, so front() below always has an element.
  if (failures.empty()) return;
  // The failure count includes entries for the whole document, so it can exceed the page count: a
  // failed load gives 0 pages and 1 failure.
  PdfExtractionReport report{page_count, failures.size(), extracted,
                             std::string(first_failure_kind(failures.front().text))};
  if (pdf_worker_process()) {
    // The line feed separates the report from later output, since the reader splits at line feeds.
    const std::string line = report_json(report) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      // write may accept only part of the line, so the loop resumes at the first unsent byte. An
      // interrupted call is retried; any other error or a zero result drops the rest quietly.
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
