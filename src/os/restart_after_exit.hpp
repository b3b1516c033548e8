#pragma once
// Starting a program again once this process has gone: the single-instance lock would otherwise hand
// a start made while we still run back to us. A waiting shell polls for our end (a zombie that our
// parent has not reaped counts as ended) and then execs the program; everything reaches it as
// arguments, none of it as script text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::os {

// The arguments this process was started with, from the kernel's copy (the first is its own path).
std::vector<std::string> own_arguments();

// Starts `program` with this process's arguments (less the first) once this process has ended, in a
// process group of its own. `name` is the waiting shell's $0. False when it could not be started.
bool start_after_this_process(const std::filesystem::path& program, std::string_view name);

}  // namespace tolvek::os
