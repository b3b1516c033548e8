#pragma once
// The parent side of the PDF text worker: one launch, the run with its single retry, and the two
// entry points that the rest of the program uses.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "pdf_text/worker_protocol.hpp"
#include "pdf_text/worker_spawn.hpp"

namespace tolvek::pdf_text {

struct PdfWorkerSettings {
  // The worker executable; empty means the running executable itself.
  std::string executable;
  WorkerLimits limits;
};

// One start and collection of the worker. Records the "Could not extract text from some PDF
// pages" diagnostic when the worker's standard error holds a report object.
WorkerRunResult launch_pdf_text_worker(PdfWorkerMode mode, const std::filesystem::path& path,
                                       const PdfWorkerSettings& settings = {});

// The run with one retry after a setup failure; records "PDF text worker failed" for a final
// setup or run failure. Blocks the calling thread.
PdfWorkerOutcome run_pdf_text_worker(PdfWorkerMode mode, const std::filesystem::path& path,
                                     const PdfWorkerSettings& settings = {});

// The readable text of a stored PDF, or nothing; never an error.
std::optional<std::string> pdf_text_for_prompt(const std::filesystem::path& path,
                                               const PdfWorkerSettings& settings = {});

// Whether the PDF has readable text; the only error is "DOCUMENT_PDF_READER_UNAVAILABLE".
Result<bool> probe_pdf_text(const std::filesystem::path& path, const PdfWorkerSettings& settings = {});

}  // namespace tolvek::pdf_text
