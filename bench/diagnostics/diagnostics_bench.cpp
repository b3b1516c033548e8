// The cost of the diagnostics on the paths that call them often: scrubbing a typical line, a
// diagnostic without and with a crash-report client, and a telemetry breadcrumb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "diagnostics/log.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/scrub.hpp"
#include "diagnostics/telemetry.hpp"

namespace {

using namespace tolvek::diagnostics;

const std::string plain_line =
    "Could not restore window protection after capture: the window was closed before the change";
const std::string secret_line =
    "GET https://auth.example/cb?code=1234&state=9 failed for /home/alice/Documents/cv.pdf with Bearer abc.def";

// Points descriptor 2 at /dev/null for the rest of the process, so benchmarks that run later are
// silenced too. If the open fails, standard error stays as it was and the messages are printed.
void silence_standard_error() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDERR_FILENO);
}

void BM_ScrubPlainLine(benchmark::State& state) {
  // DoNotOptimize makes the result count as used; without it the compiler could drop work whose
  // result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(scrub_sensitive_text(plain_line));
}
BENCHMARK(BM_ScrubPlainLine);

void BM_ScrubLineWithSecrets(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scrub_sensitive_text(secret_line));
}
BENCHMARK(BM_ScrubLineWithSecrets);

void BM_LogDiagnosticWithoutClient(benchmark::State& state) {
  silence_standard_error();
  // The binding outlives a single benchmark, so it is cleared here rather than relying on which
  // benchmark ran before.
  unbind_report_client();
  for (auto _ : state) TOLVEK_LOG_DIAGNOSTIC("Could not save the window geometry: {}", "disk full");
}
BENCHMARK(BM_LogDiagnosticWithoutClient);

void BM_LogDiagnosticWithClient(benchmark::State& state) {
  silence_standard_error();
  bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  // Filled before the timed loop, so the events are part of the setup and not of the measured
  // cost.
  for (int i = 0; i < 100; ++i) capture_telemetry_event("startup", {{"step", "builder"}});  // a full-ish trail
  for (auto _ : state) {
    TOLVEK_LOG_DIAGNOSTIC("Could not save the window geometry: {}", "disk full");
    // The reports are taken out with the timer stopped: the queue does not grow from one iteration
    // to the next, and emptying it is not counted.
    state.PauseTiming();
    take_queued_reports();
    state.ResumeTiming();
  }
  unbind_report_client();
}
BENCHMARK(BM_LogDiagnosticWithClient);

void BM_TelemetryEvent(benchmark::State& state) {
  bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  for (auto _ : state) capture_telemetry_event("voice.phase", {{"sessionId", "6f1c"}, {"phase", "listening"}});
  unbind_report_client();
}
BENCHMARK(BM_TelemetryEvent);

}  // namespace
