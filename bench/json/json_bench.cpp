// Reading and writing a 64 MiB sessions-like document: sessions with ids, titles, times, long note
// texts (with escapes and non-ASCII text), tag lists, numbers of every class and nested arrays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "json/codec.hpp"

namespace bench {

struct Note {
  std::string id;
  std::string text;
  std::string created_at;
  std::vector<std::string> tags;
  std::uint64_t revision = 0;
};
constexpr auto json_record(std::type_identity<Note>) {
  namespace j = tolvek::json;
  return j::record<Note>("StoredNote", j::required("id", &Note::id), j::required("text", &Note::text),
                         j::required("createdAt", &Note::created_at), j::defaulted("tags", &Note::tags),
                         j::defaulted("revision", &Note::revision));
}

struct Capture {
  std::int64_t at = 0;
  std::vector<double> scores;
  std::vector<std::vector<std::uint32_t>> boxes;
  std::string text;
};
constexpr auto json_record(std::type_identity<Capture>) {
  namespace j = tolvek::json;
  return j::record<Capture>("StoredCapture", j::required("at", &Capture::at), j::required("scores", &Capture::scores),
                            j::defaulted("boxes", &Capture::boxes), j::required("text", &Capture::text));
}

struct Session {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> project_id;
  bool pinned = false;
  std::vector<Note> notes;
  std::vector<Capture> captures;
};
constexpr auto json_record(std::type_identity<Session>) {
  namespace j = tolvek::json;
  return j::record<Session>("StoredSession", j::required("id", &Session::id), j::required("title", &Session::title),
                            j::required("createdAt", &Session::created_at),
                            j::required("updatedAt", &Session::updated_at),
                            j::optional("projectId", &Session::project_id).alias("presetId"),
                            j::defaulted("pinned", &Session::pinned), j::defaulted("notes", &Session::notes),
                            j::defaulted("captures", &Session::captures));
}

struct SessionsState {
  std::uint32_t version = 1;
  std::vector<Session> sessions;
};
constexpr auto json_record(std::type_identity<SessionsState>) {
  namespace j = tolvek::json;
  return j::record<SessionsState>("SessionsState", j::required("version", &SessionsState::version),
                                  j::required("sessions", &SessionsState::sessions));
}

const SessionsState& state() {
  static const SessionsState s = [] {
    std::mt19937_64 rng(7);
    auto word = [&] {
      static const char* words[] = {"meeting", "Übersicht", "design", "review", "東京", "latency", "\"quoted\"",
                                    "path\\to", "line\nbreak", "tab\there", "résumé", "plan", "😀", "notes"};
      return std::string(words[rng() % (sizeof words / sizeof *words)]);
    };
    auto sentence = [&](int n) {
      std::string out;
      for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += word();
      }
      return out;
    };
    auto uuid = [&] {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(rng()),
                    static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xfff),
                    static_cast<unsigned>(rng() & 0xfff), static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
      return std::string(buf);
    };
    SessionsState st;
    std::size_t approx = 0;
    while (approx < (64u << 20)) {
      Session session{uuid(), sentence(4), "2026-12-15T10:11:12.345Z", "2026-12-15T11:12:13.456Z", std::nullopt};
      if (rng() % 2) session.project_id = "project-" + std::to_string(rng() % 100);
      for (int n = 0; n < 6; ++n) {
        Note note{uuid(), sentence(120), "2026-12-15T10:11:12.345Z", {word(), word()}, rng() % 1000};
        approx += note.text.size() + 120;
        session.notes.push_back(std::move(note));
      }
      for (int c = 0; c < 8; ++c) {
        Capture capture{static_cast<std::int64_t>(1765000000000 + rng() % 100000000), {}, {}, sentence(30)};
        for (int k = 0; k < 6; ++k) capture.scores.push_back(static_cast<double>(rng() % 100000) / 997.0);
        for (int k = 0; k < 4; ++k) {
          capture.boxes.push_back({static_cast<std::uint32_t>(rng() % 4000), static_cast<std::uint32_t>(rng() % 3000),
                                   static_cast<std::uint32_t>(rng() % 500), static_cast<std::uint32_t>(rng() % 100)});
        }
        approx += capture.text.size() + 250;
        session.captures.push_back(std::move(capture));
      }
      st.sessions.push_back(std::move(session));
    }
    return st;
  }();
  return s;
}

