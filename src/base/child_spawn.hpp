#pragma once
// Starting another program with only the descriptors it is meant to have. The libraries under this
// program open descriptors without close-on-exec (libcurl's wake-up socket pairs, JavaScriptCore's
// "/dev/urandom"), and a child started the plain way would inherit every one of them.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tolvek::base {

// The child's side, between fork and exec, so async-signal-safe: every descriptor from 3 up becomes
// close-on-exec. The program exec'd then starts with 0, 1 and 2 and with what the child dup2's
// after this call (a dup2 target is inheritable).
void close_on_exec_above_standard() noexcept;

struct ChildProgram {
  std::string path;                     // executed as it is, not looked up in PATH
  std::vector<std::string> arguments;   // the first is the program's own name
  std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; this process's when unset
  // Descriptors the child gets, as (this process's descriptor, its number in the child, above 2).
  // No source may be the target of another pair.
  std::vector<std::pair<int, int>> handed_on;
  bool own_process_group = false;  // the child leads a process group of its own
  bool default_signals = false;    // every signal at its default action and none blocked
};

// Starts the program in a child that holds 0, 1 and 2 of this process, the handed-on descriptors and
// nothing else. Signal handlers of this process never run in the child; without `default_signals`
// the child keeps the calling thread's signal mask and the signals this process ignores. The child's
// process id, or the errno of the step that failed (exec included).
Expected<pid_t, int> spawn_child(const ChildProgram& program);

}  // namespace tolvek::base
