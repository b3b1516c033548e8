/*
 * Turns worker modes into command-line words and back, and maps a collected child to a verdict:
 * exit code 0 carries its text, exit code 1 is a finished run without text, and the rest are run
 * failures with a reason.
 */
#include "pdf_text/worker_protocol.hpp"

#include <fmt/format.h>

namespace tolvek::pdf_text {

std::string_view pdf_worker_mode_text(PdfWorkerMode mode) {
  return mode == PdfWorkerMode::Probe ? "probe" : "extract";
}

std::optional<PdfWorkerMode> parse_pdf_worker_mode(std::string_view text) {
  if (text == "probe") return PdfWorkerMode::Probe;
  if (text == "extract") return PdfWorkerMode::Extract;
  return std::nullopt;
}

std::string worker_exit_code_text(std::int32_t code) {
  // The cast prints a negative code as its bit pattern: -1 gives "exit code 0xffffffff", while 137
  // gives "exit code 0x89".
  return fmt::format("exit code 0x{:x}", static_cast<std::uint32_t>(code));
}

WorkerRunResult judge_worker_output(WorkerOutput output) {
  using Kind = WorkerRunResult::Kind;
  if (!output.exited) return {Kind::RunFailed, "timed out", std::nullopt};
  if (output.exit_code == 0) {
    if (output.stdout_bytes.size() > kPdfTextLimit) return {Kind::RunFailed, "output over limit", std::nullopt};
    return {Kind::Finished, {}, std::move(output.stdout_bytes)};
  }
  if (output.exit_code == 1) return {Kind::Finished, {}, std::nullopt};
  return {Kind::RunFailed, worker_exit_code_text(output.exit_code), std::nullopt};
}

}  // namespace tolvek::pdf_text
