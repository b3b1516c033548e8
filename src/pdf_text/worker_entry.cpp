#include "pdf_text/worker_entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "pdf_text/extract.hpp"
#include "pdf_text/quiet_faults.hpp"
#include "pdf_text/worker_flags.hpp"
#include "pdf_text/worker_run.hpp"

namespace tolvek::pdf_text {
namespace {

// Ends the worker without a word on standard error: the report line must stay the only
// structured content there, and the parent sees only the exit status.
[[noreturn]] void silent_terminate() { std::abort(); }

bool read_start_byte() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ServedRequest serve_pdf_text_request(PdfWorkerMode mode, const std::filesystem::path& path) {
  if (mode == PdfWorkerMode::Extract) {
    auto text = extract_pdf_text(path, kPdfTextLimit, false);
    if (text) return {0, std::move(*text)};
    return {1, {}};
  }
  return {extract_pdf_text(path, 0, true) ? 0 : 1, {}};
}

std::optional<int> run_pdf_text_worker_if_requested(int argc, char** argv) {
  const int given = argc > 1 ? std::min(argc - 1, 3) : 0;
  if (given < 1 || std::string_view(argv[1]) != kPdfWorkerFlag) {
    enable_pdf_text_workers();
    return std::nullopt;
  }
  detail::set_pdf_worker_process(true);
  std::set_terminate(silent_terminate);
  ::signal(SIGPIPE, SIG_IGN);  // a closed standard output must give exit code 2, not a signal
  silence_pdf_library_output();
  if (!read_start_byte()) return 2;
  if (given < 3) return 2;
  const auto mode = parse_pdf_worker_mode(argv[2]);
  if (!mode) return 2;
  const ServedRequest served = serve_pdf_text_request(*mode, std::filesystem::path(argv[3]));
  // write(2) keeps nothing buffered, so a complete write is also the flush.
  if (!write_all(STDOUT_FILENO, served.output)) return 2;
  return served.exit_code;
}

}  // namespace tolvek::pdf_text
