// The local transcript's two hot paths: appending a turn (its line written, flushed and forced to the
// disk, under the storage lock, with the kept total), and reading the last 100 turns of a 64 MiB
// transcript, once with the offset index already built (every read after the first) and once from
// a cold index (the first read of a file, a whole scan).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/task.hpp"
#include "voice/coordinator/transcript_reader.hpp"
#include "voice/coordinator/transcript_store.hpp"

using namespace tolvek;
namespace stdfs = std::filesystem;

namespace {

stdfs::path make_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/transcripts-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

const base::Uuid kOwner = *base::parse_uuid_hyphenated("5f0c8a4e-2b7d-4c61-9e3a-0d9b1f6a7c25");
// A sentence of a typical turn's length.
const std::string kTurnText =
    "So the question is how you would design the cache so that the service keeps answering when one "
    "of the nodes goes away.";

void BM_AppendTurn(benchmark::State& state) {
  const stdfs::path dir = make_temp_dir();
  runtime::Runtime runtime(runtime::RuntimeOptions{.workers = 2, .blocking_threads = 2});
  auto opened = runtime::block_on(runtime, voice::open_local_transcript(runtime, dir, *base::new_uuid_v4(), "project",
                                                                       kOwner, base::UtcTime{1'700'000'000, 0}));
  if (!opened || !*opened) std::abort();
  voice::LocalTranscript transcript = std::move(**opened);
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    auto appended = runtime::block_on(
        runtime, voice::append_transcript_turn(
                     runtime, transcript, voice::TurnInput{kTurnText, records::TurnSource::system, n * 1000, n * 1000 + 900}));
    if (!appended || !*appended) std::abort();
  }
  stdfs::remove_all(dir);
}
BENCHMARK(BM_AppendTurn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A transcript just under 64 MiB, written directly (its lines as the store writes them).
struct BigTranscript {
  stdfs::path dir = make_temp_dir();
  base::Uuid session = *base::new_uuid_v4();
  stdfs::path path = voice::transcript_file_path(dir, kOwner, session);
  std::uint64_t turns = 0;

  BigTranscript() {
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    records::TranscriptHeader header;
    header.session_id = session;
    header.owner = kOwner;
    header.project_id = "project";
    header.started_at = base::UtcTime{1'700'000'000, 0};
    std::uint64_t size = 0;
    const std::string head = records::transcript_header_to_json(header) + "\n";
    out << head;
    size += head.size();
    for (;;) {
      records::SpokenTurn turn;
      turn.id = *base::new_uuid_v4();
      turn.seq = turns + 1;
      turn.start_ms = turns * 1000;
      turn.end_ms = turn.start_ms + 900;
      turn.text = kTurnText;
      const std::string line = records::spoken_turn_to_json(turn) + "\n";
      if (size + line.size() > records::kMaxTranscriptBytes) break;
      out << line;
      size += line.size();
      ++turns;
    }
  }
  ~BigTranscript() { stdfs::remove_all(dir); }

  voice::TurnRangeRequest last_100() const {
    return {path, session, kOwner, "project", UINT64_MAX, voice::RecentTurns{100}};
  }
};

void BM_ReadLast100Indexed(benchmark::State& state) {
  BigTranscript big;
  if (!voice::read_transcript_turns(big.last_100())) std::abort();
  for (auto _ : state) {
    auto turns = voice::read_transcript_turns(big.last_100());
    if (!turns || turns->size() != 100) std::abort();
    benchmark::DoNotOptimize(turns);
  }
  state.counters["turns_in_file"] = static_cast<double>(big.turns);
}
BENCHMARK(BM_ReadLast100Indexed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReadLast100ColdIndex(benchmark::State& state) {
  BigTranscript big;
  for (auto _ : state) {
    state.PauseTiming();
    // A file touched without growing is indexed again from its header.
    stdfs::last_write_time(big.path, stdfs::last_write_time(big.path) + std::chrono::seconds(1));
    state.ResumeTiming();
    auto turns = voice::read_transcript_turns(big.last_100());
    if (!turns || turns->size() != 100) std::abort();
  }
}
BENCHMARK(BM_ReadLast100ColdIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
