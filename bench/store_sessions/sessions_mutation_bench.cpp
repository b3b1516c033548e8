// One mutation applied to a stored sessions state of about 1, 10 and 60 MiB, every session owned by
// the signed-in account, one benchmark per mutation kind: an answer appended to one session's note,
// a rename, a new session, a reorder of two sessions, a selection and a deletion. Each is a journal
// record; the full rewrite that every 4 MiB of journal brings is counted in the average. The append
// is also measured with the command's answer made (in pieces, and whole as before) at 10 and 50 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "cloud_actions/startup_hooks.hpp"
#include "desktop/json_pieces.hpp"
#include "records/sessions_mutation.hpp"
#include "store/sessions/sessions_journal.hpp"
#include "store/sessions/sessions_services.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "store/sessions/sessions_store.hpp"

using namespace tolvek;
namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kSessionBytes = 10 * 1024;
// What one such session takes in sessions.json: its text and about 680 bytes of fields around it.
// The state is sized by this, so that "60 MiB" is the file's size and stays clear of the 64 MiB
// cap while the benchmarks add to it.
constexpr std::size_t kStoredSessionBytes = kSessionBytes + 680;

struct Fixture {
  stdfs::path dir;
  std::unique_ptr<store::SessionsStore> store;
  records::StoredSession hot;

  explicit Fixture(std::size_t mebibytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sessions-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    auto d = dir;
    // A deletion prunes the kept cloud-action results, as the program's clean-up does.
    cloud_actions::install_cloud_action_hooks();
    store = std::make_unique<store::SessionsStore>(
        store::default_sessions_services([d]() -> Result<stdfs::path> { return d; }));
    records::SessionsState state;
    state.order_initialized = true;
    state.analysis_backfill_version = 1;
    const std::size_t count = mebibytes * 1024 * 1024 / kStoredSessionBytes;
    for (std::size_t i = 0; i < count; ++i) {
      records::StoredSession s;
      s.id = "session-" + std::to_string(i);
      s.title = "Session " + std::to_string(i);
      s.created_at = s.updated_at = "2026-01-01T00:00:00Z";
      s.context_id = "project";
      s.owner_user_id = "5f0c8a4e-2b7d-4c61-9e3a-0d9b1f6a7c25";
      for (std::size_t c = 0; c < 4; ++c) {
        s.capture_session_starts.push_back(s.text.size());
        s.text += std::string(kSessionBytes / 4 - 2, 'a' + static_cast<char>(c)) + "\n\n";
        s.capture_session_timestamps.push_back("2026-01-01T00:00:0" + std::to_string(c) + "Z");
        s.capture_session_kinds.push_back("capture");
        s.capture_session_durations_ms.emplace_back();
      }
      state.sessions.push_back(std::move(s));
    }
    hot = state.sessions[count / 2];
    auto r = store::sessions_apply_mutations(*store, "main", {}, std::move(state));
    if (!r) std::abort();
    hot = (*r)->sessions[count / 2];
  }
  ~Fixture() {
    std::error_code ignored;
    stdfs::remove_all(dir, ignored);
  }
};

void BM_AppendAnswer(benchmark::State& bench) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  for (auto _ : bench) {
    f.hot.capture_session_starts.push_back(f.hot.text.size());
    f.hot.text += "answer " + std::to_string(n++) + "\n\n";
    f.hot.capture_session_timestamps.push_back("2026-02-01T00:00:00Z#" + std::to_string(n));
    auto r = store::sessions_apply_mutations(*f.store, "main", {{records::UpdateSession{f.hot}}}, std::nullopt);
    if (!r) {
      bench.SkipWithError(r.error().c_str());
      break;
    }
    f.hot.revision = (*r)->sessions[(*r)->sessions.size() / 2].revision;
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state");
}

// The same change with the command's answer made as the core makes it: the state in pieces, and the
// body for a page that holds every piece of the answer before (the answer of the change before);
// beside it the answer written whole, as it was made before the pieces were kept.
void append_and_answer(benchmark::State& bench, bool pieced) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  std::unordered_set<std::uint64_t> held;
  std::size_t answer_bytes = 0;
  for (auto _ : bench) {
    f.hot.capture_session_starts.push_back(f.hot.text.size());
    f.hot.text += "answer " + std::to_string(n++) + "\n\n";
    f.hot.capture_session_timestamps.push_back("2026-02-01T00:00:00Z#" + std::to_string(n));
    auto r = store::sessions_apply_mutations(*f.store, "main", {{records::UpdateSession{f.hot}}}, std::nullopt);
    if (!r) {
      bench.SkipWithError(r.error().c_str());
      break;
    }
    std::string body;
    if (pieced) {
      auto answer = store::sessions_answer(*f.store, **r);
      body = desktop::pieced_json_body(answer, held);
      held.clear();
      for (const auto& piece : answer.pieces) held.insert(piece.tag);
    } else {
      records::sessions_state_write_buffer(**r, body);
    }
    answer_bytes = body.size();
    benchmark::DoNotOptimize(body);
    f.hot.revision = (*r)->sessions[(*r)->sessions.size() / 2].revision;
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state, answer of " + std::to_string(answer_bytes) + " bytes");
}

