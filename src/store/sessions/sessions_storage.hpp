#pragma once
// sessions.json: the sessions state as one compact JSON object with a "journalGeneration" key, kept
// whole through the capped atomic writer, with the journal beside it for small saves. A process-wide
// lock serialises every access to both files, and a process-wide cache keeps the state as last read
// or written, valid while neither file has changed.
//
// The cache also keeps, per session, its compact JSON length and its decoded record. A save told
// which sessions changed since the load it started from (a change hint) then measures, compares,
// encodes and decodes only those; every other session is taken from the cache as it is.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "desktop/json_pieces.hpp"
#include "records/sessions_state.hpp"

namespace tolvek::store {

inline constexpr std::uint64_t kSessionsStateCap = 67'108'864;
inline constexpr std::uint64_t kSessionsJournalBound = 4'194'304;
inline constexpr std::string_view kDamagedJournalLine =
    "Sessions journal has a damaged record; later records are ignored";

// What a file looked like. Besides size and last-write time, the device, inode and change time are
// kept: a rename always brings a new inode, and a restore that preserves the modification time still
// changes the change time. A stamp that could not be taken for another reason than absence never
// equals any other, so the cache is never trusted then.
struct SessionsFileStamp {
  enum class Kind { absent, present, unknown } kind = Kind::absent;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
bool operator==(const SessionsFileStamp& a, const SessionsFileStamp& b);

struct SessionsFilesFingerprint {
  SessionsFileStamp sessions;
  SessionsFileStamp journal;
  friend bool operator==(const SessionsFilesFingerprint&, const SessionsFilesFingerprint&) = default;
};

// A decoded state as the cache keeps it, with the count of answers still reading it: a batch takes
// the state itself only when that count is zero (see take_sessions_state_locked).
struct SharedSessionsState : records::SessionsState {
  explicit SharedSessionsState(records::SessionsState state) : records::SessionsState(std::move(state)) {}
  std::atomic<long> readers{0};
  // Where each session was by id when the positions were last made: checked before it is trusted
  // (see find_shared_session), so that a change of the sessions needs no care here. Empty until the
  // first lookup; unused when two sessions share an id.
  std::unordered_map<std::string, std::size_t> positions;
  bool repeated_ids = false;
  // Once a batch has brought every session into shape (see normalize_sessions_state) and stored the
  // state, the sessions it changed, which alone may be out of shape; none before that.
  std::optional<std::unordered_set<std::string>> unsettled;
};

// The first session of `state` with the id, found by its position when that still holds; null when
// there is none.
records::StoredSession* find_shared_session(SharedSessionsState& state, std::string_view id);

// `state` for reading: while the pointer given (or a copy of it) lives, no batch changes `state`.
std::shared_ptr<const records::SessionsState> share_for_reading(std::shared_ptr<SharedSessionsState> state);

struct SessionsCacheEntry {
  SessionsFilesFingerprint fingerprint;
  boost::json::value value;  // sessions.json with the journal applied, "journalGeneration" included
  std::uint64_t state_size = 0;
  std::uint64_t journal_length = 0;
  bool journal_damaged = false;
  // The compact JSON length of each element of value's "sessions", in order; empty when value has
  // no "sessions" array.
  std::vector<std::uint64_t> session_lengths;
  // value decoded: made by the first load that needs it, then kept in step by every save. Shared
  // with the batch that took it (see take_sessions_state_locked) and with the answers made from it,
  // never changed while anyone else holds it.
  std::shared_ptr<SharedSessionsState> decoded;
  // Every session of value is the record form of its decoded session, as a save writes it (a value
  // read from disk may hold other forms, such as members no record knows).
  bool canonical = false;
  // Drawn anew for every entry stored, so that a change hint names the entry it was taken from.
  std::uint64_t ticket = 0;
  // The compact text of each session as an answer writes it, by id, with its piece tag: made by the
  // first answer of `decoded` that needs it, carried over by a save for each session whose stored
  // form the save left as it was, and dropped for every other (a changed, new or removed session, or
  // a state read anew).
  std::unordered_map<std::string, desktop::JsonPiece> session_texts;
  // The position of each session of value's "sessions" by id, and the compact text of their ids in
  // order (a journal record's "order" without its brackets): made by the first save that needs them,
  // then kept by every save that leaves the sessions where they were, so that such a save touches
  // only the sessions it changed.
  std::unordered_map<std::string, std::size_t> session_positions;
  std::optional<std::string> order_text;
};

// What a save knows about the state it stores: the state is the one a load gave with `read_ticket`,
// changed since only in its top-level fields, the order of its sessions, removals, and the sessions
// whose ids are listed (new sessions included). A hint whose entry is no longer cached is ignored.
struct SessionsChangeHint {
  std::uint64_t read_ticket = 0;
  std::unordered_set<std::string> changed_ids;
  // Sessions were deleted: the file is rewritten in full whatever its size, so that their notes leave
  // the disk at once instead of staying in sessions.json until the next rewrite.
  bool deleted = false;
  // Sessions may have been added, removed or moved since the load: without this, the sessions are
  // the loaded ones in their order, and a save finds the changed ones by the cached positions.
  bool order_changed = false;
};

// Public operations: each takes the storage lock for its whole duration; none may be called with it
// held. No state when sessions.json does not exist.
Result<std::optional<records::SessionsState>> load_sessions_state_locked(base::FileSystem& fs,
                                                                         const std::filesystem::path& path);
// The same, giving the ticket of the cache entry the state came from (for a later change hint).
Result<std::optional<records::SessionsState>> load_sessions_state_locked(base::FileSystem& fs,
                                                                         const std::filesystem::path& path,
                                                                         std::uint64_t& read_ticket);
// The owner of the stored session `session_id`, read from the cached state without a copy of it; none
// when no such session is stored or it has no owner.
Result<std::optional<std::string>> stored_session_owner_locked(base::FileSystem& fs, const std::filesystem::path& path,
                                                               std::string_view session_id);
// The state for a batch that changes it and stores it again: the cached decoded state itself when
// nobody else holds it (a copy otherwise), taken out of the cache so that no later load sees it
// half changed. The ticket is as above. No state when sessions.json does not exist.
Result<std::shared_ptr<SharedSessionsState>> take_sessions_state_locked(base::FileSystem& fs,
                                                                           const std::filesystem::path& path,
                                                                           std::uint64_t& read_ticket);
// One journal record when that suffices; a full rewrite (which empties the journal) when asked, when
// nothing is stored yet or when the journal would pass its bound. `keep`, when given, is `state`
// itself: it becomes the cache's decoded state after the write (each session written anew is
// replaced by the record read back from its stored form, as a load would give it).
Status write_sessions_state(base::FileSystem& fs, const std::filesystem::path& path,
                            const records::SessionsState& state, bool full_write,
                            const SessionsChangeHint* hint = nullptr,
                            std::shared_ptr<SharedSessionsState> keep = nullptr);
// Replaces the stored state without consulting it. A sessions.json that does not parse is first kept
// as "sessions-invalid-XXXXXX.json" beside it.
Status sessions_storage_locked_update(base::FileSystem& fs, const std::filesystem::path& path,
                                      const records::SessionsState& state);

// `state` as an answer in pieces, one per session, whose whole text is the very text
// records::sessions_state_write_buffer gives. When `state` is the cache's decoded state of `path`
// (the state a batch just stored and answers with), each session's piece is the cache's, and those
// not there yet are made and kept; otherwise every piece is made anew.
desktop::JsonPieces sessions_answer_pieces(const std::filesystem::path& path, const records::SessionsState& state);

// The ticket of the path's cache entry when its decoded state is `state` itself (0 otherwise), so
// that a caller can tell later whether a state it is given comes from the entry it knows.
std::uint64_t sessions_cache_ticket(const std::filesystem::path& path, const records::SessionsState& state);

// Byte length of the compact JSON text of a value, counted without holding the text.
Result<std::uint64_t> compact_json_length(const boost::json::value& value);
SessionsFilesFingerprint sessions_files_fingerprint(base::FileSystem& fs, const std::filesystem::path& path);

// Test support: forgets the cache as a fresh process would (takes the lock).
void forget_sessions_cache();
// Test support: runs `inside` with the storage lock held, as an operation would; an exception thrown
// by it leaves the lock in its failed state, which the next taker clears together with the cache.
void with_sessions_storage_lock(const std::function<void()>& inside);
// Test support: whether the cache holds an entry for the path.
bool sessions_cache_holds(const std::filesystem::path& path);
// Test support: a copy of the path's cache entry, when there is one.
std::optional<SessionsCacheEntry> sessions_cache_entry_copy(const std::filesystem::path& path);

}  // namespace tolvek::store
