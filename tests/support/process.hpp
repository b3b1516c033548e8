#pragma once
// Running helper programs from tests: argv in, exit code and captured output out.

#include <sys/types.h>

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

// The frame of the kill -9 loops: a helper program that writes one number a line on its standard output
// after each step it has made durable (its acknowledgements), killed with SIGKILL at a random moment.
class AckingChild {
 public:
  // Starts argv[0] (a path) with standard output on a pipe; started() tells whether it ran.
  explicit AckingChild(const std::vector<std::string>& argv);
  AckingChild(const AckingChild&) = delete;
  AckingChild& operator=(const AckingChild&) = delete;
  // A child still running is killed and reaped.
  ~AckingChild();

  bool started() const { return pid_ > 0; }
  // Reads until at least `want` acknowledgements have arrived or the output ends; answers the last
  // number read (0 before the first).
  long read_acks(long want);
  // SIGKILL, the rest of the output read, the child reaped; true when the signal ended it (false when
  // it had already ended by itself).
  bool kill_and_reap();
  long last_ack() const { return last_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  long last_ = 0;
  std::string pending_;
};

}  // namespace tolvek::test
