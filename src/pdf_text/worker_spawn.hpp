#pragma once
// Starting one confined worker child and collecting what it writes.
//
// The child is our own executable, started with fork/exec: its own process group (so that the
// whole group can be killed when the run ends), a parent-death signal, a 1 GiB address-space limit
// and no core dumps. The start byte is written only after those limits are in place (after exec
// succeeded), so no worker code runs unconfined.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "pdf_text/worker_protocol.hpp"

namespace tolvek::pdf_text {

struct WorkerLimits {
  std::chrono::milliseconds deadline = kWorkerDeadline;
  std::uint64_t memory_limit = kWorkerMemoryLimit;
};

// Runs the command with piped standard streams until it exits or the deadline passes (then the
// child's process group is killed). The failure text is a setup failure: "job object: ",
// "job: " or "spawn: " followed by the system's error text.
Result<WorkerOutput> spawn_pdf_text_worker(const WorkerCommand& command, std::size_t stdout_cap,
                                           const WorkerLimits& limits = {});

// Reads at most `cap` bytes, then drains the rest so that the writer never blocks. Closes `fd`.
std::string read_worker_pipe_head(int fd, std::size_t cap);
// Reads to the end in 8 KiB chunks keeping only the last `keep` bytes. Closes `fd`.
std::string read_worker_pipe(int fd, std::size_t keep);

}  // namespace tolvek::pdf_text
