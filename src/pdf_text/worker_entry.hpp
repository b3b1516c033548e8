#pragma once
// The check that `main` makes before anything else: either this process is the PDF text worker
// (it serves one request and the caller returns the exit code from main at once), or it is the
// application and workers become available.

#include <filesystem>
#include <optional>
#include <string>

#include "pdf_text/worker_protocol.hpp"

namespace tolvek::pdf_text {

// In worker mode: serves the request and gives the process's exit code (0, 1 or 2). Otherwise
// marks workers as available and gives nothing. Looks at no more than three arguments after the
// program name.
std::optional<int> run_pdf_text_worker_if_requested(int argc, char** argv);

struct ServedRequest {
  int exit_code = 1;
  std::string output;
};

// The worker's request handling: extract gives (0, text) or (1, ""); probe gives (0, "") or (1, "").
ServedRequest serve_pdf_text_request(PdfWorkerMode mode, const std::filesystem::path& path);

}  // namespace tolvek::pdf_text
