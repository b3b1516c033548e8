#include "store/sessions/sessions_storage.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/random.hpp"
#include "base/uuid.hpp"
#include "diagnostics/log.hpp"
#include "json/codec.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "records/stored_session.hpp"
#include "store/atomic_writer.hpp"
#include "store/sessions/replaced_file_hold.hpp"
#include "store/sessions/sessions_journal.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {
namespace {

namespace bj = boost::json;

// The storage lock. A holder that ends by an exception leaves it failed; the next taker clears that
// and empties the cache, so that the state is read from disk again.
struct StorageLock {
  std::mutex mutex;
  bool failed = false;
};

StorageLock& storage_lock() {
  static StorageLock lock;
  return lock;
}

struct Cache {
  std::optional<std::filesystem::path> path;
  SessionsCacheEntry entry;
  std::uint64_t last_ticket = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Also lets go of the entry's state at once: with its decoded copy it may hold twice the state.
void forget_cache() {
  cache().path.reset();
  cache().entry = SessionsCacheEntry{};
}
void forget_cache_of(const std::filesystem::path& path) {
  if (cache().path && *cache().path == path) forget_cache();
}
void store_cache_entry(const std::filesystem::path& path, SessionsCacheEntry entry) {
  forget_cache();
  entry.ticket = ++cache().last_ticket;
  cache().entry = std::move(entry);
  cache().path = path;
}

class LockedStorage {
 public:
  LockedStorage() : lock_(storage_lock().mutex), exceptions_(std::uncaught_exceptions()) {
    if (storage_lock().failed) {
      storage_lock().failed = false;
      forget_cache();
    }
  }
  ~LockedStorage() {
    if (std::uncaught_exceptions() > exceptions_) storage_lock().failed = true;
  }
  LockedStorage(const LockedStorage&) = delete;
  LockedStorage& operator=(const LockedStorage&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

SessionsFileStamp stamp_of(base::FileSystem& fs, const std::filesystem::path& path) {
  auto st = fs.stat(path, true);
  if (!st) return {.kind = SessionsFileStamp::Kind::unknown};
  if (!*st) return {.kind = SessionsFileStamp::Kind::absent};
  return {.kind = SessionsFileStamp::Kind::present,
          .size = (*st)->size,
          .modified_ns = (*st)->modified_ns,
          .changed_ns = (*st)->changed_ns,
          .device = (*st)->device,
          .inode = (*st)->inode};
}

// Counts the bytes handed to it.
class CountingSink final : public json::Sink {
 public:
  Status write(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  std::uint64_t count = 0;
};

struct MeasuredState {
  std::uint64_t size = 0;
  std::vector<std::uint64_t> session_lengths;
};

// The compact length of a state value, counted session by session when it has a "sessions" array.
// The members other than "sessions" are measured around an empty array; each session then adds its
// own length and, after the first, one comma.
Result<MeasuredState> measure_state_value(const bj::value& value) {
  const auto* object = value.if_object();
  const bj::value* sessions = object == nullptr ? nullptr : object->if_contains("sessions");
  if (sessions == nullptr || !sessions->is_array()) {
    auto size = TRY(compact_json_length(value));
    return MeasuredState{size, {}};
  }
  bj::object frame;
  frame.reserve(object->size());
  for (const auto& member : *object) {
    frame.emplace(member.key(), member.key() == "sessions" ? bj::value(bj::array()) : member.value());
  }
  auto size = TRY(compact_json_length(frame));
  MeasuredState out{size, {}};
  const auto& list = sessions->get_array();
  out.session_lengths.reserve(list.size());
  for (const auto& session : list) {
    auto length = TRY(compact_json_length(session));
    out.session_lengths.push_back(length);
    out.size += length;
  }
  if (!list.empty()) out.size += list.size() - 1;
  return out;
}

// Read under the lock: the cached entry when both files are unchanged, else rebuilt from disk.
// The entry lives in the cache: valid until the cache next changes.
Result<SessionsCacheEntry*> read_sessions_file(base::FileSystem& fs, const std::filesystem::path& path) {
  SessionsFilesFingerprint fingerprint = sessions_files_fingerprint(fs, path);
  if (cache().path && *cache().path == path && cache().entry.fingerprint == fingerprint) return &cache().entry;
  forget_cache_of(path);

  auto text = base::read_text_file(fs, path);
  if (!text) {
    if (base::is_not_found(text.error())) return static_cast<SessionsCacheEntry*>(nullptr);
    return fail(text.error().message);
  }
  auto value = TRY(json::parse(*text));
  text->clear();
  text->shrink_to_fit();
  std::string journal;
  if (auto bytes = base::read_text_file(fs, sessions_journal_path(path)); bytes) {
    journal = std::move(*bytes);
  } else if (!base::is_not_found(bytes.error())) {
    return fail(bytes.error().message);
  }
  auto replay = TRY(replay_sessions_journal(value, journal));
  if (replay.damaged) diagnostics::log_note(kDamagedJournalLine);
  auto measured = TRY(measure_state_value(replay.state));
  SessionsCacheEntry entry{fingerprint, std::move(replay.state), measured.size, replay.valid_length,
                           replay.damaged};
  entry.session_lengths = std::move(measured.session_lengths);
  store_cache_entry(path, std::move(entry));
  return &cache().entry;
}

// The state as the value written to disk: its record form, each session id at most once.
Result<bj::value> sessions_state_to_value(const records::SessionsState& state) {
  bj::value value = records::sessions_state_to_json(state);
  auto* object = value.if_object();
  if (object == nullptr) return fail(std::string(kInvalidSessions));
  auto sessions = object->find("sessions");
  if (sessions == object->end() || !sessions->value().is_array()) return fail(std::string(kInvalidSessions));
  auto& list = sessions->value().get_array();
  std::unordered_set<std::string> seen;
  bj::array kept;
  kept.reserve(list.size());
  for (auto& session : list) {
    const auto* id = session.is_object() ? session.get_object().if_contains("id") : nullptr;
    if (id != nullptr && id->is_string()) {
      if (!seen.emplace(id->get_string().data(), id->get_string().size()).second) continue;
    }
    kept.push_back(std::move(session));
  }
  list = std::move(kept);
  return value;
}

// What a save knows besides the value: the per-session lengths and the decoded state, when it has them.
struct CacheExtras {
  std::vector<std::uint64_t> session_lengths;
  std::shared_ptr<SharedSessionsState> decoded;
  std::unordered_map<std::string, desktop::JsonPiece> session_texts;
  std::unordered_map<std::string, std::size_t> session_positions;
  std::optional<std::string> order_text;
};

// The rewrite hands the file large pieces: the kernel then fills the page cache with large pages,
// where 8 KiB writes cost several times as much for writing, flushing and later freeing the file.
constexpr std::size_t kRewritePieceBytes = std::size_t{1} << 20;

// Rewrites sessions.json in full with a new generation and empties the journal. The directory is
// flushed after the rename and before the journal is cut: otherwise a power loss could pair the old
// sessions.json with the emptied journal and lose every change since the last rewrite.
Status compact_sessions_file(base::FileSystem& fs, const std::filesystem::path& path, bj::value value,
                             std::uint64_t limit, CacheExtras extras = {}) {
  auto generation = TRY(base::new_uuid_v4_string());
  value.as_object()["journalGeneration"] = bj::string(generation);
  forget_cache_of(path);
  ReplacedFileHold replaced(path);
  auto written = TRY(write_json_file_capped(fs, path, json_value_writer(value, kRewritePieceBytes), limit, false));
  if (auto synced = fs.sync_directory(path.parent_path()); !synced) return fail(synced.error().message);
  auto journal = base::open_file(fs, sessions_journal_path(path),
                                 {.access = base::OpenAccess::write, .create = true, .truncate = true, .mode = 0600});
  if (!journal) return fail(journal.error().message);
  if (auto s = journal->sync(); !s) return fail(s.error().message);
  if (auto c = journal->close(); !c) return fail(c.error().message);
  if (auto d = fs.sync_directory(path.parent_path()); !d) return fail(d.error().message);
  // Only now, with the journal cut: freeing the old file keeps the disk busy for a while, and the
  // cut would wait behind it.
  replaced.release_replaced();
  SessionsCacheEntry entry{sessions_files_fingerprint(fs, path), std::move(value), written, 0, false};
  entry.session_lengths = std::move(extras.session_lengths);
  entry.decoded = std::move(extras.decoded);
  entry.session_texts = std::move(extras.session_texts);
  entry.session_positions = std::move(extras.session_positions);
  entry.order_text = std::move(extras.order_text);
  entry.canonical = true;
  store_cache_entry(path, std::move(entry));
  return {};
}

// The state's members other than its sessions, which it encodes around an empty "sessions" array.
records::SessionsState without_sessions(const records::SessionsState& state) {
  records::SessionsState top;
  top.active_session_id = state.active_session_id;
  top.order_initialized = state.order_initialized;
  top.analysis_backfill_version = state.analysis_backfill_version;
  top.seeded_session_ids = state.seeded_session_ids;
  return top;
}

// One session of a state being stored.
struct PlannedSession {
  std::string_view id;                // of the session in the state being stored
  std::optional<std::size_t> stored;  // the stored session with its id, by position
  bool reused = false;                // taken from the cache entry whole: value, length and record
  bool upsert = false;                // new or different from the stored one: part of a journal record
  bj::value fresh;                    // its record form, unless reused
  std::uint64_t length = 0;
};

// A state being stored, measured: the members other than "sessions" (with the stored generation as
// "journalGeneration") and the sessions, the first of each id only.
struct PlannedState {
  bj::value frame;
  std::vector<PlannedSession> sessions;
  std::uint64_t size = 0;
  // The entry's sessions in their order: `sessions` lists only those the hint names, by position,
  // and every other session of the entry stays as it is.
  bool in_place = false;
};

const bj::array* stored_sessions_of(const SessionsCacheEntry* entry) {
  if (entry == nullptr) return nullptr;
  const auto* object = entry->value.if_object();
  const bj::value* sessions = object == nullptr ? nullptr : object->if_contains("sessions");
  return sessions == nullptr ? nullptr : sessions->if_array();
}

const bj::value* session_id_value(const bj::value& session) {
  const auto* object = session.if_object();
  return object == nullptr ? nullptr : object->if_contains("id");
}

// The entry's positions by id, made when first needed.
const std::unordered_map<std::string, std::size_t>& positions_of(SessionsCacheEntry& entry, const bj::array& stored) {
  if (entry.session_positions.empty() && !stored.empty()) {
    entry.session_positions.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const bj::value* id = session_id_value(stored[i]);
      if (id != nullptr && id->is_string()) entry.session_positions.emplace(std::string(id->get_string()), i);
    }
  }
  return entry.session_positions;
}

// The ids of the entry's sessions as a record's "order" writes them, without the brackets.
Result<std::string_view> order_text_of(SessionsCacheEntry& entry, const bj::array& stored) {
  if (!entry.order_text) {
    std::vector<const bj::value*> ids;
    ids.reserve(stored.size());
    for (const auto& session : stored) ids.push_back(session_id_value(session));
    entry.order_text = TRY(journal_order_text(ids));
  }
  return std::string_view(*entry.order_text);
}

// The sessions the hint names, found by their cached positions, when the state holds the entry's
// sessions in their order; none when a named session is not where the entry has it.
Result<std::optional<std::vector<PlannedSession>>> plan_changed_in_place(SessionsCacheEntry& entry,
                                                                         const bj::array& stored,
                                                                         const records::SessionsState& state,
                                                                         const SessionsChangeHint& hint) {
  using Planned = std::optional<std::vector<PlannedSession>>;
  const auto& positions = positions_of(entry, stored);
  std::vector<PlannedSession> changed;
  changed.reserve(hint.changed_ids.size());
  for (const auto& id : hint.changed_ids) {
    auto it = positions.find(id);
    if (it == positions.end()) return Planned();
    const std::size_t at = it->second;
    if (at >= state.sessions.size() || state.sessions[at].id != id) return Planned();
    PlannedSession& p = changed.emplace_back();
    p.id = state.sessions[at].id;
    p.stored = at;
    p.fresh = json::to_value(state.sessions[at]);
    auto length = TRY(compact_json_length(p.fresh));
    p.length = length;
    p.upsert = !json_equal(stored[at], p.fresh);
  }
  std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return *a.stored < *b.stored; });
  return Planned(std::move(changed));
}

// Each session is encoded, measured and compared with the stored one of its id; with a hint that
// names this entry, a session the hint does not list is the stored one and is taken as it is.
Result<PlannedState> plan_state(SessionsCacheEntry* entry, const records::SessionsState& state,
                                const SessionsChangeHint* hint) {
  PlannedState plan;
  plan.frame = records::sessions_state_to_json(without_sessions(state));
  auto* object = plan.frame.if_object();
  if (object == nullptr) return fail(std::string(kInvalidSessions));
  const bj::value* empty = object->if_contains("sessions");
  if (empty == nullptr || !empty->is_array()) return fail(std::string(kInvalidSessions));
  bj::value generation = nullptr;
  if (entry != nullptr) {
    if (const auto* stored = entry->value.if_object()) {
      if (const auto* g = stored->if_contains("journalGeneration")) generation = *g;
    }
  }
  (*object)["journalGeneration"] = std::move(generation);
  auto frame_size = TRY(compact_json_length(plan.frame));
  plan.size = frame_size;

  const bj::array* stored = stored_sessions_of(entry);
  // The decoded state need not be there: a batch that took it holds the very records it had.
  const bool trusted = hint != nullptr && stored != nullptr && entry->canonical && entry->ticket == hint->read_ticket &&
                       entry->session_lengths.size() == stored->size();
  if (trusted && !hint->order_changed && state.sessions.size() == stored->size()) {
    auto changed = TRY(plan_changed_in_place(*entry, *stored, state, *hint));
    if (changed) {
      std::uint64_t sessions_size = stored->empty() ? 0 : stored->size() - 1;
      for (std::uint64_t length : entry->session_lengths) sessions_size += length;
      for (const auto& p : *changed) sessions_size = sessions_size - entry->session_lengths[*p.stored] + p.length;
      plan.size += sessions_size;
      plan.sessions = std::move(*changed);
      plan.in_place = true;
      return plan;
    }
  }

  std::unordered_map<std::string_view, std::size_t> index;
  if (stored != nullptr) {
    index.reserve(stored->size());
    for (std::size_t i = 0; i < stored->size(); ++i) {
      const auto* session = (*stored)[i].if_object();
      const bj::value* id = session == nullptr ? nullptr : session->if_contains("id");
      std::string_view key = id != nullptr && id->is_string() ? std::string_view(id->get_string()) : std::string_view{};
      index[key] = i;
    }
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(state.sessions.size());
  plan.sessions.reserve(state.sessions.size());
  for (const auto& session : state.sessions) {
    if (!seen.insert(session.id).second) continue;
    PlannedSession& p = plan.sessions.emplace_back();
    p.id = session.id;
    if (auto it = index.find(session.id); it != index.end()) p.stored = it->second;
    if (trusted && p.stored && !hint->changed_ids.contains(session.id)) {
      p.reused = true;
      p.length = entry->session_lengths[*p.stored];
    } else {
      p.fresh = json::to_value(session);
      auto length = TRY(compact_json_length(p.fresh));
      p.length = length;
      p.upsert = !p.stored || !json_equal((*stored)[*p.stored], p.fresh);
    }
    plan.size += p.length;
  }
  if (!plan.sessions.empty()) plan.size += plan.sessions.size() - 1;
  return plan;
}

// The journal record that turns the entry's state into the planned one.
Result<std::string> planned_journal_record(SessionsCacheEntry& entry, const PlannedState& plan) {
  const bj::array* stored = stored_sessions_of(&entry);
  if (stored == nullptr) return fail(std::string(kInvalidSessions));
  bj::object metadata;
  for (const auto& member : plan.frame.get_object()) {
    if (member.key() == "sessions" || member.key() == "journalGeneration") continue;
    metadata[member.key()] = member.value();
  }
  std::vector<const bj::value*> upserts;
  if (plan.in_place) {
    // The order is the entry's, whose text is kept: only the changed sessions are written.
    auto order_text = TRY(order_text_of(entry, *stored));
    for (const auto& p : plan.sessions) {
      if (p.upsert) upserts.push_back(&p.fresh);
    }
    return journal_record_line_with_order(plan.frame.get_object().at("journalGeneration"),
                                          bj::value(std::move(metadata)), order_text, upserts);
  }
  std::vector<const bj::value*> order;
  order.reserve(plan.sessions.size());
  for (const auto& p : plan.sessions) {
    const bj::value& session = p.reused ? (*stored)[*p.stored] : p.fresh;
    order.push_back(session.get_object().if_contains("id"));
    if (p.upsert) upserts.push_back(&p.fresh);
  }
  return journal_record_line(plan.frame.get_object().at("journalGeneration"), bj::value(std::move(metadata)), order,
                             upserts);
}

struct AssembledState {
  bj::value value;
  CacheExtras extras;
};

// The planned state of a save that left every session where it was: the old entry's value, lengths,
// answer texts, positions and order text are taken over, with the changed sessions put in their
// places. The old entry is spent afterwards.
AssembledState assemble_in_place(PlannedState plan, SessionsCacheEntry& old, std::shared_ptr<SharedSessionsState> keep) {
  bj::value sessions = std::move(old.value.as_object()["sessions"]);
  bj::array& list = sessions.as_array();
  if (keep && keep->sessions.size() != list.size()) keep.reset();
  for (PlannedSession& p : plan.sessions) {
    const std::size_t at = *p.stored;
    old.session_lengths[at] = p.length;
    list[at] = std::move(p.fresh);
    if (!p.upsert) continue;
    old.session_texts.erase(std::string(p.id));
    if (!keep) continue;
    if (auto record = json::from_value<records::StoredSession>(list[at])) {
      keep->sessions[at] = std::move(*record);
    } else {
      keep.reset();
    }
  }
  AssembledState out;
  out.extras.session_lengths = std::move(old.session_lengths);
  out.extras.session_texts = std::move(old.session_texts);
  out.extras.session_positions = std::move(old.session_positions);
  out.extras.order_text = std::move(old.order_text);
  // Without the state being stored, the decoded state is made again by the next load that needs it.
  out.extras.decoded = std::move(keep);
  plan.frame.as_object()["sessions"] = std::move(sessions);
  out.value = std::move(plan.frame);
  return out;
}

// Puts the planned state together, taking the reused sessions (values and records) out of the old
// entry, which is spent afterwards. The decoded state is `keep` when given (the state being stored,
// one planned session per session), else follows when the old entry had one; a session that changed
// is decoded from its new value, as a load would.
AssembledState assemble_state(PlannedState plan, SessionsCacheEntry* old, std::shared_ptr<SharedSessionsState> keep) {
  bj::array* old_list = nullptr;
  if (old != nullptr) {
    if (auto* object = old->value.if_object()) {
      if (auto* sessions = object->if_contains("sessions")) old_list = sessions->if_array();
    }
  }
  if (keep && keep->sessions.size() != plan.sessions.size()) keep.reset();  // a repeated id was dropped
  bool decode = !keep && old_list != nullptr && old->decoded && old->decoded->sessions.size() == old_list->size();
  std::vector<records::StoredSession> records;
  if (decode) records.reserve(plan.sessions.size());
  bj::array list;
  list.reserve(plan.sessions.size());
  AssembledState out;
  out.extras.session_lengths.reserve(plan.sessions.size());
  for (std::size_t i = 0; i < plan.sessions.size(); ++i) {
    PlannedSession& p = plan.sessions[i];
    out.extras.session_lengths.push_back(p.length);
    // A session stored as it was keeps its answer text; any other has none until an answer makes it.
    if (old != nullptr && !p.upsert) {
      if (auto text = old->session_texts.find(std::string(p.id)); text != old->session_texts.end()) {
        out.extras.session_texts.emplace(text->first, std::move(text->second));
      }
    }
    if (p.reused) {
      list.push_back(std::move((*old_list)[*p.stored]));
    } else {
      list.push_back(std::move(p.fresh));
    }
    if (keep) {
      if (!p.upsert) continue;
      if (auto record = json::from_value<records::StoredSession>(list.back())) {
        keep->sessions[i] = std::move(*record);
      } else {
        keep.reset();
      }
      continue;
    }
    if (!decode) continue;
    if (!p.upsert) {
      records.push_back(std::move(old->decoded->sessions[*p.stored]));
    } else if (auto record = json::from_value<records::StoredSession>(list.back())) {
      records.push_back(std::move(*record));
    } else {
      decode = false;
    }
  }
  if (keep) {
    out.extras.decoded = std::move(keep);
  } else if (decode) {
    if (auto top = records::sessions_state_from_value(plan.frame)) {
      top->sessions = std::move(records);
      out.extras.decoded = std::make_shared<SharedSessionsState>(std::move(*top));
    }
  }
  plan.frame.as_object()["sessions"] = std::move(list);
  out.value = std::move(plan.frame);
  return out;
}

// Keeps a copy of a sessions.json that does not parse before anything replaces it.
Status keep_unparseable_file(base::FileSystem& fs, const std::filesystem::path& path) {
  auto text = base::read_text_file(fs, path);
  if (!text) {
    if (base::is_not_found(text.error())) return {};
    return fail(text.error().message);
  }
  if (json::parse_document(*text)) return {};
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto suffix = TRY(base::random_alnum(6));
    auto copy = path.parent_path() / fmt::format("sessions-invalid-{}.json", suffix);
    auto file = base::open_file(fs, copy, {.access = base::OpenAccess::write, .create = true, .exclusive = true,
                                           .mode = 0600});
    if (!file) {
      if (file.error().code == EEXIST) continue;
      return fail(file.error().message);
    }
    if (auto w = file->write(base::as_bytes(*text)); !w) return fail(w.error().message);
    if (auto s = file->sync(); !s) return fail(s.error().message);
    if (auto c = file->close(); !c) return fail(c.error().message);
    if (auto d = fs.sync_directory(path.parent_path()); !d) return fail(d.error().message);
    diagnostics::log_note("Kept the unreadable sessions file as {}", copy.string());
    return {};
  }
  return fail(std::string(kUnreadableSessionsCopyUnnamed));
}

}  // namespace

std::shared_ptr<const records::SessionsState> share_for_reading(std::shared_ptr<SharedSessionsState> state) {
  if (!state) return nullptr;
  state->readers.fetch_add(1, std::memory_order_relaxed);
  records::SessionsState* read = state.get();
  return std::shared_ptr<const records::SessionsState>(read, [state = std::move(state)](const records::SessionsState*) {
    state->readers.fetch_sub(1, std::memory_order_release);
  });
}

records::StoredSession* find_shared_session(SharedSessionsState& state, std::string_view id) {
  auto& sessions = state.sessions;
  if (!state.repeated_ids) {
    if (auto it = state.positions.find(std::string(id)); it != state.positions.end()) {
      if (it->second < sessions.size() && sessions[it->second].id == id) return &sessions[it->second];
    }
  }
  // Not where it was, or not seen yet: searched, and the positions made again when it is there.
  auto found = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
  if (found == sessions.end()) return nullptr;
  state.positions.clear();
  state.positions.reserve(sessions.size());
  state.repeated_ids = false;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!state.positions.emplace(sessions[i].id, i).second) state.repeated_ids = true;
  }
  return &*found;
}

