// Reading and writing JSON documents of 64 MiB and more, side by side with Boost.JSON and simdjson
// (the upper reference) in the same run:
// - sessions: sessions with ids, titles, times, long note texts (with escapes and non-ASCII text),
//   tag lists, numbers of every class and nested arrays; also read into and written from records;
// - escapes: the same text with every non-ASCII character written as a \u escape;
// - numbers: rows of decimals, floats with exponents and integers of every width;
// - strings: many small objects of short strings.
// The arena rows read into one monotonic resource per document, ours and Boost's alike.
// The Read/Write rows take the document as an argument (0 to 3, in that order), named in the label.
// The WriteSessionsState rows write the program's own sessions state (1,000 stored sessions whose
// notes of about 10 or 50 KiB, the argument, mix ASCII prose, accented Latin, CJK and emoji) through
// its records, as command answers and sessions.json are written, beside Boost.JSON serialising the
// same document.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include "json/codec.hpp"
#include "records/sessions_state.hpp"

namespace bench {

// The field order matters beyond this struct: `state()` fills notes by position as id, text, time,
// tags and revision.
struct Note {
  std::string id;
  std::string text;
  std::string created_at;
  std::vector<std::string> tags;
  std::uint64_t revision = 0;
};
// Passing `std::type_identity<Note>` makes namespace `bench` part of argument-dependent lookup, so
// a template elsewhere can find this overload by type alone. The mapping gives the JSON key for
// each member, for example `createdAt` for `created_at`.
constexpr auto json_record(std::type_identity<Note>) {
  namespace j = tolvek::json;
  return j::record<Note>("StoredNote", j::required("id", &Note::id), j::required("text", &Note::text),
                         j::required("createdAt", &Note::created_at), j::defaulted("tags", &Note::tags),
                         j::defaulted("revision", &Note::revision));
}

// Brings the numeric load of the sessions document: a large integer, a list of fractions and a
// nested list of small integers. `state()` fills it by position too.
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

// `state()` initialises the first five members by position, so a member inserted among them would
// shift the values.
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

// Built on the first call and kept until the program ends, so the benchmarks share one document
// and the reference stays valid. The fixed seed makes repeated runs of one build work on the same
// data. Callers fetch it before their timed loop, which keeps the building out of the results.
const SessionsState& state() {
  static const SessionsState s = [] {
    std::mt19937_64 rng(7);
    auto word = [&] {
      // The list mixes plain words with quotes, a backslash, a line break and a tab, which JSON
      // must escape, and with characters of two, three and four UTF-8 bytes.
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
      // The fixed 4 and 8 put the version and variant digits where a random UUID has them. The
      // text is always 36 characters, so it fits the buffer with its terminator. The order in
      // which the `rng()` arguments are evaluated is up to the compiler, so the ids may differ
      // between builds while their length does not.
      std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(rng()),
                    static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xfff),
                    static_cast<unsigned>(rng() & 0xfff), static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
      return std::string(buf);
    };
    SessionsState st;
    std::size_t approx = 0;
    // `approx` is an estimate of the JSON size: the text bytes plus a flat 120 per note and 250
    // per capture for the rest. Escapes and session fields are not counted, so the real text is
    // not exactly 64 MiB. The check comes once per session, and a session is never cut short.
    while (approx < (64u << 20)) {
      Session session{uuid(), sentence(4), "2026-12-15T10:11:12.345Z", "2026-12-15T11:12:13.456Z", std::nullopt};
      // About half of the sessions get a project, so both the present and the absent case of the
      // optional member occur.
      if (rng() % 2) session.project_id = "project-" + std::to_string(rng() % 100);
      for (int n = 0; n < 6; ++n) {
        Note note{uuid(), sentence(120), "2026-12-15T10:11:12.345Z", {word(), word()}, rng() % 1000};
        // Must come before the move below, which may leave the text empty.
        approx += note.text.size() + 120;
        session.notes.push_back(std::move(note));
      }
      for (int c = 0; c < 8; ++c) {
        Capture capture{static_cast<std::int64_t>(1765000000000 + rng() % 100000000), {}, {}, sentence(30)};
        // Dividing by 997 mostly gives fractions without a short decimal form, so the writer has
        // to produce long digit strings.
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

// The first call also builds `state()` and converts it; later calls return the same string. Other
// documents and byte rates are derived from it, so a change to the records changes those as well.
const std::string& text() {
  static const std::string t = tolvek::json::to_text(state());
  return t;
}

// An output buffer with its pages already touched, so that the write benchmarks time the writer
// rather than the first-touch page faults of a fresh 64 MiB buffer (very slow on virtual machines).
std::string output_buffer() {
  // Writing the spaces is what touches the pages; a mere `reserve` would not. Clearing then keeps
  // the allocation, and the return hands over the same block, so the caller starts with an empty
  // string that has room for twice the compact text.
  std::string out(text().size() * 2, ' ');
  out.clear();
  return out;
}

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
  // Parsed outside the loop, so that only the step from value to records is timed. The gap to
  // `BM_ReadToRecords` shows what starting from text costs instead.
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
    // `append_text` adds to what is there; without the clear each iteration would leave one more
    // copy of the document in the buffer.
    out.clear();
    tolvek::json::append_text(out, st);
    benchmark::DoNotOptimize(out.data());
  }
  // `out` still holds the last iteration's text, so its size is that of one document.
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
  // The rate counts the indented text with its added white space, so it is not directly comparable
  // with the compact row: the same records give more bytes here.
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * out.size()));
}
BENCHMARK(BM_WriteRecordsIndented)->Unit(benchmark::kMillisecond);

