#pragma once
// Every thread started with pthread_create (std::thread, the runtime's pools, GLib's and other
// libraries' threads) gets an alternate signal stack of its own before its start routine runs, so
// that a stack overflow on any thread still reaches the crash handler. The stack is mapped with a
// PROT_NONE guard page below it and unmapped when the thread ends.
//
// This is done by thread_signal_stacks.cpp, which defines pthread_create itself and calls the C
// library's: it is linked into every program that links the diagnostics library (not into the
// library's archive, where nothing would pull it in). Under ThreadSanitizer, which intercepts
// pthread_create itself, it is left out. A thread that already has an alternate stack when its start
// routine runs (one a sanitizer gave it) keeps that one.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace tolvek::diagnostics {

// The crash handler's frame is small (its message is static), but the kernel puts the whole signal
// frame, with the extended register state, on the same stack.
inline constexpr std::size_t min_signal_stack_bytes = 64 * 1024;

// The size of each thread's alternate stack: at least SIGSTKSZ (which the C library reads from the
// processor at run time) and 64 KiB, in whole pages.
inline std::size_t thread_signal_stack_bytes() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t wanted = std::max<std::size_t>(min_signal_stack_bytes, static_cast<std::size_t>(SIGSTKSZ));
  return (wanted + page - 1) / page * page;
}

}  // namespace tolvek::diagnostics
