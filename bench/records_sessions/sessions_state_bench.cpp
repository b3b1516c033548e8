// Writing and reading a sessions state of 64 MiB (compact text): the answer of every sessions
// command and the `sessions-changed` payload are the whole state, and sessions.json is loaded from a
// parsed value. Sessions carry long notes (escapes and non-ASCII text included) and full capture lists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "records/cleanup_queue.hpp"
#include "records/sessions_state.hpp"

namespace {

using namespace tolvek;
using records::SessionsState;
using records::StoredSession;

constexpr std::size_t target_bytes = std::size_t{64} << 20;

StoredSession make_session(std::mt19937_64& rng, std::size_t index) {
  StoredSession s;
  s.id = fmt::format("session-{:08}", index);
  s.title = fmt::format("Interview notes {} – Überblick", index);
  s.owner_user_id = "user-1";
  s.created_at = "2026-12-15T10:00:00.000Z";
  s.updated_at = "2026-12-15T11:22:33.444Z";
  s.context_id = "project-7";
  s.revision = index;
  static const char* const words[] = {"the", "candidate", "explained", "a", "hash", "map", "with", "\"quoted\"",
                                      "naïve", "résumé", "path\\to", "line\n", "tab\t", "東京", "answer", "/"};
  std::string text;
  const std::size_t length = 12000 + rng() % 8000;
  while (text.size() < length) {
    text += words[rng() % std::size(words)];
    text += ' ';
  }
  s.text = std::move(text);
  const std::size_t captures = 4 + rng() % 6;
  for (std::size_t c = 0; c < captures; ++c) {
    s.capture_session_durations_ms.push_back(c % 3 ? std::optional<std::uint64_t>(1500 + c) : std::nullopt);
    base::Uuid uuid{};
    for (auto& b : uuid.bytes) b = static_cast<std::uint8_t>(rng());
    s.capture_session_recording_ids.push_back(records::RecordingIds{uuid});
    s.capture_session_response_timestamps.push_back("2026-12-15T10:05:00.000Z");
    s.capture_session_questions.push_back(std::vector<std::string>{"What is the complexity of lookup?"});
    s.capture_session_quizzes.push_back(
        std::vector<records::QuizAnswer>{{{{"A", "O(1)"}, {"B", "O(n)"}}, {"A"}}});
    s.capture_session_kinds.push_back("capture");
    s.capture_session_sources.push_back(records::StoredAnalysisSource{"qwen/qwen3.6-27b", "groq"});
    s.capture_session_starts.push_back(c * 400);
    s.capture_session_timestamps.push_back("2026-12-15T10:05:00.000Z");
    s.capture_session_revisions.push_back({1, 1765792800000, index, 1765792900000, "main"});
  }
  return s;
}

const SessionsState& state() {
  static const SessionsState built = [] {
    SessionsState st;
    st.active_session_id = "session-00000000";
    st.order_initialized = true;
    st.analysis_backfill_version = 1;
    std::mt19937_64 rng(42);
    std::size_t bytes = 0;
    while (bytes < target_bytes) {
      st.sessions.push_back(make_session(rng, st.sessions.size()));
      bytes += st.sessions.back().text.size() + 2500;
    }
    return st;
  }();
  return built;
}

const std::string& compact_text() {
  static const std::string text = [] {
    std::string out;
    records::sessions_state_write_buffer(state(), out);
    return out;
  }();
  return text;
}

void report(benchmark::State& bench, std::size_t bytes) {
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
  bench.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// The command answer and event payload.
void WriteCompactBuffer(benchmark::State& bench) {
  const auto& st = state();
  // Pre-touched, with room for the writer's per-piece reserve: the figure is the writer's, not the
  // cost of first faulting 64 MiB of fresh pages in.
  std::string out;
  out.resize(compact_text().size() + (std::size_t{1} << 20));
  out.clear();
  for (auto _ : bench) {
    out.clear();
    records::sessions_state_write_buffer(st, out);
    benchmark::DoNotOptimize(out.data());
  }
  report(bench, compact_text().size());
}
BENCHMARK(WriteCompactBuffer)->Unit(benchmark::kMillisecond)->MinTime(3);

// sessions.json: the value form, then its text.
void WriteThroughValue(benchmark::State& bench) {
  const auto& st = state();
  for (auto _ : bench) {
    auto value = records::sessions_state_to_json(st);
    auto text = json::serialize(value);
    benchmark::DoNotOptimize(text.data());
  }
  report(bench, compact_text().size());
}
BENCHMARK(WriteThroughValue)->Unit(benchmark::kMillisecond)->MinTime(3);

// The cleanup queue's indented text through a counting sink (the capped writer's shape).
class CountingSink : public json::Sink {
 public:
  Status write(std::string_view bytes) override {
    total += bytes.size();
    return {};
  }
  std::size_t total = 0;
};

void WriteCleanupQueuePretty(benchmark::State& bench) {
  const auto& st = state();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    CountingSink sink;
    auto ok = records::cleanup_queue_write(st.sessions, sink);
    benchmark::DoNotOptimize(ok);
    bytes = sink.total;
  }
  report(bench, bytes);
}
BENCHMARK(WriteCleanupQueuePretty)->Unit(benchmark::kMillisecond)->MinTime(3);

// Loading sessions.json: parse, then read the state from the value.
void ReadParseAndValue(benchmark::State& bench) {
  const auto& text = compact_text();
  for (auto _ : bench) {
    auto value = json::parse(text);
    auto st = records::sessions_state_from_value(*value);
    if (!st) bench.SkipWithError(st.error().c_str());
    benchmark::DoNotOptimize(st);
  }
  report(bench, text.size());
}
BENCHMARK(ReadParseAndValue)->Unit(benchmark::kMillisecond)->MinTime(3);

void ReadFromValueOnly(benchmark::State& bench) {
  const auto& text = compact_text();
  auto value = json::parse(text);
  for (auto _ : bench) {
    auto st = records::sessions_state_from_value(*value);
    if (!st) bench.SkipWithError(st.error().c_str());
    benchmark::DoNotOptimize(st);
  }
  report(bench, text.size());
}
BENCHMARK(ReadFromValueOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

// Straight from text (the cleanup queue's road, here over the whole state).
void ReadFromText(benchmark::State& bench) {
  const auto& text = compact_text();
  for (auto _ : bench) {
    auto st = json::from_text<SessionsState>(text);
    if (!st) bench.SkipWithError(st.error().c_str());
    benchmark::DoNotOptimize(st);
  }
  report(bench, text.size());
}
BENCHMARK(ReadFromText)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