const std::string& text() {
  static const std::string t = tolvek::json::to_text(state());
  return t;
}

// An output buffer with its pages already touched, so that the write benchmarks time the writer
// rather than the first-touch page faults of a fresh 64 MiB buffer (very slow on virtual machines).
std::string output_buffer() {
  std::string out(text().size() * 2, ' ');
  out.clear();
  return out;
}

void BM_ReadToValue(benchmark::State& s) {
  const auto& t = text();
  for (auto _ : s) {
    auto v = tolvek::json::parse(t);
    if (!v) s.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * t.size()));
}
BENCHMARK(BM_ReadToValue)->Unit(benchmark::kMillisecond);

void BM_ReadToRecords(benchmark::State& s) {
  const auto& t = text();
  for (auto _ : s) {
    auto v = tolvek::json::from_text<SessionsState>(t);
    if (!v) s.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * t.size()));
}
BENCHMARK(BM_ReadToRecords)->Unit(benchmark::kMillisecond);

void BM_RecordsFromValue(benchmark::State& s) {
  const auto& t = text();
  auto value = tolvek::json::parse(t).value();
  for (auto _ : s) {
    auto v = tolvek::json::from_value<SessionsState>(value);
    benchmark::DoNotOptimize(v);
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * t.size()));
}
BENCHMARK(BM_RecordsFromValue)->Unit(benchmark::kMillisecond);

void BM_WriteRecordsCompact(benchmark::State& s) {
  const auto& st = state();
  std::string out = output_buffer();
  for (auto _ : s) {
    out.clear();
    tolvek::json::append_text(out, st);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * out.size()));
}
BENCHMARK(BM_WriteRecordsCompact)->Unit(benchmark::kMillisecond);

void BM_WriteRecordsIndented(benchmark::State& s) {
  const auto& st = state();
  std::string out = output_buffer();
  for (auto _ : s) {
    out.clear();
    tolvek::json::append_text(out, st, tolvek::json::Style::indented);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * out.size()));
}
BENCHMARK(BM_WriteRecordsIndented)->Unit(benchmark::kMillisecond);

// Through a sink in 8 KiB pieces, as the capped file writer will take it.
class CountingSink : public tolvek::json::Sink {
 public:
  tolvek::Status write(std::string_view bytes) override {
    total += bytes.size();
    return {};
  }
  std::size_t total = 0;
};

void BM_WriteRecordsToSink(benchmark::State& s) {
  const auto& st = state();
  std::size_t bytes = 0;
  for (auto _ : s) {
    CountingSink sink;
    auto ok = tolvek::json::write_to(sink, st);
    benchmark::DoNotOptimize(ok);
    bytes = sink.total;
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes));
}
BENCHMARK(BM_WriteRecordsToSink)->Unit(benchmark::kMillisecond);

void BM_WriteValue(benchmark::State& s) {
  auto value = tolvek::json::parse(text()).value();
  std::string out = output_buffer();
  for (auto _ : s) {
    out.clear();
    tolvek::json::TextWriter writer(out);
    writer.value(value);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * out.size()));
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond);

void BM_RecordsToValue(benchmark::State& s) {
  const auto& st = state();
  for (auto _ : s) {
    auto v = tolvek::json::to_value(st);
    benchmark::DoNotOptimize(v);
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_RecordsToValue)->Unit(benchmark::kMillisecond);

// Reference point: Boost.JSON's own parser on the same text.
void BM_ReferenceBoostParse(benchmark::State& s) {
  const auto& t = text();
  for (auto _ : s) {
    auto v = boost::json::parse(t);
    benchmark::DoNotOptimize(v);
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * t.size()));
}
BENCHMARK(BM_ReferenceBoostParse)->Unit(benchmark::kMillisecond);

}  // namespace bench
