#pragma once
// The sessions journal: an append-only file beside sessions.json in which every save is one line, the
// difference from the state before (all top-level fields, the order of the sessions and only the
// sessions that are new or changed). Each line carries the generation of the sessions.json it
// extends; lines of another generation are skipped. The valid part of the file is the prefix of
// complete lines up to the first damaged one. Everything here runs under the sessions storage lock.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

inline constexpr std::string_view kDroppingDamagedJournal = "Dropping damaged sessions journal records";

// Deep equality in which numbers are equal only when they are of the same kind and value, and object
// members are compared whatever their order.
bool json_equal(const boost::json::value& a, const boost::json::value& b);

// sessions.json -> sessions.journal, in the same directory.
std::filesystem::path sessions_journal_path(const std::filesystem::path& sessions_file);

// One record line (line feed included) that turns `stored` into `next`.
Result<std::string> build_journal_record(const boost::json::value& stored, const boost::json::value& next);

// The same line from its parts, for a caller that already knows which sessions changed: the
// generation of the stored state, the new state's top-level members other than "sessions" and
// "journalGeneration" (an object), the "id" value of every new session in order (null where a session
// has none) and the new or changed sessions in order.
Result<std::string> journal_record_line(const boost::json::value& generation, const boost::json::value& metadata,
                                        std::span<const boost::json::value* const> order,
                                        std::span<const boost::json::value* const> upserts);

// The text between the brackets of a record's "order": the ids' compact JSON text joined by commas
// (null where a session has none).
Result<std::string> journal_order_text(std::span<const boost::json::value* const> order);

// The same line with the "order" given as that text: a save that keeps the order writes it without
// visiting every session.
Result<std::string> journal_record_line_with_order(const boost::json::value& generation,
                                                   const boost::json::value& metadata, std::string_view order_text,
                                                   std::span<const boost::json::value* const> upserts);

struct JournalReplay {
  boost::json::value state;
  std::uint64_t valid_length = 0;
  bool damaged = false;
};

// Applies the journal's records of sessions_file's generation to it. Fails only with
// kInvalidSessions or kInvalidSessionId, when a record applies to a file without proper sessions.
Result<JournalReplay> replay_sessions_journal(const boost::json::value& sessions_file, std::string_view journal);

// Cuts the journal to its valid length and appends the line, flushed to the disk. When the journal
// held a damaged tail, the bytes being dropped are first kept in a new file
// "sessions.journal.damaged-XXXXXX" beside it, so that no record is ever destroyed unseen.
Status append_journal_record(base::FileSystem& fs, const std::filesystem::path& journal, std::uint64_t valid_length,
                             bool damaged, std::string_view line);

}  // namespace tolvek::store
