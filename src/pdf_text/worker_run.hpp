#pragma once
// The parent side of the PDF text worker: one launch, the run with its single retry, and the two
// entry points that the rest of the program uses.

#include <cstddef>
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

// The application's start: from now on this process reads PDF text through workers, each a start of
// the running program. The application links no PDF reader of its own.
void enable_pdf_text_workers();

// A process that cannot start workers (one that is not the program: a test, a benchmark) reads the
// text itself, with the reader that the PDF text library installs in every program that links it
// (extract_pdf_text). Without one, such a process has no PDF reader.
using InProcessPdfReader = std::optional<std::string> (*)(const std::filesystem::path& path, std::size_t limit,
                                                         bool probe);
void install_in_process_pdf_reader(InProcessPdfReader reader);

}  // namespace tolvek::pdf_text
