/*
 * Builds a time-ordered list of finished analyses from JSON log lines, then matches the captures
 * of stored sessions to them. A session keeps its captures in parallel lists read by one index;
 * the list of starts drives the loops and the others may be shorter, hence the bounds checks. One
 * set of used operation ids carries the claims from capture to capture and from the first matching
 * pass to the second, so the order of the sessions can decide who gets a record.
 */
#include "store/sessions/analysis_source_backfill.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <boost/json.hpp>

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "json/value_reader.hpp"

namespace tolvek::store {
namespace {

namespace bj = boost::json;

const bj::string* text_member(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v != nullptr ? v->if_string() : nullptr;
}

bool member_is(const bj::object& o, std::string_view key, std::string_view expected) {
  const bj::string* s = text_member(o, key);
  return s != nullptr && *s == expected;
}

// Gives nothing when the capture has no timestamp entry or the entry does not parse; the backfill
// then leaves that capture untouched.
std::optional<std::int64_t> capture_time(const records::StoredSession& s, std::size_t i) {
  if (i >= s.capture_session_timestamps.size()) return std::nullopt;
  auto t = base::parse_rfc3339(s.capture_session_timestamps[i]);
  if (!t) return std::nullopt;
  return base::unix_ms(*t);
}

// Fills an empty kind, or narrows the general "capture" to "select" or "screen". Other kinds stay
// as they are, and a kind the list has no entry for is not added.
void refine_kind(records::StoredSession& s, std::size_t i, const AnalysisBackfillRecord& r) {
  if (i >= s.capture_session_kinds.size()) return;
  auto& kind = s.capture_session_kinds[i];
  if (kind.empty()) kind = r.kind;
  else if (kind == "capture" && (r.kind == "select" || r.kind == "screen")) kind = r.kind;
}

std::string_view view(const bj::string& s) { return {s.data(), s.size()}; }

}  // namespace

std::vector<AnalysisBackfillRecord> analysis_backfill_records_from_text(std::string_view log) {
  std::vector<bj::value> values;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t feed = log.find('\n', pos);
    std::string_view line = log.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    pos = feed == std::string_view::npos ? log.size() : feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto v = json::parse(line)) values.push_back(std::move(*v));
  }
  // The sources are gathered in a pass of their own, so an analysis finds its request even when
  // the request was logged after it.
  std::unordered_map<std::string, records::StoredAnalysisSource> sources;
  for (const auto& v : values) {
    const auto* o = v.if_object();
    if (o == nullptr || !member_is(*o, "eventType", "ai_request") || !member_is(*o, "outcome", "success")) continue;
    const auto* op = text_member(*o, "operationId");
    const auto* model = text_member(*o, "requestedModel");
    const auto* provider = text_member(*o, "provider");
    if (op == nullptr || model == nullptr || provider == nullptr) continue;
    // When one operation has several successful requests, the last in the log gives the source.
    sources.insert_or_assign(std::string(view(*op)), records::StoredAnalysisSource{std::string(view(*model)),
                                                                                  std::string(view(*provider))});
  }
  std::vector<AnalysisBackfillRecord> out;
  for (const auto& v : values) {
    const auto* o = v.if_object();
    if (o == nullptr) continue;
    bool capture = member_is(*o, "eventType", "capture_analysis");
    bool voice = member_is(*o, "eventType", "voice_analysis");
    if ((!capture && !voice) || !member_is(*o, "status", "ok")) continue;
    const auto* op = text_member(*o, "operationId");
    const bj::value* stamp = o->if_contains("timestampUnixMs");
    if (op == nullptr || stamp == nullptr) continue;
    // Only integers that fit a signed 64-bit value count; a fraction, a string or a larger number
    // skips the line.
    std::int64_t ms = 0;
    if (stamp->is_int64()) ms = stamp->get_int64();
    else if (stamp->is_uint64() && stamp->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      ms = static_cast<std::int64_t>(stamp->get_uint64());
    else continue;
    std::string kind = "listen";
    if (capture) {
      const auto* mode = text_member(*o, "captureMode");
      if (mode != nullptr && (*mode == "screen" || *mode == "screenInstant")) kind = "screen";
      else if (mode != nullptr && *mode == "selection") kind = "select";
      else kind = "capture";
    }
    auto source = sources.find(std::string(view(*op)));
    // Without a successful request under the same operation id there is no model or provider to
    // hand on, so the analysis is left out.
    if (source == sources.end()) continue;
    out.push_back({std::move(kind), std::string(view(*op)), source->second, ms});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.timestamp_unix_ms < b.timestamp_unix_ms;
  });
  return out;
}

