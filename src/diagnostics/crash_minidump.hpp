#pragma once
// The minidump of a crashed process, taken from outside it (the crash-reporter process): every
// thread is attached with ptrace, and the dump holds the thread list with registers, the loaded
// modules, the memory list (thread stacks only, each capped: no heap), the exception, the system
// and the process's memory map.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "diagnostics/crash_channel.hpp"

namespace tolvek::diagnostics {

struct MinidumpLimits {
  std::size_t stack_bytes_per_thread = 32 * 1024;
  std::size_t max_threads = 1024;
};

// Attaches to the threads of `pid`, reads what the dump needs, lets them go and gives the dump.
// The crashing thread's registers are the ones of the crash message, not those of its handler.
// `while_stopped`, when given, is called while every thread of the process stands still, after the
// threads have been read: what it reads of the process is as the dump shows it.
Result<std::string> write_minidump(pid_t pid, const CrashMessage& crash, const MinidumpLimits& limits = {},
                                   const std::function<void()>& while_stopped = {});

}  // namespace tolvek::diagnostics
