/*
 * Keeps the sessions state as a full JSON file plus a journal of later changes, with one replayed
 * copy cached in memory. A load compares the stamps of both files with the cached ones and replays
 * the journal over the file when they differ. A write either appends one journal record built from
 * the stored and the new value, or rewrites the file in full and empties the journal. The cache
 * and the failed flag are shared by the whole process, so each helper that touches them relies on
 * its caller holding a LockedStorage.
 */
#include "store/sessions_storage.hpp"

#include <cerrno>
#include <exception>
#include <iostream>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/random.hpp"
#include "base/uuid.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "store/atomic_writer.hpp"
#include "store/sessions_journal.hpp"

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

// A single slot: the entry counts only while the path is set, and storing the state of another
// path replaces it.
struct Cache {
  std::optional<std::filesystem::path> path;
  SessionsCacheEntry entry;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Drops only the path. The old entry stays in memory until store_cache_entry overwrites it, but no
// lookup accepts it any more.
void forget_cache() { cache().path.reset(); }
void forget_cache_of(const std::filesystem::path& path) {
  if (cache().path && *cache().path == path) forget_cache();
}
// The path is cleared first and set last, so an exception halfway leaves an empty cache and not a
// path paired with the wrong entry.
void store_cache_entry(const std::filesystem::path& path, SessionsCacheEntry entry) {
  forget_cache();
  cache().entry = std::move(entry);
  cache().path = path;
}

// Holds the storage lock for one scope. The mutex is not recursive, so a thread that already holds
// a LockedStorage must not create a second one. The destructor body runs before the members are
// destroyed, so the failed flag is still written under the mutex.
class LockedStorage {
 public:
  LockedStorage() : lock_(storage_lock().mutex), exceptions_(std::uncaught_exceptions()) {
    if (storage_lock().failed) {
      storage_lock().failed = false;
      forget_cache();
    }
  }
  ~LockedStorage() {
    // Comparing counts tells a new exception from one already in flight. A guard built while
    // another exception unwinds starts at 1 and, after a normal end, still sees 1, so the storage
    // is not marked failed.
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
  // A failed stat becomes "unknown", which equals nothing, so the cache misses and the files are
  // read again.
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

// Read under the lock: the cached entry when both files are unchanged, else rebuilt from disk.
// The entry lives in the cache: valid until the cache next changes.
Result<const SessionsCacheEntry*> read_sessions_file(base::FileSystem& fs, const std::filesystem::path& path) {
  // Taken before the files are read: if another process changes one in between, the entry carries
  // the older stamp and the next comparison misses.
  SessionsFilesFingerprint fingerprint = sessions_files_fingerprint(fs, path);
  if (cache().path && *cache().path == path && cache().entry.fingerprint == fingerprint) return &cache().entry;
  forget_cache_of(path);

  auto text = base::read_text_file(fs, path);
  if (!text) {
    // A missing sessions.json is a success with a null entry, and the journal is not looked at
    // then. Callers must test for null before they use the entry.
    if (base::is_not_found(text.error())) return static_cast<const SessionsCacheEntry*>(nullptr);
    return fail(text.error().message);
  }
  auto value = json::parse(*text);
  if (!value) return fail(value.error());
  // Gives up the raw text before the journal is loaded, so that both texts and the parsed value
  // need not be in memory together.
  text->clear();
  text->shrink_to_fit();
  std::string journal;
  if (auto bytes = base::read_text_file(fs, sessions_journal_path(path)); bytes) {
    journal = std::move(*bytes);
  } else if (!base::is_not_found(bytes.error())) {
    return fail(bytes.error().message);
  }
  auto replay = replay_sessions_journal(*value, journal);
  if (!replay) return fail(replay.error());
  // Damage is reported but does not fail the read. The valid length and the flag go into the
  // entry, and the next append passes them on.
  if (replay->damaged) std::cerr << kDamagedJournalLine << '\n';
  auto size = compact_json_length(replay->state);
  if (!size) return fail(size.error());
  store_cache_entry(path, {fingerprint, std::move(replay->state), *size, replay->valid_length, replay->damaged});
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
      // The first session with an id wins: ids a, b, a leave a, b. Sessions without a string id
      // are not compared and all stay.
      if (!seen.emplace(id->get_string().data(), id->get_string().size()).second) continue;
    }
    kept.push_back(std::move(session));
  }
  list = std::move(kept);
  return value;
}

// Rewrites sessions.json in full with a new generation and empties the journal. The directory is
// flushed after the rename and before the journal is cut: otherwise a power loss could pair the old
// sessions.json with the emptied journal and lose every change since the last rewrite.
Status compact_sessions_file(base::FileSystem& fs, const std::filesystem::path& path, bj::value value,
                             std::uint64_t limit) {
  auto generation = base::new_uuid_v4_string();
  if (!generation) return fail(generation.error());
  value.as_object()["journalGeneration"] = bj::string(*generation);
  // Dropped before the first write, so a failure at any later step leaves no entry that describes
  // the files as they were.
  forget_cache_of(path);
  auto written = write_json_file_capped(fs, path, json_value_writer(value), limit, false);
  if (!written) return fail(written.error());
  if (auto synced = fs.sync_directory(path.parent_path()); !synced) return fail(synced.error().message);
  auto journal = base::open_file(fs, sessions_journal_path(path),
                                 {.access = base::OpenAccess::write, .create = true, .truncate = true, .mode = 0600});
  if (!journal) return fail(journal.error().message);
  if (auto s = journal->sync(); !s) return fail(s.error().message);
  if (auto c = journal->close(); !c) return fail(c.error().message);
  // The open above may have created the journal, so its directory entry needs a flush of its own.
  if (auto d = fs.sync_directory(path.parent_path()); !d) return fail(d.error().message);
  // The stamps are taken after both files have their final content; earlier ones would make the
  // next read miss.
  store_cache_entry(path, {sessions_files_fingerprint(fs, path), std::move(value), *written, 0, false});
  return {};
}

// Keeps a copy of a sessions.json that does not parse before anything replaces it.
Status keep_unparseable_file(base::FileSystem& fs, const std::filesystem::path& path) {
  auto text = base::read_text_file(fs, path);
  if (!text) {
    if (base::is_not_found(text.error())) return {};
    return fail(text.error().message);
  }
  // Text that parses is not copied, even if it holds no usable sessions state.
  if (json::parse(*text)) return {};
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto suffix = base::random_alnum(6);
    if (!suffix) return fail(suffix.error());
    auto copy = path.parent_path() / fmt::format("sessions-invalid-{}.json", *suffix);
    // The exclusive open refuses an existing name, so an earlier copy is not overwritten; EEXIST
    // leads to another suffix, up to 64 tries.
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
    std::cerr << "Kept the unreadable sessions file as " << copy.string() << '\n';
    return {};
  }
  return fail("Could not name a copy of the unreadable sessions file");
}

}  // namespace

