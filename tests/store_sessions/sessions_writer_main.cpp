// A child process for the crash test: applies batches to the sessions store in the given directory
// and acknowledges each stored batch on standard output, until it is killed.
//   store_sessions_writer <data dir> <first batch number>
// Batch i creates session "k<i>"; when i is a multiple of 5 it also deletes "k<i-3>", which rewrites
// sessions.json in full.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/sessions_mutation.hpp"
#include "store/sessions/sessions_services.hpp"
#include "store/sessions/sessions_store.hpp"

using namespace tolvek;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::filesystem::path dir = argv[1];
  long i = std::strtol(argv[2], nullptr, 10);
  store::SessionsStore store(store::default_sessions_services([dir]() -> Result<std::filesystem::path> { return dir; }));
  for (;; ++i) {
    records::StoredSession s;
    s.id = "k" + std::to_string(i);
    s.title = s.id;
    s.text = std::string(static_cast<std::size_t>(i % 97) * 40, 'n');
    s.updated_at = "2026-01-01T00:00:00Z";
    std::vector<records::SessionsMutation> batch = {{records::CreateSession{s}}};
    if (i % 5 == 0) batch.push_back({records::DeleteSessions{{"k" + std::to_string(i - 3)}}});
    records::SessionsState initial;
    initial.order_initialized = true;
    initial.analysis_backfill_version = 1;
    auto r = store::sessions_apply_mutations(store, "main", std::move(batch), initial);
    if (!r) {
      std::fprintf(stderr, "batch %ld failed: %s\n", i, r.error().c_str());
      return 1;
    }
    std::string ack = "ack " + std::to_string(i) + "\n";
    if (::write(1, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) return 1;
  }
}