std::uint64_t sessions_cache_ticket(const std::filesystem::path& path, const records::SessionsState& state) {
  LockedStorage locked;
  const bool held = cache().path && *cache().path == path && cache().entry.decoded.get() == &state;
  return held ? cache().entry.ticket : 0;
}

bool operator==(const SessionsFileStamp& a, const SessionsFileStamp& b) {
  using K = SessionsFileStamp::Kind;
  if (a.kind == K::unknown || b.kind == K::unknown) return false;
  if (a.kind != b.kind) return false;
  if (a.kind == K::absent) return true;
  return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
         a.device == b.device && a.inode == b.inode;
}

SessionsFilesFingerprint sessions_files_fingerprint(base::FileSystem& fs, const std::filesystem::path& path) {
  return {stamp_of(fs, path), stamp_of(fs, sessions_journal_path(path))};
}

desktop::JsonPieces sessions_answer_pieces(const std::filesystem::path& path, const records::SessionsState& state) {
  const auto is_cached_state = [&] {
    return cache().path && *cache().path == path && cache().entry.decoded.get() == &state;
  };
  // The texts are kept by id, so a state that repeats an id (one read from an older file) has none.
  std::unordered_set<std::string_view> ids;
  ids.reserve(state.sessions.size());
  bool unique = true;
  for (const auto& session : state.sessions) unique = unique && ids.insert(session.id).second;
  desktop::JsonPieces answer;
  answer.key = "sessions";
  answer.pieces.resize(state.sessions.size());
  std::uint64_t ticket = 0;
  if (unique) {
    LockedStorage locked;
    if (is_cached_state()) {
      ticket = cache().entry.ticket;
      const auto& kept = cache().entry.session_texts;
      for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
        if (auto it = kept.find(state.sessions[i].id); it != kept.end()) answer.pieces[i] = it->second;
      }
    }
  }
  // The missing texts are made outside the lock: the first answer after a load makes them all.
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
    desktop::JsonPiece& piece = answer.pieces[i];
    if (piece.text) continue;
    auto text = std::make_shared<std::string>();
    records::stored_session_write_buffer(state.sessions[i], *text);
    piece = {desktop::new_json_piece_tag(), std::move(text)};
    made.push_back(i);
  }
  if (ticket != 0 && !made.empty()) {
    LockedStorage locked;
    if (is_cached_state() && cache().entry.ticket == ticket) {
      auto& kept = cache().entry.session_texts;
      for (std::size_t i : made) kept.insert_or_assign(state.sessions[i].id, answer.pieces[i]);
    }
  }
  // The members around "sessions" as the record writes them, cut at the empty array. A key in
  // quotes cannot occur inside a string value, whose quotes are escaped.
  std::string frame;
  records::sessions_state_write_buffer(without_sessions(state), frame);
  constexpr std::string_view kEmpty = "\"sessions\":[]";
  const std::size_t at = frame.find(kEmpty);
  if (at == std::string::npos) {
    answer.pieces.clear();
    answer.head.clear();
    records::sessions_state_write_buffer(state, answer.head);
    return answer;
  }
  const std::size_t split = at + kEmpty.size() - 1;
  answer.head = frame.substr(0, split);
  answer.tail = frame.substr(split);
  return answer;
}