// Through a sink in 8 KiB pieces, as the capped file writer will take it.
class CountingSink : public tolvek::json::Sink {
 public:
  // Adds up the sizes and drops the bytes, so the rows that use it time the writer and not a
  // destination. It reports success each time, so a write never stops early.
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
    // A new sink per iteration starts its total at zero, so `bytes` ends up as the size of one
    // document and not of all iterations together.
    CountingSink sink;
    auto ok = tolvek::json::write_to(sink, st);
    benchmark::DoNotOptimize(ok);
    bytes = sink.total;
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes));
}
BENCHMARK(BM_WriteRecordsToSink)->Unit(benchmark::kMillisecond);

void BM_RecordsToValue(benchmark::State& s) {
  const auto& st = state();
  for (auto _ : s) {
    auto v = tolvek::json::to_value(st);
    benchmark::DoNotOptimize(v);
  }
  // No text is produced here, so the compact text's size serves as the yardstick. It is asked for
  // after the loop, so a first build of the text is not timed.
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text().size()));
}
BENCHMARK(BM_RecordsToValue)->Unit(benchmark::kMillisecond);

// The sessions text with every non-ASCII character as a \u escape (pairs above U+FFFF).
std::string escaped_text() {
  const std::string& in = text();
  std::string out;
  // A guess at the growth, not a limit: the string reallocates if the escapes need more than a
  // quarter extra.
  out.reserve(in.size() + in.size() / 4);
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // ASCII is copied unchanged, including the backslash sequences already in the JSON, so
    // existing escapes are not escaped a second time.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::uint32_t cp;
    std::size_t n;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x1F;
      n = 2;
    }
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    i += n;
    char buf[16];
    if (cp >= 0x10000) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    }
    out += buf;
  }
  return out;
}

