/*
 * Starts the PDF text worker and turns what comes back into an answer for the caller. Both
 * pdf_text_for_prompt and probe_pdf_text go through run_pdf_text_worker, which launches, launches
 * once more if setup failed, and records a failure that remains. While workers are not available,
 * the two fall back to the reader held in an atomic pointer. Workers must therefore be enabled, or
 * a reader installed, before the first call, or there is nothing to read with.
 */
#include "pdf_text/worker_run.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "diagnostics/telemetry.hpp"
#include "pdf_text/failure_report.hpp"
#include "pdf_text/worker_flags.hpp"

namespace tolvek::pdf_text {
namespace {

std::atomic<InProcessPdfReader> in_process_reader{nullptr};

Result<std::string> running_executable() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(std::strerror(errno));
  // readlink adds no terminator and does not report truncation, so a result that fills all 4096
  // bytes counts as too long.
  if (static_cast<std::size_t>(n) >= buf.size()) return fail(std::strerror(ENAMETOOLONG));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace

WorkerRunResult launch_pdf_text_worker(PdfWorkerMode mode, const std::filesystem::path& path,
                                       const PdfWorkerSettings& settings) {
  using Kind = WorkerRunResult::Kind;
  std::string program = settings.executable;
  if (program.empty()) {
    auto exe = running_executable();
    if (!exe) return {Kind::SetupFailed, "executable: " + exe.error(), std::nullopt};
    program = std::move(*exe);
  }
  WorkerCommand command{program, {std::string(kPdfWorkerFlag), std::string(pdf_worker_mode_text(mode)), path.native()}};
  auto output = spawn_pdf_text_worker(command, kWorkerStdoutCap, settings.limits);
  if (!output) return {Kind::SetupFailed, output.error(), std::nullopt};
  // This must come before judge_worker_output, which takes the output by move. Page failures are
  // thus recorded even for a run that is then judged as failed.
  if (auto fields = first_report_object(output->stderr_bytes)) {
    diagnostics::record_diagnostic_event(kPdfDiagnosticTarget, std::move(*fields), kPageFailuresMessage, false);
  }
  return judge_worker_output(std::move(*output));
}

PdfWorkerOutcome run_pdf_text_worker(PdfWorkerMode mode, const std::filesystem::path& path,
                                     const PdfWorkerSettings& settings) {
  using Kind = WorkerRunResult::Kind;
  if (!pdf_worker_available()) return {PdfWorkerOutcome::Kind::WorkersUnavailable, {}};
  WorkerRunResult run = launch_pdf_text_worker(mode, path, settings);
  // Only a setup failure is repeated. A timeout or a bad exit code is final, so one call waits out
  // at most one deadline.
  if (run.kind == Kind::SetupFailed) run = launch_pdf_text_worker(mode, path, settings);
  if (run.kind == Kind::Finished) {
    if (run.text) return {PdfWorkerOutcome::Kind::Text, std::move(*run.text)};
    return {PdfWorkerOutcome::Kind::Failed, {}};
  }
  const bool setup = run.kind == Kind::SetupFailed;
  diagnostics::record_diagnostic_event(kPdfDiagnosticTarget,
                                       {{"mode", pdf_worker_mode_text(mode)}, {"reason", run.failure}, {"setup", setup}},
                                       kWorkerFailedMessage, false);
  // Here the text field holds an error code and not document text, so callers must check the kind
  // before using it.
  if (setup) return {PdfWorkerOutcome::Kind::ReaderUnavailable, std::string(kReaderUnavailable)};
  return {PdfWorkerOutcome::Kind::Failed, {}};
}

std::optional<std::string> pdf_text_for_prompt(const std::filesystem::path& path, const PdfWorkerSettings& settings) {
  PdfWorkerOutcome outcome = run_pdf_text_worker(PdfWorkerMode::Extract, path, settings);
  switch (outcome.kind) {
    case PdfWorkerOutcome::Kind::WorkersUnavailable:
      if (const InProcessPdfReader reader = in_process_reader.load()) return reader(path, kPdfTextLimit, false);
      return std::nullopt;
    case PdfWorkerOutcome::Kind::Text:
      // Exit code 0 alone is not enough for a prompt: blank output or invalid UTF-8 also gives
      // nothing.
      if (base::is_valid_utf8(outcome.text) && !base::is_blank(outcome.text)) return std::move(outcome.text);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Result<bool> probe_pdf_text(const std::filesystem::path& path, const PdfWorkerSettings& settings) {
  const PdfWorkerOutcome outcome = run_pdf_text_worker(PdfWorkerMode::Probe, path, settings);
  switch (outcome.kind) {
    case PdfWorkerOutcome::Kind::WorkersUnavailable:
      // Only the presence of a value counts, so a reader that returns an empty string still means
      // true.
      if (const InProcessPdfReader reader = in_process_reader.load()) return reader(path, 0, true).has_value();
      return fail(std::string(kReaderUnavailable));
    case PdfWorkerOutcome::Kind::Text:
      // A successful probe has empty output, so the text is not looked at.
      return true;
    case PdfWorkerOutcome::Kind::ReaderUnavailable:
      return fail(std::string(kReaderUnavailable));
    case PdfWorkerOutcome::Kind::Failed:
      break;
  }
  return false;
}

void enable_pdf_text_workers() { detail::set_pdf_worker_available(true); }

void install_in_process_pdf_reader(InProcessPdfReader reader) { in_process_reader.store(reader); }

}  // namespace tolvek::pdf_text