Result<std::uint64_t> compact_json_length(const bj::value& value) {
  CountingSink sink;
  // The sink only counts, so a small chunk costs nothing and spares a large buffer per call.
  json::TextWriter writer(sink, json::Style::compact, 4096);
  writer.value(value);
  TRY(writer.finish());
  return sink.count;
}

namespace {

// The cached entry with its decoded state made, or null when sessions.json does not exist.
Result<SessionsCacheEntry*> decoded_entry(base::FileSystem& fs, const std::filesystem::path& path) {
  auto entry = TRY(read_sessions_file(fs, path));
  if (entry == nullptr) return static_cast<SessionsCacheEntry*>(nullptr);
  SessionsCacheEntry& cached = *entry;
  if (!cached.decoded) {
    auto state = TRY(records::sessions_state_from_value(cached.value));
    cached.decoded = std::make_shared<SharedSessionsState>(std::move(state));
  }
  return &cached;
}

}  // namespace

Result<std::optional<records::SessionsState>> load_sessions_state_locked(base::FileSystem& fs,
                                                                         const std::filesystem::path& path,
                                                                         std::uint64_t& read_ticket) {
  LockedStorage locked;
  auto entry = TRY(decoded_entry(fs, path));
  if (entry == nullptr) return std::optional<records::SessionsState>{};
  read_ticket = entry->ticket;
  return std::optional<records::SessionsState>(*entry->decoded);
}