// Rows of measurements: short decimals, full-precision floats, exponents, and integers.
std::string numbers_text() {
  std::mt19937_64 rng(11);
  std::string out = "{\"rows\":[";
  bool first_row = true;
  // Checked before each row and never inside one, so the text ends a little above 64 MiB with its
  // last row complete.
  while (out.size() < (64u << 20)) {
    if (!first_row) out += ',';
    first_row = false;
    out += "{\"t\":";
    out += std::to_string(1765000000000 + rng() % 100000000);
    out += ",\"v\":[";
    for (int k = 0; k < 16; ++k) {
      if (k) out += ',';
      char buf[40];
      // The 16 values go through the four formats four times. The first ranges from -5000.00 to
      // 4999.99; the second prints 17 significant digits, enough to give back the exact double;
      // the third stays below 1e-6 and always has an exponent; the last runs from 0.000 to 99.999.
      switch (k % 4) {
        case 0: std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(rng() % 1000000) / 100.0 - 5000.0); break;
        case 1: std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(rng() % 100000000) / 997.0); break;
        case 2: std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(rng() % 1000000) * 1e-12); break;
        default: std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(rng() % 100000) / 1000.0); break;
      }
      out += buf;
    }
    out += "],\"n\":[";
    for (int k = 0; k < 8; ++k) {
      if (k) out += ',';
      switch (k % 4) {
        case 0: out += std::to_string(rng() % 10); break;
        case 1: out += std::to_string(rng() % 100000); break;
        // The cast comes before the minus sign because negating the unsigned value would wrap it
        // to a huge positive number.
        case 2: out += std::to_string(-static_cast<std::int64_t>(rng() % 1000000000)); break;
        // A full 64-bit draw: about half of these exceed the largest signed 64-bit integer, so a
        // reader needs its unsigned path for them.
        default: out += std::to_string(rng()); break;
      }
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Many small records of short strings.
std::string strings_text() {
  // The pieces are joined by hand without escaping, so new names, cities or tags must not contain
  // quotes, backslashes or control characters.
  std::mt19937_64 rng(13);
  static const char* names[] = {"Ana", "Bo", "Chen", "Dana", "Émile", "Farid", "Gül", "Hiro", "Iva", "Jon"};
  static const char* cities[] = {"Oslo", "Lyon", "Kyiv", "Porto", "Graz", "Turku", "Bern", "Cork"};
  static const char* tags[] = {"a", "bb", "ccc", "new", "old", "vip", "x", "draft", "ok"};
  std::string out = "[";
  bool first = true;
  while (out.size() < (64u << 20)) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":\"u";
    out += std::to_string(rng() % 1000000);
    out += "\",\"name\":\"";
    out += names[rng() % std::size(names)];
    out += "\",\"city\":\"";
    out += cities[rng() % std::size(cities)];
    out += "\",\"role\":\"";
    out += rng() % 2 ? "admin" : "user";
    out += "\",\"tags\":[\"";
    out += tags[rng() % std::size(tags)];
    out += "\",\"";
    out += tags[rng() % std::size(tags)];
    out += "\"]}";
  }
  out += "]";
  return out;
}

// The position is the benchmark argument and must agree with the cases in `document()`.
constexpr const char* document_names[] = {"sessions", "escapes", "numbers", "strings"};

// Builds each text on its first request and keeps it, so asking for all four holds all of them in
// memory. An empty string marks a text not yet built. `which` is used as an index without a check
// and has to be 0 to 3; index 3 falls to the default case.
const std::string& document(std::int64_t which) {
  static std::string texts[4];
  std::string& t = texts[which];
  if (t.empty()) {
    switch (which) {
      case 0: t = text(); break;
      case 1: t = escaped_text(); break;
      case 2: t = numbers_text(); break;
      default: t = strings_text(); break;
    }
  }
  return t;
}

// Sets the rate from the size of the text as read, which suits the reading rows. The writing rows
// replace it afterwards. The shift by 20 rounds the size down to whole MiB.
void label(benchmark::State& s, const std::string& t) {
  s.SetLabel(std::string(document_names[s.range(0)]) + ", " + std::to_string(t.size() >> 20) + " MiB");
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * t.size()));
}

