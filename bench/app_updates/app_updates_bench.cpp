// Signature check of a 100 MB update archive (the goal: under 0.5 s, bound by BLAKE2b), beside the
// minisign program verifying the same file with the same key. The file is written just before, so
// both read it from the page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_updates/app_updates.hpp"
#include "base/base64.hpp"

// Times the project's own archive check against child minisign processes over one shared fixture,
// for prehashed and legacy signatures. The fixture is built on the first call to its accessor,
// which each benchmark makes before its timed loop, so key generation and signing stay out of the
// figures. Our side gets the key and signatures as base64 text held in memory, while minisign gets
// the paths of the files they came from.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolvek;

constexpr std::size_t kArchiveBytes = 100u * 1000 * 1000;

// Takes the arguments by value because posix_spawnp wants mutable char pointers, which stay valid
// while argv lives. Returns the child's exit code, or -1 if it could not be spawned or was ended
// by a signal, so callers need only compare with 0.
int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One folder with the archive, a key pair and both signature forms, made once for all benchmarks.
struct Fixture {
  fs::path dir, archive, public_key, prehashed, legacy;
  std::string key_text, prehashed_text, legacy_text;

  Fixture() {
    // mkdtemp replaces the X characters in place, so the string holds the real folder name
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "tolvek-bench-updates-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    archive = dir / "tolvek-update.tar.gz";
    public_key = dir / "key.pub";
    prehashed = dir / "prehashed.minisig";
    legacy = dir / "legacy.minisig";
    {
      // A fixed seed gives the same archive bytes in every run.
      std::mt19937_64 random(7);
      // 131,072 words of 8 bytes make 1,048,576 bytes a write; the 96th and last write is cut to
      // the remaining 385,280.
      std::vector<std::uint64_t> block(1 << 17);
      // The stream must close at the end of this scope, flushing its buffer, before minisign signs
      // the file.
      std::ofstream out(archive, std::ios::binary);
      for (std::size_t written = 0; written < kArchiveBytes;) {
        for (auto& word : block) word = random();
        const std::size_t n = std::min(kArchiveBytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    const std::string secret = (dir / "key.sec").string();
    // The order matters: the first command makes the key pair that the two signing commands use,
    // and a failure stops the chain. -W makes a key without a password, so no prompt can block the
    // run; -l asks for the legacy form.
    if (run({"minisign", "-G", "-p", public_key.string(), "-s", secret, "-W"}) != 0 ||
        run({"minisign", "-S", "-s", secret, "-m", archive.string(), "-x", prehashed.string(), "-t", "version:0.4.0"}) != 0 ||
        run({"minisign", "-S", "-l", "-s", secret, "-m", archive.string(), "-x", legacy.string(), "-t", "version:0.4.0"}) != 0)
      throw std::runtime_error("minisign could not make the fixture");
    // The whole key file is encoded, its comment line included, not just the key inside it.
    key_text = base::base64_encode(base::as_bytes(read_text(public_key)));
    prehashed_text = base::base64_encode(base::as_bytes(read_text(prehashed)));
    legacy_text = base::base64_encode(base::as_bytes(read_text(legacy)));
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void verify_ours(benchmark::State& state, const std::string& signature_text) {
  auto& f = fixture();
  for (auto _ : state) {
    auto verified = app_updates::verify_update_archive(f.archive, signature_text, f.key_text);
    if (!verified) state.SkipWithError(verified.error().c_str());
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}

void verify_minisign(benchmark::State& state, const fs::path& signature) {
  auto& f = fixture();
  for (auto _ : state) {
    // Each iteration also pays for starting a process, which our side does not.
    if (run({"minisign", "-V", "-q", "-p", f.public_key.string(), "-m", f.archive.string(), "-x", signature.string()}) != 0)
      state.SkipWithError("minisign -V failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}

void BM_VerifyArchivePrehashed(benchmark::State& state) { verify_ours(state, fixture().prehashed_text); }
void BM_MinisignVerifyPrehashed(benchmark::State& state) { verify_minisign(state, fixture().prehashed); }
void BM_VerifyArchiveLegacy(benchmark::State& state) { verify_ours(state, fixture().legacy_text); }
void BM_MinisignVerifyLegacy(benchmark::State& state) { verify_minisign(state, fixture().legacy); }

// Real time is needed for a fair comparison: minisign works in a child process, whose processor
// time is not counted as this one's.
BENCHMARK(BM_VerifyArchivePrehashed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinisignVerifyPrehashed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyArchiveLegacy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinisignVerifyLegacy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
