#pragma once
// The extraction driver: load, repair fonts, render up to 512 pages into the text sink, and
// report the run's failures.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_text/failure_report.hpp"

namespace tolvek::pdf_text {

inline constexpr std::size_t kPdfPageCap = 512;
inline constexpr std::string_view kPageSeparator = "\n\n";
inline constexpr std::string_view kTruncationMarker = "\n\n[PDF text truncated at extraction limit]";
inline constexpr std::string_view kProbeResult = "text";

struct PdfExtraction {
  std::optional<std::string> text;
  std::uint64_t page_count = 0;
  std::vector<PdfPageFailure> failures;
};

// The run without its report: what `extract_pdf_text` returns plus what it reports.
PdfExtraction run_pdf_extraction(const std::filesystem::path& path, std::size_t limit, bool probe);
// The same over a PDF held in memory (the fuzz target and benchmarks use it).
PdfExtraction run_pdf_extraction_from_memory(std::string_view bytes, std::size_t limit, bool probe);

// Extract mode: the text, or nothing when the document failed to load or its text is blank.
// Probe mode: "text" when readable text was found, else nothing. Reports the run's failures.
std::optional<std::string> extract_pdf_text(const std::filesystem::path& path, std::size_t limit, bool probe);

}  // namespace tolvek::pdf_text