void BM_ReadOurs(benchmark::State& s) {
  const auto& t = document(s.range(0));
  for (auto _ : s) {
    auto v = tolvek::json::parse(t);
    if (!v) s.SkipWithError(v.error().c_str());
    // `v` is destroyed at the end of each iteration, so releasing the parsed value is part of the
    // measured time.
    benchmark::DoNotOptimize(v);
  }
  label(s, t);
}
BENCHMARK(BM_ReadOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same into a value whose parts all come from one arena per document.
void BM_ReadOursArena(benchmark::State& s) {
  const auto& t = document(s.range(0));
  for (auto _ : s) {
    auto v = tolvek::json::parse_document(t);
    if (!v) s.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  label(s, t);
}
BENCHMARK(BM_ReadOursArena)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ReadBoost(benchmark::State& s) {
  const auto& t = document(s.range(0));
  for (auto _ : s) {
    // This overload throws on malformed input, so there is no result to check as in the rows
    // above.
    auto v = boost::json::parse(t);
    benchmark::DoNotOptimize(v);
  }
  label(s, t);
}
BENCHMARK(BM_ReadBoost)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Boost into the same kind of arena as ours: a monotonic resource per document with the same first
// block (the text's size and 1 KiB), so that the arena rows compare readers rather than allocators.
void BM_ReadBoostArena(benchmark::State& s) {
  const auto& t = document(s.range(0));
  for (auto _ : s) {
    auto v = boost::json::parse(t, boost::json::make_shared_resource<boost::json::monotonic_resource>(t.size() + 1024));
    benchmark::DoNotOptimize(v);
  }
  label(s, t);
}
BENCHMARK(BM_ReadBoostArena)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ReadSimdjson(benchmark::State& s) {
  const auto& t = document(s.range(0));
  // simdjson may read past the end of its input, so the text is copied into a string with the
  // padding it requires. The copy is made before the timed loop.
  simdjson::padded_string padded(t);
  // The parser owns the memory its documents live in and reuses it for the next parse. Here it is
  // allocated before the loop, so unlike the other readers this row does not pay for fresh storage
  // in each iteration.
  simdjson::dom::parser parser;
  if (parser.allocate(padded.size()) != simdjson::SUCCESS) s.SkipWithError("simdjson allocation failed");
  for (auto _ : s) {
    auto doc = parser.parse(padded);
    if (doc.error() != simdjson::SUCCESS) s.SkipWithError("simdjson refused the document");
    benchmark::DoNotOptimize(doc);
  }
  label(s, t);
}
BENCHMARK(BM_ReadSimdjson)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Writers of a parsed value, into a buffer whose pages are already touched.
void BM_WriteOurs(benchmark::State& s) {
  const auto& t = document(s.range(0));
  auto value = tolvek::json::parse(t).value();
  // The spaces touch the pages, and the clear in the loop keeps the capacity.
  std::string out(t.size() * 2, ' ');
  std::size_t written = 0;
  for (auto _ : s) {
    out.clear();
    tolvek::json::TextWriter writer(out);
    writer.value(value);
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  label(s, t);
  // Must follow `label()`, which has set the rate from the source text. The written text can
  // differ in length, for instance where a number is spelt another way, and the written bytes are
  // what this row measures.
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * written));
}
BENCHMARK(BM_WriteOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Boost.JSON's own serializer writing `value` into a buffer large enough for it; answers the length.
std::size_t boost_serialize_into(const boost::json::value& value, std::string& out) {
  boost::json::serializer sr;
  sr.reset(&value);
  // Each read fills the rest of `out` and returns the piece it wrote, and `at` moves past it. The
  // whole text has to fit: with no room left a read cannot advance, and the loop would not end.
  std::size_t at = 0;
  while (!sr.done()) at += sr.read(out.data() + at, out.size() - at).size();
  return at;
}

void BM_WriteBoost(benchmark::State& s) {
  const auto& t = document(s.range(0));
  auto value = boost::json::parse(t);
  // Unlike in `BM_WriteOurs`, the string is never cleared, because the serializer writes into its
  // existing characters and `out.size()` is the room it is given.
  std::string out(t.size() * 2, ' ');
  std::size_t written = 0;
  for (auto _ : s) {
    written = boost_serialize_into(value, out);
    benchmark::DoNotOptimize(out.data());
  }
  label(s, t);
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * written));
}
BENCHMARK(BM_WriteBoost)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A sessions state of 1,000 sessions whose notes are about `note_kib` KiB of paragraphs of prose.
const tolvek::records::SessionsState& sessions_state(std::int64_t note_kib) {
  static std::map<std::int64_t, tolvek::records::SessionsState> built;
  auto [it, fresh] = built.try_emplace(note_kib);
  if (!fresh) return it->second;
  // Seeded with the size, so each size gets its own repeatable text.
  std::mt19937_64 rng(static_cast<std::uint64_t>(note_kib));
  static const char* const ascii[] = {"the", "meeting", "covered", "latency", "budget", "and", "a", "plan",
                                      "for", "next", "quarter,", "with", "review", "of", "design", "notes."};
  static const char* const latin[] = {"café", "naïve", "résumé", "Übersicht", "déjà", "señor", "Größe", "über"};
  static const char* const cjk[] = {"東京", "会議の議事録", "設計の見直し", "遅延", "计划", "회의"};
  static const char* const emoji[] = {"😀", "👍", "🚀", "✅"};
  auto word = [&]() -> std::string {
    // Out of 100 draws, on average 72 are ASCII words, 14 accented Latin, 10 CJK, 2 emoji and 2
    // the quoted word, which needs escapes in JSON.
    const auto pick = rng() % 100;
    if (pick < 72) return ascii[rng() % std::size(ascii)];
    if (pick < 86) return latin[rng() % std::size(latin)];
    if (pick < 96) return cjk[rng() % std::size(cjk)];
    if (pick < 98) return emoji[rng() % std::size(emoji)];
    return "\"quoted\"";
  };
  auto& st = it->second;
  st.active_session_id = "session-00000000";
  st.order_initialized = true;
  st.analysis_backfill_version = 1;
  const std::size_t note_bytes = static_cast<std::size_t>(note_kib) << 10;
  for (int i = 0; i < 1000; ++i) {
    tolvek::records::StoredSession s;
    // Starting at 10000000 keeps every id at eight digits and so at the same length.
    s.id = "session-" + std::to_string(10000000 + i);
    s.title = "Weekly sync " + std::to_string(i) + " – Überblick";
    s.owner_user_id = "user-1";
    s.created_at = "2026-12-15T10:00:00.000Z";
    s.updated_at = "2026-12-15T11:22:33.444Z";
    s.context_id = "project-7";
    s.revision = static_cast<std::uint64_t>(i);
    // Spreads the lengths from 7/8 to just under 9/8 of the nominal size: for 10 KiB that is 8,960
    // to 11,519 bytes. The loop adds whole paragraphs of 20 to 79 words, so a note can run over by
    // part of one.
    const std::size_t length = note_bytes - note_bytes / 8 + rng() % (note_bytes / 4);
    while (s.text.size() < length) {
      for (int w = 0, words = 20 + static_cast<int>(rng() % 60); w < words; ++w) {
        if (w) s.text += ' ';
        s.text += word();
      }
      s.text += "\n\n";
    }
    // The seven lists run in parallel: entry c of each describes the same capture, so they must
    // all grow together. The starts come out as 0, 400 and 800.
    for (int c = 0; c < 3; ++c) {
      s.capture_session_durations_ms.push_back(1500 + c);
      s.capture_session_response_timestamps.push_back("2026-12-15T10:05:00.000Z");
      s.capture_session_questions.push_back(std::vector<std::string>{"What is the complexity of lookup?"});
      s.capture_session_kinds.push_back("capture");
      s.capture_session_sources.push_back(tolvek::records::StoredAnalysisSource{"qwen/qwen3.6-27b", "groq"});
      s.capture_session_starts.push_back(static_cast<std::uint64_t>(c) * 400);
      s.capture_session_timestamps.push_back("2026-12-15T10:05:00.000Z");
    }
    st.sessions.push_back(std::move(s));
  }
  return st;
}