bool operator==(const SessionsFileStamp& a, const SessionsFileStamp& b) {
  using K = SessionsFileStamp::Kind;
  // An unknown stamp is unequal even to itself, so equality is not reflexive here. Two absent
  // files do compare equal, which lets a missing journal match.
  if (a.kind == K::unknown || b.kind == K::unknown) return false;
  if (a.kind != b.kind) return false;
  if (a.kind == K::absent) return true;
  // The change time and inode catch a file replaced by another of the same size and modification
  // time.
  return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
         a.device == b.device && a.inode == b.inode;
}

SessionsFilesFingerprint sessions_files_fingerprint(base::FileSystem& fs, const std::filesystem::path& path) {
  return {stamp_of(fs, path), stamp_of(fs, sessions_journal_path(path))};
}

// Streams the compact text into a counter, so the length is found without building the string. The
// count is read only after finish has succeeded.
Result<std::uint64_t> compact_json_length(const bj::value& value) {
  CountingSink sink;
  json::TextWriter writer(sink, json::Style::compact, 1 << 16);
  writer.value(value);
  if (auto done = writer.finish(); !done) return fail(done.error());
  return sink.count;
}

Result<std::optional<records::SessionsState>> load_sessions_state_locked(base::FileSystem& fs,
                                                                         const std::filesystem::path& path) {
  LockedStorage locked;
  auto entry = read_sessions_file(fs, path);
  if (!entry) return fail(entry.error());
  if (*entry == nullptr) return std::optional<records::SessionsState>{};
  // Converted while the lock is still held, because the entry belongs to the cache and another
  // thread could replace it afterwards.
  auto state = records::sessions_state_from_value((*entry)->value);
  if (!state) return fail(state.error());
  return std::optional<records::SessionsState>(std::move(*state));
}