void BM_AppendAnswerAnsweredInPieces(benchmark::State& bench) { append_and_answer(bench, true); }
void BM_AppendAnswerAnsweredWhole(benchmark::State& bench) { append_and_answer(bench, false); }

void BM_DeleteOneSession(benchmark::State& bench) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  for (auto _ : bench) {
    auto r = store::sessions_apply_mutations(
        *f.store, "main", {{records::DeleteSessions{{"session-" + std::to_string(n++)}}}}, std::nullopt);
    if (!r) bench.SkipWithError(r.error().c_str());
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state");
}

void BM_RenameSession(benchmark::State& bench) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  for (auto _ : bench) {
    auto r = store::sessions_apply_mutations(
        *f.store, "main", {{records::RenameSession{f.hot.id, "Renamed " + std::to_string(n++), "2026-02-01T00:00:00Z"}}},
        std::nullopt);
    if (!r) bench.SkipWithError(r.error().c_str());
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state");
}

void BM_CreateSession(benchmark::State& bench) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  for (auto _ : bench) {
    records::StoredSession s;
    s.id = "created-" + std::to_string(n++);
    s.title = "New session";
    s.created_at = s.updated_at = "2026-02-01T00:00:00Z";
    s.owner_user_id = "5f0c8a4e-2b7d-4c61-9e3a-0d9b1f6a7c25";
    std::string id = s.id;
    auto r = store::sessions_apply_mutations(*f.store, "main", {{records::CreateSession{std::move(s)}}}, std::nullopt);
    if (!r) bench.SkipWithError(r.error().c_str());
    // Untimed: the state goes back to its size, which stays under the 64 MiB cap.
    bench.PauseTiming();
    r = store::sessions_apply_mutations(*f.store, "main", {{records::DeleteSessions{{id}}}}, std::nullopt);
    if (!r) bench.SkipWithError(r.error().c_str());
    bench.ResumeTiming();
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state");
}

void BM_ReorderSessions(benchmark::State& bench) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  for (auto _ : bench) {
    std::vector<std::string> ids = {"session-" + std::to_string(n % 50 + 1), "session-" + std::to_string(n % 50)};
    ++n;
    auto r = store::sessions_apply_mutations(*f.store, "main", {{records::ReorderSessions{std::move(ids)}}}, std::nullopt);
    if (!r) bench.SkipWithError(r.error().c_str());
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state");
}

void BM_SelectSession(benchmark::State& bench) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  std::size_t n = 0;
  for (auto _ : bench) {
    auto r = store::sessions_apply_mutations(
        *f.store, "main", {{records::SelectSession{"session-" + std::to_string(n++ % 100)}}}, std::nullopt);
    if (!r) bench.SkipWithError(r.error().c_str());
  }
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state");
}

// A load as a start makes it (sessions.json read and parsed, its journal replayed) with the journal
// empty, and with it nearly as long as its bound allows after renames, the most a start can find.
void load_stored(benchmark::State& bench, bool full_journal) {
  Fixture f(static_cast<std::size_t>(bench.range(0)));
  const auto path = f.dir / "sessions.json";
  const auto journal = store::sessions_journal_path(path);
  if (full_journal) {
    const auto bound = std::max<std::uintmax_t>(store::kSessionsJournalBound, stdfs::file_size(path));
    for (std::size_t n = 0;; ++n) {
      records::RenameSession rename{f.hot.id, "Renamed " + std::to_string(n), "2026-02-01T00:00:00Z"};
      auto r = store::sessions_apply_mutations(*f.store, "main", {{std::move(rename)}}, std::nullopt);
      if (!r) {
        bench.SkipWithError(r.error().c_str());
        return;
      }
      const auto length = stdfs::file_size(journal);
      if (length * (n + 2) / (n + 1) > bound * 95 / 100) break;
    }
  }
  auto& fs = *f.store->services().fs;
  for (auto _ : bench) {
    store::forget_sessions_cache();
    auto state = store::load_sessions_state_locked(fs, path);
    if (!state || !*state) bench.SkipWithError("no state");
    benchmark::DoNotOptimize(state);
  }
  const auto journal_bytes = std::to_string(stdfs::file_size(journal));
  bench.SetLabel(std::to_string(bench.range(0)) + " MiB state, journal of " + journal_bytes + " bytes");
}

void BM_LoadWithEmptyJournal(benchmark::State& bench) { load_stored(bench, false); }
void BM_LoadWithFullJournal(benchmark::State& bench) { load_stored(bench, true); }

}  // namespace

BENCHMARK(BM_AppendAnswer)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AppendAnswerAnsweredInPieces)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AppendAnswerAnsweredWhole)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RenameSession)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CreateSession)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReorderSessions)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SelectSession)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeleteOneSession)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_LoadWithEmptyJournal)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadWithFullJournal)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(5);
