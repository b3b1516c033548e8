#pragma once
// A one-time fill of capture analysis sources (model and provider) and capture kinds from the AI
// performance log: each capture takes the finished analysis nearest to its time, within 5000 ms,
// each analysis used once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/stored_analysis_source.hpp"
#include "records/stored_session.hpp"
#include "store/sessions/sessions_services.hpp"

namespace tolvek::store {

inline constexpr std::int64_t kBackfillWindowMs = 5000;

struct AnalysisBackfillRecord {
  std::string kind;  // "screen", "select", "capture" or "listen"
  std::string operation_id;
  records::StoredAnalysisSource source;
  std::int64_t timestamp_unix_ms = 0;
};

// The finished analyses of the log text, by time (stable); lines that are not JSON are skipped.
std::vector<AnalysisBackfillRecord> analysis_backfill_records_from_text(std::string_view log);
// From "ai-performance.jsonl" in the application-data directory; empty when anything fails.
std::vector<AnalysisBackfillRecord> read_analysis_backfill_records(const SessionsServices& services);

const AnalysisBackfillRecord* nearest_analysis_record(std::int64_t t, const std::vector<AnalysisBackfillRecord>& records,
                                                      const std::unordered_set<std::string>& used,
                                                      const std::optional<records::StoredAnalysisSource>& source);

void backfill_analysis_sources(std::vector<records::StoredSession>& sessions,
                               const std::vector<AnalysisBackfillRecord>& records);

}  // namespace tolvek::store