Result<std::optional<std::string>> stored_session_owner_locked(base::FileSystem& fs, const std::filesystem::path& path,
                                                               std::string_view session_id) {
  LockedStorage locked;
  auto entry = TRY(decoded_entry(fs, path));
  if (entry == nullptr) return std::optional<std::string>{};
  for (const auto& session : entry->decoded->sessions) {
    if (session.id == session_id) return session.owner_user_id;
  }
  return std::optional<std::string>{};
}

Result<std::shared_ptr<SharedSessionsState>> take_sessions_state_locked(base::FileSystem& fs,
                                                                           const std::filesystem::path& path,
                                                                           std::uint64_t& read_ticket) {
  LockedStorage locked;
  auto entry = TRY(decoded_entry(fs, path));
  if (entry == nullptr) return std::shared_ptr<SharedSessionsState>{};
  read_ticket = entry->ticket;
  std::shared_ptr<SharedSessionsState> state = std::move(entry->decoded);
  // Another holder (an answer still being written) keeps its state as it is: the batch works on a
  // copy. The count is read with acquire ordering: an answer done with the state released it.
  if (state->readers.load(std::memory_order_acquire) != 0 || state.use_count() > 1) {
    state = std::make_shared<SharedSessionsState>(static_cast<const records::SessionsState&>(*state));
  }
  return state;
}

