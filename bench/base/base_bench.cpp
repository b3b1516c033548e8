// Throughput of the helpers on the hot paths: UTF-8 checks of whole documents, base64 of screenshots,
// SHA-256 of documents, SipHash of short table keys, time stamps and clock readings.
#include <benchmark/benchmark.h>

#include <string>

#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace {

using namespace tolvek::base;

// Mixes characters of one, two, three and four bytes. Only whole pieces of 42 bytes are added, so
// no character is cut and the text can be shorter than asked: 1048576 bytes give 24966 pieces,
// 1048572 bytes.
std::string mixed_text(std::size_t bytes) {
  const std::string piece = "The quick brown fox \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80\n";
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

void BM_ValidateUtf8(benchmark::State& state) {
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)));
  // DoNotOptimize keeps the result alive; without it the compiler could drop a call whose result
  // is unused.
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
  // Counts the text's real size, which may be a little below the argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateUtf8)->Arg(1 << 20);

void BM_ToLower(benchmark::State& state) {
  const std::string text = mixed_text(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(to_lower(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToLower);

void BM_Base64Encode(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(base64_encode(as_bytes(data)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode)->Arg(4 << 20);

// The rate counts the base64 text that is read, about a third more than the bytes it decodes to,
// so it does not compare directly with the encoder's rate, which counts raw bytes.
void BM_Base64Decode(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), '\x5a');
  const std::string text = base64_encode(as_bytes(data));
  for (auto _ : state) benchmark::DoNotOptimize(base64_decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(4 << 20);

void BM_Sha256(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256)->Arg(5 << 20);

// A 25-byte key, so the cost of starting and finishing the hash weighs more than its speed per
// byte; hence no byte rate.
void BM_SipHash13ShortKey(benchmark::State& state) {
  const std::string key = "/assets/index-3f9a2b1c.js";
  for (auto _ : state) benchmark::DoNotOptimize(siphash13(SipKey{}, key));
}
BENCHMARK(BM_SipHash13ShortKey);

// Nine fraction digits and an offset other than zero make the parser handle both optional parts:
// 07:08:09 at +02:00 is 05:08:09 UTC.
void BM_ParseRfc3339(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_rfc3339("2024-05-06T07:08:09.123456789+02:00"));
}
BENCHMARK(BM_ParseRfc3339);

void BM_FormatRfc3339Millis(benchmark::State& state) {
  // The seconds stand for 2024-05-06 07:08:09 UTC.
  const UtcTime t{1714979289, 123'000'000};
  for (auto _ : state) benchmark::DoNotOptimize(format_rfc3339_millis(t));
}
BENCHMARK(BM_FormatRfc3339Millis);

void BM_ParseUuid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8"));
}
BENCHMARK(BM_ParseUuid);

// Takes no input, so the time per iteration is that of one clock reading plus the loop.
void BM_PerformanceCounterNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(performance_counter_now());
}
BENCHMARK(BM_PerformanceCounterNow);

}  // namespace
