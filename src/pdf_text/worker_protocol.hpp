#pragma once
// The PDF text worker protocol shared by both sides: modes, limits, the run records and the
// parent's judgement of a finished run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::pdf_text {

enum class PdfWorkerMode { Probe = 0, Extract = 1 };

inline constexpr std::string_view kPdfWorkerFlag = "--tolvek-pdf-text-worker";
inline constexpr std::size_t kPdfTextLimit = 4194304;        // 4 MiB of text in extract mode
inline constexpr std::size_t kWorkerStdoutCap = 4194305;     // one byte more tells "over the limit"
inline constexpr std::size_t kWorkerStderrKeep = 16384;      // last 16 KiB of standard error
inline constexpr std::uint64_t kWorkerMemoryLimit = 1073741824;  // 1 GiB address space
inline constexpr std::chrono::milliseconds kWorkerDeadline{60000};
inline constexpr std::chrono::milliseconds kWorkerPollInterval{20};
inline constexpr std::string_view kReaderUnavailable = "DOCUMENT_PDF_READER_UNAVAILABLE";
inline constexpr const char kWorkerFailedMessage[] = "PDF text worker failed";

std::string_view pdf_worker_mode_text(PdfWorkerMode mode);
// Exactly "probe" or "extract" (byte comparison, case-sensitive); anything else is invalid.
std::optional<PdfWorkerMode> parse_pdf_worker_mode(std::string_view text);

struct WorkerCommand {
  std::string program;
  std::vector<std::string> args;
};

// What one spawned child left behind.
struct WorkerOutput {
  std::string stdout_bytes;  // at most the caller's cap
  bool exited = false;       // ended by itself before the deadline
  std::int32_t exit_code = 0;  // exit status, or 128 + signal number for a child killed by a signal
  std::string stderr_bytes;  // the last 16 KiB at most
};

// Result of one launch.
struct WorkerRunResult {
  enum class Kind { SetupFailed, RunFailed, Finished };
  Kind kind = Kind::Finished;
  std::string failure;              // SetupFailed and RunFailed
  std::optional<std::string> text;  // Finished: the output (exit code 0) or nothing (exit code 1)
};

// Result of `run_pdf_text_worker`.
struct PdfWorkerOutcome {
  enum class Kind { Text, Failed, ReaderUnavailable, WorkersUnavailable };
  Kind kind = Kind::Failed;
  std::string text;  // Text: the worker's standard output, not yet checked as UTF-8
};

// "exit code 0x" + the code as an unsigned 32-bit number in lower-case hexadecimal.
std::string worker_exit_code_text(std::int32_t code);

// The judgement of a spawned run's status (the report line is read before this, separately).
WorkerRunResult judge_worker_output(WorkerOutput output);

}  // namespace tolvek::pdf_text
