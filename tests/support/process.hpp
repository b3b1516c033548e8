#pragma once
// Running helper programs from tests: argv in, exit code and captured output out.

#include <string>
#include <vector>

#include "support/paths.hpp"

namespace tolvek::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program could not be started or was killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with the given standard input; waits for it to end.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

// The environment variable's value, or the fallback when unset.
std::string env_or(const char* name, const std::string& fallback = {});

}  // namespace tolvek::test
