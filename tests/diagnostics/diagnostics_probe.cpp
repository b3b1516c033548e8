// Writes diagnostics for the standard-error tests:
//   diagnostics_probe format <text>...   one "Could not finish: <text>" diagnostic per text
//   diagnostics_probe static             fixed messages (copied unchanged, braces included)
//   diagnostics_probe report <text>      with a bound client: the diagnostic, then its queued report
//                                        as JSON on standard output
//   diagnostics_probe note <text>        with a bound client: a note "Kept <text>", then the number of
//                                        queued reports on standard output
//   diagnostics_probe closed-pipe        standard error is a pipe without reader; prints "alive" after
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdio>
#include <string_view>

#include "diagnostics/log.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/startup.hpp"

using namespace tolvek::diagnostics;

int main(int argc, char** argv) {
  mark_process_start();
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "format") {
    for (int i = 2; i < argc; ++i) TOLVEK_LOG_DIAGNOSTIC("Could not finish: {}", argv[i]);
    return 0;
  }
  if (mode == "static") {
    TOLVEK_LOG_DIAGNOSTIC("Reading {config} failed");
    TOLVEK_LOG_DIAGNOSTIC("Retrying with Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln");
    return 0;
  }
  if (mode == "report" && argc == 3) {
    bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
    TOLVEK_LOG_DIAGNOSTIC("Could not finish: {}", argv[2]);
    for (const auto& event : take_queued_reports()) {
      std::puts(boost::json::serialize(report_event_to_json(event)).c_str());
    }
    return 0;
  }
  if (mode == "note" && argc == 3) {
    bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
    log_note("Kept {}", argv[2]);
    std::printf("%zu\n", take_queued_reports().size());
    return 0;
  }
  if (mode == "closed-pipe") {
    int fds[2];
    if (pipe(fds) != 0) return 3;
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    TOLVEK_LOG_DIAGNOSTIC("nobody reads this");
    std::puts("alive");
    return 0;
  }
  return 2;
}