void sessions_label(benchmark::State& s, std::size_t written) {
  s.SetLabel("sessions state, " + std::to_string(s.range(0)) + " KiB notes, " + std::to_string(written >> 20) + " MiB");
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * written));
}

// The compact text of the records (command answers, `sessions-changed`).
void BM_WriteSessionsStateOurs(benchmark::State& s) {
  const auto& st = sessions_state(s.range(0));
  std::string out;
  // A first, untimed write finds the size of the text. The buffer is then refilled with spaces at
  // twice that size, so the timed writes need no growth and meet touched pages.
  tolvek::records::sessions_state_write_buffer(st, out);
  out.assign(out.size() * 2, ' ');
  for (auto _ : s) {
    out.clear();
    tolvek::records::sessions_state_write_buffer(st, out);
    benchmark::DoNotOptimize(out.data());
  }
  sessions_label(s, out.size());
}
BENCHMARK(BM_WriteSessionsStateOurs)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// The records' value written through a sink in 1 MiB pieces, as sessions.json is rewritten.
void BM_WriteSessionsStateValueOurs(benchmark::State& s) {
  // Converting the records happens before the loop; the row times only the writing of a finished
  // value. `BM_WriteSessionsStateBoost` serialises a value made the same way, so the two can be
  // compared.
  const auto value = tolvek::records::sessions_state_to_json(sessions_state(s.range(0)));
  std::size_t written = 0;
  for (auto _ : s) {
    CountingSink sink;
    tolvek::json::TextWriter writer(sink, tolvek::json::Style::compact, std::size_t{1} << 20);
    writer.value(value);
    auto ok = writer.finish();
    benchmark::DoNotOptimize(ok);
    // Taken after `finish()`, so that the total includes the last, partly filled piece.
    written = sink.total;
  }
  sessions_label(s, written);
}
BENCHMARK(BM_WriteSessionsStateValueOurs)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_WriteSessionsStateBoost(benchmark::State& s) {
  const auto value = tolvek::records::sessions_state_to_json(sessions_state(s.range(0)));
  // Serialised once just to learn the length; the doubled size leaves the room
  // `boost_serialize_into` relies on.
  std::string out(boost::json::serialize(value).size() * 2, ' ');
  std::size_t written = 0;
  for (auto _ : s) {
    written = boost_serialize_into(value, out);
    benchmark::DoNotOptimize(out.data());
  }
  sessions_label(s, written);
}
BENCHMARK(BM_WriteSessionsStateBoost)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace bench