Status write_sessions_state(base::FileSystem& fs, const std::filesystem::path& path,
                            const records::SessionsState& state, bool full_write) {
  LockedStorage locked;
  auto next = sessions_state_to_value(state);
  if (!next) return fail(next.error());
  auto stored = read_sessions_file(fs, path);
  if (!stored) return fail(stored.error());
  const SessionsCacheEntry* entry = *stored;
  const bool has_stored = entry != nullptr;
  bj::value generation = nullptr;
  if (has_stored) {
    if (const auto* object = entry->value.if_object()) {
      if (const auto* g = object->if_contains("journalGeneration")) generation = *g;
    }
  }
  // Carries the stored generation over, since the state record does not supply it here; null
  // stands in when there is none. It is set before measuring, so the size includes it.
  next->as_object()["journalGeneration"] = generation;
  auto size = compact_json_length(*next);
  if (!size) return fail(size.error());
  // A stored state already above the cap may be saved again as long as it does not grow past its
  // present size. With a cap of 1000 and a stored size of 1200, 1200 passes and 1201 is refused.
  std::uint64_t allowed = has_stored ? std::max(kSessionsStateCap, entry->state_size) : kSessionsStateCap;
  if (*size > allowed) return fail(std::string(kNotesLimitMessage));
  if (!has_stored || full_write || entry->journal_length > kSessionsJournalBound) {
    // The size was checked against the allowance above; applying the plain cap here would refuse
    // an oversized state that was just allowed.
    return compact_sessions_file(fs, path, std::move(*next), NO_NOTES_LIMIT);
  }
  auto line = build_journal_record(entry->value, *next);
  if (!line) return fail(line.error());
  const std::uint64_t valid_length = entry->journal_length;
  const bool damaged = entry->journal_damaged;
  const std::uint64_t length = valid_length + line->size();
  // Checked again with the new record included: a journal 10 bytes below the bound and a record of
  // 20 bytes lead to a rewrite.
  if (length > kSessionsJournalBound) return compact_sessions_file(fs, path, std::move(*next), NO_NOTES_LIMIT);
  // The entry goes before the journal changes: a failure from here on leaves no entry to trust.
  forget_cache_of(path);
  if (auto appended = append_journal_record(fs, sessions_journal_path(path), valid_length, damaged, *line); !appended) {
    return appended;
  }
  store_cache_entry(path, {sessions_files_fingerprint(fs, path), std::move(*next), *size, length, false});
  return {};
}

// Replaces the files without reading the stored state through the cache, so it also works when
// sessions.json does not parse. The cap is fixed here: a larger stored state gives no extra
// allowance.
Status sessions_storage_locked_update(base::FileSystem& fs, const std::filesystem::path& path,
                                      const records::SessionsState& state) {
  LockedStorage locked;
  auto next = sessions_state_to_value(state);
  if (!next) return fail(next.error());
  if (auto kept = keep_unparseable_file(fs, path); !kept) return kept;
  return compact_sessions_file(fs, path, std::move(*next), kSessionsStateCap);
}

void forget_sessions_cache() {
  LockedStorage locked;
  forget_cache();
}

// The callback runs with the lock held, so it must not call the functions here that take it. An
// exception from it marks the storage failed, and the next taker empties the cache.
void with_sessions_storage_lock(const std::function<void()>& inside) {
  LockedStorage locked;
  inside();
}

// Compares only the path, not the stamps: true does not mean that the files on disk are unchanged.
bool sessions_cache_holds(const std::filesystem::path& path) {
  LockedStorage locked;
  return cache().path && *cache().path == path;
}

}  // namespace tolvek::store
