/*
 * Merges a writer's copy of a session into the stored one by deciding, for each capture, which
 * side's version to keep. Both notes are first cut into segments at their capture starts; if
 * either cannot be cut, the copy is accepted or refused as a whole. Otherwise captures are paired,
 * compared by fingerprint and judged by their revision entries, which gives an ordered list of
 * picks. Text, starts and per-capture columns are then rebuilt from that one list, which keeps
 * them aligned. Starts count UTF-16 units while segments are byte ranges, so offsets are converted
 * both when cutting and when joining.
 */
#include "store/sessions/sessions_merge.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json.hpp>

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "diagnostics/log.hpp"
#include "records/quiz_answer.hpp"

namespace tolvek::store {
namespace {

namespace bj = boost::json;
using records::CaptureRevision;
using records::StoredSession;

enum class Side { incoming, stored };

// Names one capture of the result by its side and its index there; the order of the picks is the
// order of the result.
struct Pick {
  Side side;
  std::size_t index;
};

// Caps at the maximum, because signed overflow is undefined. It expects b not to be negative, or
// the subtraction itself could overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

std::optional<std::int64_t> base_time_of(const std::string& updated_at) {
  auto t = base::parse_rfc3339(updated_at);
  if (!t) return std::nullopt;
  return base::unix_ms(*t);
}

// The view points into s.text, so it holds only while that string is neither changed nor moved.
// The split must come from the same session.
std::string_view segment_of(const StoredSession& s, const NoteSplit& split, std::size_t i) {
  auto [b, e] = split.segments[i];
  return std::string_view(s.text).substr(b, e - b);
}

// Whether an update whose base is (revision, time) had seen a change made at (revision r, time ms).
bool base_covers(std::optional<std::uint64_t> base_revision, std::optional<std::int64_t> base_time,
                 std::uint64_t r, std::int64_t ms) {
  // A base revision decides alone; the time is consulted only for a copy that carries no revision.
  if (base_revision) return r <= *base_revision;
  // The copy must be at least 2000 ms younger than the change: a base time of 10000 covers a
  // change at 8000 but not one at 8001.
  if (base_time) return *base_time >= saturating_add(ms, 2000);
  return false;
}

template <class T>
T entry_or(const std::vector<T>& list, std::size_t i, T fallback) {
  return i < list.size() ? list[i] : std::move(fallback);
}

// Builds one column in pick order, with `missing` where the chosen side's column is too short. A
// column empty on both sides stays empty instead of being padded.
template <class T>
std::vector<T> rebuild(const std::vector<T>& incoming, const std::vector<T>& stored, const std::vector<Pick>& picks,
                       const T& missing) {
  if (incoming.empty() && stored.empty()) return {};
  std::vector<T> out;
  out.reserve(picks.size());
  for (const auto& pick : picks) {
    const auto& list = pick.side == Side::incoming ? incoming : stored;
    out.push_back(pick.index < list.size() ? list[pick.index] : missing);
  }
  return out;
}

CaptureRevision revision_at(const StoredSession& s, std::size_t i) {
  return entry_or(s.capture_session_revisions, i, CaptureRevision{});
}

}  // namespace

// Walks the text once, tracking UTF-16 units and bytes together. For "a", a character above U+FFFF
// and "b", starts 1 and 3 give segments [1, 5) and [5, 6) after a one-byte prefix. A start of 2
// steps from 1 unit to 3, misses it and yields none.
std::optional<NoteSplit> split_note_at_captures(const StoredSession& session) {
  const std::string_view text = session.text;
  NoteSplit split;
  std::vector<std::size_t> offsets;
  offsets.reserve(session.capture_session_starts.size());
  std::uint64_t units = 0;
  std::size_t pos = 0;
  std::uint64_t previous = 0;
  for (std::size_t k = 0; k < session.capture_session_starts.size(); ++k) {
    std::uint64_t start = session.capture_session_starts[k];
    // Equal starts are allowed and give the earlier capture an empty segment.
    if (k > 0 && start < previous) return std::nullopt;
    while (units < start && pos < text.size()) {
      char32_t c = base::next_scalar_lossy(text, pos);
      units += c >= 0x10000 ? 2 : 1;
    }
    if (units != start) return std::nullopt;  // inside a character, or past the end
    offsets.push_back(pos);
    previous = start;
  }
  // Without captures the whole text is prefix.
  split.prefix_bytes = offsets.empty() ? text.size() : offsets.front();
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    split.segments.emplace_back(offsets[k], k + 1 < offsets.size() ? offsets[k + 1] : text.size());
  }
  return split;
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// The capture's entry of one per-capture column, converted; null where the column is shorter or holds
// nothing for it.
template <typename T, typename Convert>
bj::value column_at(const std::vector<T>& column, std::size_t i, Convert convert) {
  // A missing entry and an empty optional both become null, so a short column and one padded with
  // empty optionals compare equal.
  if (i >= column.size()) return nullptr;
  if constexpr (is_optional<T>::value) {
    if (!column[i]) return nullptr;
    return convert(*column[i]);
  } else {
    return convert(column[i]);
  }
}

bj::value text_value(const std::string& text) { return bj::string(text); }

// Positions in the array are fixed, so two fingerprints can be compared directly. The start offset
// and the revision entry are left out: a capture that only moved within the note still counts as
// unchanged.
bj::value capture_fingerprint(const StoredSession& s, std::string_view segment, std::size_t i) {
  bj::array out;
  out.reserve(9);
  // Trailing white space is ignored because the merge puts separators at the end of the preceding
  // segment, which would otherwise look like an edit.
  auto sv = base::trim_white_space_end(segment);
  out.emplace_back(bj::string_view(sv.data(), sv.size()));
  out.push_back(column_at(s.capture_session_durations_ms, i, [](std::uint64_t ms) { return bj::value(ms); }));
  out.push_back(column_at(s.capture_session_recording_ids, i, records::recording_ids_to_value));
  out.push_back(column_at(s.capture_session_response_timestamps, i, text_value));
  out.push_back(column_at(s.capture_session_questions, i, [](const std::vector<std::string>& questions) {
    bj::array q;
    for (const auto& text : questions) q.emplace_back(bj::string(text));
    return bj::value(std::move(q));
  }));
  out.push_back(column_at(s.capture_session_quizzes, i, [](const std::vector<records::QuizAnswer>& quizzes) {
    bj::array q;
    for (const auto& answer : quizzes) q.push_back(records::quiz_answer_to_value(answer));
    return bj::value(std::move(q));
  }));
  out.push_back(column_at(s.capture_session_kinds, i, text_value));
  out.push_back(column_at(s.capture_session_sources, i, records::stored_analysis_source_to_value));
  out.push_back(column_at(s.capture_session_timestamps, i, text_value));
  return out;
}

std::vector<CaptureRevision> fill_capture_revisions(const CaptureRevision& entry, std::size_t n) {
  return std::vector<CaptureRevision>(n, entry);
}

StoredSession stored_session_clone(const StoredSession& session) { return session; }

// Fields not handled here come from the incoming copy. In a merged result the captures keep the
// incoming order, with surviving stored captures that have no partner at the end.
StoredSession merge_session_update(const StoredSession& stored, StoredSession incoming, std::string_view writer,
                                   std::int64_t now_ms) {
  // Preparation.
  std::vector<std::string> actions = stored.cloud_action_ids;
  // Stored ids come first and new ones follow without duplicates: a, b merged with b, c gives a,
  // b, c.
  for (auto& id : incoming.cloud_action_ids) {
    if (std::find(actions.begin(), actions.end(), id) == actions.end()) actions.push_back(std::move(id));
  }
  incoming.cloud_action_ids = std::move(actions);
  // An owner once stored cannot be replaced by an update; the incoming owner counts only when none
  // is stored.
  if (stored.owner_user_id) incoming.owner_user_id = stored.owner_user_id;
  const std::uint64_t new_revision = stored.revision ? *stored.revision + 1 : 1;
  // The incoming revision tells which stored state the copy was based on. It has to be read before
  // it is overwritten with the new number.
  const std::optional<std::uint64_t> base_revision = incoming.revision;
  const std::optional<std::int64_t> base_time = base_time_of(incoming.updated_at);
  const CaptureRevision fresh{new_revision, now_ms, new_revision, now_ms, std::string(writer)};

  auto incoming_split = split_note_at_captures(incoming);
  auto stored_split = split_note_at_captures(stored);

  if (!incoming_split || !stored_split) {
    // Path B: offsets that cannot be trusted on at least one side.
    bool stale = false;
    // One capture last written by someone else and modified after the base is enough to refuse the
    // update. With neither a base revision nor a base time, any capture of another writer is
    // enough.
    for (std::size_t s = 0; s < stored.capture_session_starts.size() && !stale; ++s) {
      CaptureRevision r = revision_at(stored, s);
      if (r.writer == writer) continue;
      if (base_revision) stale = r.modified > *base_revision;
      else if (base_time) stale = *base_time < saturating_add(r.modified_ms, 2000);
      else stale = true;
    }
    // If the stored offsets are unusable, an update with fewer captures is refused whoever wrote
    // them, for example two against three.
    if (!stored_split && incoming.capture_session_starts.size() < stored.capture_session_starts.size()) stale = true;
    if (stale) {
      diagnostics::log_note(kStaleUpdateLine);
      return stored_session_clone(stored);
    }
    // Without segments there is nothing to pair, so every capture is marked as added and modified
    // by this update.
    incoming.capture_session_revisions = fill_capture_revisions(fresh, incoming.capture_session_starts.size());
    incoming.revision = new_revision;
    return incoming;
  }

  // Path A: matching.
  const std::size_t stored_count = stored.capture_session_starts.size();
  const std::size_t incoming_count = incoming.capture_session_starts.size();
  std::vector<bool> taken(stored_count, false);
  std::vector<std::optional<std::size_t>> match(incoming_count);
  for (std::size_t k = 0; k < incoming_count; ++k) {
    if (stored_count == 0) continue;
    // A timestamped capture pairs only with an equal timestamp, at any position, so reordered
    // captures still find their partner. Repeated timestamps pair in order, since taken captures
    // are passed over.
    if (k < incoming.capture_session_timestamps.size() && !incoming.capture_session_timestamps[k].empty()) {
      const auto& stamp = incoming.capture_session_timestamps[k];
      for (std::size_t s = 0; s < stored_count; ++s) {
        if (!taken[s] && s < stored.capture_session_timestamps.size() && stored.capture_session_timestamps[s] == stamp) {
          match[k] = s;
          taken[s] = true;
          break;
        }
      }
    } else if (k < stored_count && !taken[k] &&
               (k >= stored.capture_session_timestamps.size() || stored.capture_session_timestamps[k].empty())) {
      // Captures without a timestamp pair by position, and only if the stored one has no timestamp
      // either.
      match[k] = k;
      taken[k] = true;
    }
  }

  // Path A: picks.
  std::vector<Pick> picks;
  std::vector<CaptureRevision> revisions;
  for (std::size_t k = 0; k < incoming_count; ++k) {
    if (!match[k]) {
      picks.push_back({Side::incoming, k});
      revisions.push_back(fresh);
      continue;
    }
    std::size_t s = *match[k];
    CaptureRevision r = revision_at(stored, s);
    bool equal = capture_fingerprint(incoming, segment_of(incoming, *incoming_split, k), k) ==
                 capture_fingerprint(stored, segment_of(stored, *stored_split, s), s);
    if (equal) {
      picks.push_back({Side::incoming, k});
      // The old entry is kept, so an untouched capture does not look modified to other writers.
      revisions.push_back(r);
    } else if (r.writer == writer || base_covers(base_revision, base_time, r.modified, r.modified_ms)) {
      picks.push_back({Side::incoming, k});
      // The edit wins, being made by the last writer or with the stored change in view. The added
      // values stay and only the modified ones move on.
      revisions.push_back({r.added, r.added_ms, new_revision, now_ms, std::string(writer)});
    } else {
      // Another writer changed the capture after the base, for example at revision 6 against base
      // 5, so the stored version stays.
      picks.push_back({Side::stored, s});
      revisions.push_back(r);
    }
  }
  for (std::size_t s = 0; s < stored_count; ++s) {
    if (taken[s]) continue;
    CaptureRevision r = revision_at(stored, s);
    // A stored capture missing from the copy counts as deleted only if this writer wrote it last
    // or the base covers its addition. With base 5, another writer's capture added at 6 survives
    // and one added at 4 goes.
    bool dropped = r.writer == writer || base_covers(base_revision, base_time, r.added, r.added_ms);
    if (!dropped) {
      picks.push_back({Side::stored, s});
      revisions.push_back(r);
    }
  }

  // Path A: result.
  bool any_stored = std::any_of(picks.begin(), picks.end(), [](const Pick& p) { return p.side == Side::stored; });
  // With no stored pick, the incoming text, starts and columns already describe the result and
  // need no rebuilding.
  if (!any_stored) {
    incoming.capture_session_revisions = std::move(revisions);
    incoming.revision = new_revision;
    return incoming;
  }
  std::string text = incoming.text.substr(0, incoming_split->prefix_bytes);
  std::vector<std::uint64_t> starts;
  starts.reserve(picks.size());
  for (std::size_t n = 0; n < picks.size(); ++n) {
    const Pick& pick = picks[n];
    const StoredSession& side = pick.side == Side::incoming ? incoming : stored;
    const NoteSplit& split = pick.side == Side::incoming ? *incoming_split : *stored_split;
    std::string_view segment = segment_of(side, split, pick.index);
    // Neighbours from the same side already carry their own separator at the end of the first
    // segment.
    bool adjacent = n > 0 && picks[n - 1].side == pick.side && picks[n - 1].index + 1 == pick.index;
    bool ends_two = text.size() >= 2 && text.ends_with("\n\n");
    // Elsewhere a blank line is completed: text ending in "x" gets two newlines, "x" plus one
    // newline gets one more, and an existing blank line gets none.
    if (n > 0 && !adjacent && !segment.empty() && !text.empty() && !ends_two) {
      text += text.ends_with('\n') ? "\n" : "\n\n";
    }
    // Taken after the separator, so that the separator belongs to the previous capture and not to
    // this one.
    starts.push_back(base::count_utf16_units(text));
    text.append(segment);
  }

  // The move ends the use of views into the incoming text, so the joined text must be finished by
  // now.
  StoredSession out = std::move(incoming);
  const StoredSession& in = out;  // the lists below still read the incoming values before replacing them
  auto durations = rebuild(in.capture_session_durations_ms, stored.capture_session_durations_ms, picks, {});
  auto recordings = rebuild(in.capture_session_recording_ids, stored.capture_session_recording_ids, picks, {});
  auto responses =
      rebuild(in.capture_session_response_timestamps, stored.capture_session_response_timestamps, picks, {});
  auto questions = rebuild(in.capture_session_questions, stored.capture_session_questions, picks, {});
  auto quizzes = rebuild(in.capture_session_quizzes, stored.capture_session_quizzes, picks, {});
  auto kinds = rebuild(in.capture_session_kinds, stored.capture_session_kinds, picks, std::string{});
  auto sources = rebuild(in.capture_session_sources, stored.capture_session_sources, picks, {});
  auto stamps = rebuild(in.capture_session_timestamps, stored.capture_session_timestamps, picks, std::string{});
  // The stamps are compared as strings, which matches time order only when both have the same
  // format and offset.
  std::string updated = std::max(stored.updated_at, in.updated_at);
  out.text = std::move(text);
  out.capture_session_starts = std::move(starts);
  out.capture_session_durations_ms = std::move(durations);
  out.capture_session_recording_ids = std::move(recordings);
  out.capture_session_response_timestamps = std::move(responses);
  out.capture_session_questions = std::move(questions);
  out.capture_session_quizzes = std::move(quizzes);
  out.capture_session_kinds = std::move(kinds);
  out.capture_session_sources = std::move(sources);
  out.capture_session_timestamps = std::move(stamps);
  out.capture_session_revisions = std::move(revisions);
  out.revision = new_revision;
  out.updated_at = std::move(updated);
  return out;
}

}  // namespace tolvek::store
