// Excerpt selection over the largest context the limits allow: five documents of the maximum
// document size (5 MiB of text each), with a query the size of a full-screen OCR text. Reports the
// time of one selection and the heap allocations made per scored candidate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "autopilot/context_pieces/excerpts.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tolvek;

constexpr std::size_t kDocumentBytes = 5 * 1024 * 1024;
constexpr std::size_t kDocuments = 5;

// Words drawn with a skewed distribution from a vocabulary of 30000, like natural text: a few very
// common words, a long tail of rare ones, punctuation and line breaks.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words;
  std::mt19937 random(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 30000; ++i) {
    std::string word;
    const int length = 2 + static_cast<int>(random() % 9);
    for (int j = 0; j < length; ++j) word += letters[random() % letters.size()];
    words.push_back(word);
  }
  return words;
}

std::string text_of(std::size_t bytes, const std::vector<std::string>& words, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const std::size_t index = static_cast<std::size_t>(static_cast<double>(words.size()) * u * u * u);
    text += words[index];
    const unsigned r = random() % 20;
    text += r == 0 ? ". " : r == 1 ? ",\n" : r == 2 ? " \"" : " ";
  }
  text.resize(bytes);
  return text;
}

const std::vector<autopilot::SharedMaterial>& documents() {
  static const std::vector<autopilot::SharedMaterial> docs = [] {
    const auto words = vocabulary();
    std::vector<autopilot::SharedMaterial> out;
    for (std::size_t i = 0; i < kDocuments; ++i)
      out.push_back(autopilot::build_material_index("material-" + std::to_string(i), "document-" + std::to_string(i) + ".pdf",
                                                    text_of(kDocumentBytes, words, static_cast<unsigned>(100 + i))));
    return out;
  }();
  return docs;
}

void BM_SelectExcerptsLargestContext(benchmark::State& state) {
  const auto& docs = documents();
  const auto words = vocabulary();
  // About 150 words of a screen: common and rare ones mixed.
  const std::string query = text_of(static_cast<std::size_t>(state.range(0)), words, 999);
  std::uint64_t allocations = 0;
  std::uint64_t candidates = 0;
  for (auto _ : state) {
    autopilot::ExcerptSelectionStats stats;
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    auto excerpts = autopilot::select_context_excerpts(docs, query, autopilot::kExcerptBudgetBytes, &stats);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    candidates += stats.candidates;
    benchmark::DoNotOptimize(excerpts);
  }
  state.counters["candidates"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kAvgIterations);
  state.counters["allocs_per_candidate"] =
      benchmark::Counter(candidates == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(candidates));
}
BENCHMARK(BM_SelectExcerptsLargestContext)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_IndexOneLargestDocument(benchmark::State& state) {
  const auto words = vocabulary();
  const std::string text = text_of(kDocumentBytes, words, 5);
  for (auto _ : state) benchmark::DoNotOptimize(autopilot::build_material_index("m", "f", text));
}
BENCHMARK(BM_IndexOneLargestDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
