#pragma once
// The application's handler for the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). It
// only does what is safe inside a signal handler: it copies the crash into static memory, sends it
// over the crash channel, waits (bounded) for the reporter's answer, then lets the signal end the
// process as it would have without the handler.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tolvek::diagnostics {

// Installs the handler for the fatal signals, sending to `crash_fd` (kept open for the rest of the
// process). False when a handler could not be installed (the ones installed are taken back).
bool install_crash_handler(int crash_fd, std::chrono::milliseconds answer_limit);

// Gives the calling thread an alternate signal stack (one per process: the main thread's), so that a
// stack overflow there still reaches the handler.
void use_crash_alternate_stack();

// Where the handler reads the number of the last scope message queued, which the crash message
// carries (see ScopeQueue). Kept for the rest of the process.
void set_crash_scope_numbers(const std::atomic<std::uint64_t>* last_queued);

// The descriptor given to install_crash_handler, or -1.
int crash_handler_fd();

}  // namespace tolvek::diagnostics