Result<std::optional<records::SessionsState>> load_sessions_state_locked(base::FileSystem& fs,
                                                                         const std::filesystem::path& path) {
  std::uint64_t ignored = 0;
  return load_sessions_state_locked(fs, path, ignored);
}

Status write_sessions_state(base::FileSystem& fs, const std::filesystem::path& path,
                            const records::SessionsState& state, bool full_write, const SessionsChangeHint* hint,
                            std::shared_ptr<SharedSessionsState> keep) {
  LockedStorage locked;
  auto stored = TRY(read_sessions_file(fs, path));
  SessionsCacheEntry* entry = stored;
  auto plan = TRY(plan_state(entry, state, hint));
  const bool has_stored = entry != nullptr;
  std::uint64_t allowed = has_stored ? std::max(kSessionsStateCap, entry->state_size) : kSessionsStateCap;
  if (plan.size > allowed) return fail(std::string(kNotesLimitMessage));
  bool rewrite = !has_stored || full_write || entry->journal_length > kSessionsJournalBound ||
                 (hint != nullptr && hint->deleted);
  std::string line;
  if (!rewrite) {
    auto record = TRY(planned_journal_record(*entry, plan));
    line = std::move(record);
    rewrite = entry->journal_length + line.size() > kSessionsJournalBound;
  }
  // The entry goes before either file changes, and its parts go into the new state: a failure from
  // here on leaves no entry to trust.
  std::optional<SessionsCacheEntry> old;
  if (entry != nullptr) old = std::move(*entry);
  forget_cache_of(path);
  const std::uint64_t size = plan.size;
  AssembledState next = plan.in_place ? assemble_in_place(std::move(plan), *old, std::move(keep))
                                      : assemble_state(std::move(plan), old ? &*old : nullptr, std::move(keep));
  if (rewrite) return compact_sessions_file(fs, path, std::move(next.value), NO_NOTES_LIMIT, std::move(next.extras));
  const std::uint64_t valid_length = old->journal_length;
  if (auto appended = append_journal_record(fs, sessions_journal_path(path), valid_length, old->journal_damaged, line);
      !appended) {
    return appended;
  }
  SessionsCacheEntry fresh{sessions_files_fingerprint(fs, path), std::move(next.value), size, valid_length + line.size(),
                           false};
  fresh.session_lengths = std::move(next.extras.session_lengths);
  fresh.decoded = std::move(next.extras.decoded);
  fresh.session_texts = std::move(next.extras.session_texts);
  fresh.session_positions = std::move(next.extras.session_positions);
  fresh.order_text = std::move(next.extras.order_text);
  fresh.canonical = true;
  store_cache_entry(path, std::move(fresh));
  return {};
}

Status sessions_storage_locked_update(base::FileSystem& fs, const std::filesystem::path& path,
                                      const records::SessionsState& state) {
  LockedStorage locked;
  auto next = TRY(sessions_state_to_value(state));
  TRY(keep_unparseable_file(fs, path));
  return compact_sessions_file(fs, path, std::move(next), kSessionsStateCap);
}

void forget_sessions_cache() {
  LockedStorage locked;
  forget_cache();
}

void with_sessions_storage_lock(const std::function<void()>& inside) {
  LockedStorage locked;
  inside();
}

bool sessions_cache_holds(const std::filesystem::path& path) {
  LockedStorage locked;
  return cache().path && *cache().path == path;
}

std::optional<SessionsCacheEntry> sessions_cache_entry_copy(const std::filesystem::path& path) {
  LockedStorage locked;
  if (!cache().path || *cache().path != path) return std::nullopt;
  return cache().entry;
}

}  // namespace tolvek::store
