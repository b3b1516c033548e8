// Native crash reports: from the crash to the envelope stored by the ingestion service (goal: under
// 1 s), and the minidump's size for a program with 50 threads (goal: under 2 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_ingestion/fake_ingestion.hpp"

extern char** environ;

namespace {

struct Probe {
  pid_t pid = -1;
  int in = -1, out = -1;
};

// Starts the probe and waits for its "attached" line (the reporter is ready).
Probe start_probe(const std::string& dsn, int threads) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("CRASH_PROBE_DSN=" + dsn);
  env.push_back("CRASH_PROBE_THREADS=" + std::to_string(threads));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = CRASH_PROBE_PATH;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  Probe probe;
  if (posix_spawn(&probe.pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) probe.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]), close(out[1]);
  probe.in = in[1], probe.out = out[0];
  std::string line;
  char c = 0;
  while (read(probe.out, &c, 1) == 1 && c != '\n') line += c;
  if (!line.starts_with("attached ") || line == "attached -1") probe.pid = -1;
  return probe;
}

// What a signed-in program with an own key holds: a provider key, a refresh token and an access
// token, each removed from the dump piece by piece before it is sent.
std::string held_secrets() {
  std::string lines = "secret sk-proj-Qm7vT2xW9kLp4RzN8cYb3HdF6gJs1AeUoViXq5\nsecret rt_9Kq2Lm7Xv4Bn8Zc1Wd5Fj3\nsecret eyJ";
  for (int i = 0; i < 250; ++i) lines += static_cast<char>('A' + (i * 7) % 26);
  return lines + "\n";
}

void crash_and_reap(Probe& probe) {
  const std::string command = held_secrets() + "crash segv main\n";
  (void)!write(probe.in, command.data(), command.size());
  waitpid(probe.pid, nullptr, 0);
  close(probe.in), close(probe.out);
}

void run(benchmark::State& state, int threads) {
  tolvek::test::FakeIngestion ingestion;
  std::size_t dump_bytes = 0;
  for (auto _ : state) {
    const std::size_t before = ingestion.envelopes().size();
    Probe probe = start_probe(ingestion.dsn(), threads);
    if (probe.pid <= 0) {
      state.SkipWithError("the probe did not start with a reporter");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    crash_and_reap(probe);
    if (!ingestion.wait_for(before + 1, std::chrono::seconds(60))) {
      state.SkipWithError("no envelope arrived");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto stored = ingestion.envelopes().back();
    if (const auto* dump = stored.item("attachment")) dump_bytes = dump->payload.size();
  }
  state.counters["minidump_bytes"] = static_cast<double>(dump_bytes);
}

void BM_CrashToEnvelopeStored(benchmark::State& state) { run(state, 0); }
BENCHMARK(BM_CrashToEnvelopeStored)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CrashWith50Threads(benchmark::State& state) { run(state, 50); }
BENCHMARK(BM_CrashWith50Threads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