std::vector<AnalysisBackfillRecord> read_analysis_backfill_records(const SessionsServices& services) {
  auto dir = services.data_dir();
  if (!dir) return {};
  auto text = base::read_text_file(*services.fs, *dir / "ai-performance.jsonl");
  if (!text || !base::validate_utf8(*text)) return {};
  return analysis_backfill_records_from_text(*text);
}

// Scans the unused records, limited to one source when `source` is set. For t = 10000 and records
// at 7000 and 12000 the distances are 3000 and 2000, so the second wins; on a tie the first in the
// list stays, which is the earlier one in a sorted list. The result points into `records` and is
// valid only while that vector is unchanged.
const AnalysisBackfillRecord* nearest_analysis_record(std::int64_t t, const std::vector<AnalysisBackfillRecord>& records,
                                                      const std::unordered_set<std::string>& used,
                                                      const std::optional<records::StoredAnalysisSource>& source) {
  const AnalysisBackfillRecord* best = nullptr;
  unsigned __int128 best_distance = 0;
  for (const auto& r : records) {
    if (used.contains(r.operation_id)) continue;
    if (source && !(r.source == *source)) continue;
    // Widened to 128 bits because the difference of two 64-bit times, and its negation, can
    // overflow 64 bits.
    __int128 diff = static_cast<__int128>(r.timestamp_unix_ms) - t;
    unsigned __int128 distance = static_cast<unsigned __int128>(diff < 0 ? -diff : diff);
    if (best == nullptr || distance < best_distance) {
      best = &r;
      best_distance = distance;
    }
  }
  // The window includes its edge: a distance of 5000 matches, 5001 does not.
  if (best == nullptr || best_distance > static_cast<unsigned __int128>(kBackfillWindowMs)) return nullptr;
  return best;
}

void backfill_analysis_sources(std::vector<records::StoredSession>& sessions,
                               const std::vector<AnalysisBackfillRecord>& records) {
  std::unordered_set<std::string> used;
  // Captures that already name a source go first and claim the nearest record of that same source.
  // Otherwise a capture without a source, handled earlier, could take the record that belongs to
  // them. Here only the kind may change.
  for (auto& s : sessions) {
    for (std::size_t i = 0; i < s.capture_session_starts.size(); ++i) {
      if (i >= s.capture_session_sources.size() || !s.capture_session_sources[i]) continue;
      auto t = capture_time(s, i);
      if (!t) continue;
      if (const auto* r = nearest_analysis_record(*t, records, used, s.capture_session_sources[i])) {
        used.insert(r->operation_id);
        refine_kind(s, i, *r);
      }
    }
  }
  for (auto& s : sessions) {
    for (std::size_t i = 0; i < s.capture_session_starts.size(); ++i) {
      if (i < s.capture_session_sources.size() && s.capture_session_sources[i]) continue;
      auto t = capture_time(s, i);
      if (!t) continue;
      if (const auto* r = nearest_analysis_record(*t, records, used, std::nullopt)) {
        used.insert(r->operation_id);
        // The list may end before this capture, so it grows just far enough: for i = 2 and one
        // entry it becomes three long, and the new entry at index 1 holds no source.
        if (s.capture_session_sources.size() < i + 1) s.capture_session_sources.resize(i + 1);
        s.capture_session_sources[i] = r->source;
        refine_kind(s, i, *r);
      }
    }
  }
}

}  // namespace tolvek::store
