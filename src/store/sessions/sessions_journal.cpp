/*
 * Turns the difference between two states into one line of JSON, and a file of such lines back
 * into a state. build_journal_record finds what differs and hands the parts to the line writers;
 * replay_sessions_journal walks the lines from the start, stops at the first damaged one and
 * reports how many bytes it could use. append_journal_record needs that length and the damaged
 * flag from a replay of the same journal, because it cuts there before it writes. A deletion has
 * no entry of its own: the session is simply left out of a record's order.
 */
#include "store/sessions/sessions_journal.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/random.hpp"
#include "diagnostics/log.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {
namespace {

namespace bj = boost::json;

// The view borrows the string's bytes, so it must not outlive the JSON value or a change to it.
std::string_view view_of(const bj::string& s) { return {s.data(), s.size()}; }

// Null both for a value that is no object and for a missing key, so callers test one pointer for
// either case.
const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* object = v.if_object();
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->value();
}

// The id of a session value when it is a string.
std::optional<std::string_view> string_id(const bj::value& session) {
  const bj::value* id = member(session, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return view_of(id->get_string());
}

// A missing generation counts as null, so a sessions.json without one is extended by lines whose
// generation is null or absent.
bj::value generation_of(const bj::value& v) {
  const bj::value* g = member(v, "journalGeneration");
  return g == nullptr ? bj::value(nullptr) : *g;
}

// Rules 2 to 5 of a record whose generation matches; `known` tells the ids of the state so far.
template <typename Known>
bool record_is_valid(const bj::object& record, Known known) {
  // These checks are what lets the replay dereference string_id and call as_array and as_object on
  // the record without testing again.
  auto order = record.find("order");
  if (order == record.end() || !order->value().is_array()) return false;
  auto upserts = record.find("upserts");
  if (upserts == record.end() || !upserts->value().is_array()) return false;
  // Gathered before the order is checked, because the order may name a session that this same
  // record adds.
  std::unordered_set<std::string_view> upserted;
  for (const auto& upsert : upserts->value().get_array()) {
    auto id = string_id(upsert);
    if (!upsert.is_object() || !id) return false;
    upserted.insert(*id);
  }
  for (const auto& id : order->value().get_array()) {
    if (!id.is_string()) return false;
    std::string_view text = view_of(id.get_string());
    // An id found neither in the record nor in the state so far would leave a place in the order
    // with no session to fill it.
    if (!upserted.contains(text) && !known(text)) return false;
  }
  auto metadata = record.find("metadata");
  return metadata != record.end() && metadata->value().is_object();
}

// Keeps the bytes that an append is about to cut off in a file of their own beside the journal.
Status keep_damaged_tail(base::FileSystem& fs, const std::filesystem::path& journal, std::uint64_t valid_length) {
  auto content = base::read_file(fs, journal);
  if (!content) {
    if (base::is_not_found(content.error())) return {};
    return fail(content.error().message);
  }
  // Nothing lies beyond the valid part, so no side file is made.
  if (content->size() <= valid_length) return {};
  base::ByteView tail(content->data() + valid_length, content->size() - valid_length);
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto suffix = TRY(base::random_alnum(6));
    auto side = journal;
    side += ".damaged-" + suffix;
    // Exclusive creation never overwrites an earlier copy: a taken name gives EEXIST and another
    // suffix is drawn, up to 64 times. Any other error ends the attempt.
    auto file = base::open_file(fs, side, {.access = base::OpenAccess::write, .create = true, .exclusive = true,
                                           .mode = 0600});
    if (!file) {
      if (file.error().code == EEXIST) continue;
      return fail(file.error().message);
    }
    if (auto w = file->write(tail); !w) return fail(w.error().message);
    if (auto s = file->sync(); !s) return fail(s.error().message);
    if (auto c = file->close(); !c) return fail(c.error().message);
    // Makes the new file's name durable too, before the caller cuts the same bytes from the
    // journal.
    if (auto d = fs.sync_directory(journal.parent_path()); !d) return fail(d.error().message);
    return {};
  }
  return fail(std::string(kDamagedJournalCopyUnnamed));
}

}  // namespace

bool json_equal(const bj::value& a, const bj::value& b) {
  // The integer 1 and the double 1.0 differ in kind, so a session in which a number merely changed
  // its kind is written again as changed.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case bj::kind::null: return true;
    case bj::kind::bool_: return a.get_bool() == b.get_bool();
    case bj::kind::int64: return a.get_int64() == b.get_int64();
    case bj::kind::uint64: return a.get_uint64() == b.get_uint64();
    case bj::kind::double_: return a.get_double() == b.get_double();
    case bj::kind::string: return a.get_string() == b.get_string();
    case bj::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case bj::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      // Keys are unique within an object, so with equal sizes it is enough to find each member of
      // x in y.
      if (x.size() != y.size()) return false;
      for (const auto& entry : x) {
        auto it = y.find(entry.key());
        if (it == y.end() || !json_equal(entry.value(), it->value())) return false;
      }
      return true;
    }
  }
  return false;
}

std::filesystem::path sessions_journal_path(const std::filesystem::path& sessions_file) {
  auto path = sessions_file;
  path.replace_extension("journal");
  return path;
}

// Ids "a", none and "b" give "a",null,"b" with the quotes included. A null pointer stands for a
// session without an id, so the places still match the list of sessions.
Result<std::string> journal_order_text(std::span<const bj::value* const> order) {
  std::string text;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i != 0) text.push_back(',');
    json::TextWriter writer(text, json::Style::compact);
    if (order[i] == nullptr) writer.null();
    else writer.value(*order[i]);
    TRY(writer.finish());
  }
  return text;
}

Result<std::string> journal_record_line(const bj::value& generation, const bj::value& metadata,
                                        std::span<const bj::value* const> order,
                                        std::span<const bj::value* const> upserts) {
  const std::string order_text = TRY(journal_order_text(order));
  return journal_record_line_with_order(generation, metadata, order_text, upserts);
}

// Writes the generation and metadata as a finished object, then reopens it to splice in the order
// text unparsed. The caller must pass valid JSON items joined by commas, or the whole line becomes
// unreadable on replay.
Result<std::string> journal_record_line_with_order(const bj::value& generation, const bj::value& metadata,
                                                   std::string_view order_text,
                                                   std::span<const bj::value* const> upserts) {
  std::string line;
  {
    json::TextWriter writer(line, json::Style::compact);
    writer.begin_object();
    writer.key("generation");
    writer.value(generation);
    writer.key("metadata");
    writer.value(metadata);
    writer.end_object();
    TRY(writer.finish());
  }
  // The members that follow go in before the closing brace, as one writer would have put them.
  line.pop_back();
  // The fixed text added around the order takes 26 bytes, so 32 leaves room for it; the upserts
  // may still make the line grow.
  line.reserve(line.size() + order_text.size() + 32);
  line += ",\"order\":[";
  line += order_text;
  line += "],\"upserts\":[";
  for (std::size_t i = 0; i < upserts.size(); ++i) {
    if (i != 0) line.push_back(',');
    json::TextWriter writer(line, json::Style::compact);
    writer.value(*upserts[i]);
    TRY(writer.finish());
  }
  // The line feed comes last and marks the record as complete; replay ignores a last line without
  // it.
  line += "]}\n";
  return line;
}

// From sessions A, B, C to A, a changed B and a new D, the order is A, B, D and the upserts are B
// and D. C is deleted by its absence from the order.
Result<std::string> build_journal_record(const bj::value& stored, const bj::value& next) {
  const bj::value* stored_sessions = member(stored, "sessions");
  if (stored_sessions == nullptr || !stored_sessions->is_array()) return fail(std::string(kInvalidSessions));
  std::unordered_map<std::string_view, const bj::value*> index;
  index.reserve(stored_sessions->get_array().size());
  for (const auto& session : stored_sessions->get_array()) {
    // The keys are views into `stored`, which outlives the index. Sessions without a string id
    // share the empty key, and a later duplicate replaces an earlier one.
    index[string_id(session).value_or(std::string_view{})] = &session;
  }
  const bj::value* next_sessions = member(next, "sessions");
  if (next_sessions == nullptr || !next_sessions->is_array()) return fail(std::string(kInvalidSessions));

  bj::object metadata;
  for (const auto& entry : next.get_object()) {
    // The sessions travel as order and upserts, and the generation has a member of its own in the
    // record.
    if (entry.key() == "sessions" || entry.key() == "journalGeneration") continue;
    metadata[entry.key()] = entry.value();
  }
  std::vector<const bj::value*> order;
  std::vector<const bj::value*> upserts;
  order.reserve(next_sessions->get_array().size());
  for (const auto& session : next_sessions->get_array()) {
    order.push_back(member(session, "id"));
    auto it = index.find(string_id(session).value_or(std::string_view{}));
    if (it == index.end() || !json_equal(*it->second, session)) upserts.push_back(&session);
  }
  // The generation is that of the stored state, since the line extends that file; one found in
  // `next` is not used.
  return journal_record_line(generation_of(stored), bj::value(std::move(metadata)), order, upserts);
}

Result<JournalReplay> replay_sessions_journal(const bj::value& file, std::string_view journal) {
  const bj::value generation = generation_of(file);
  JournalReplay out;
  bj::object base;
  // Sessions by id, looked up by views of the ids in the records without a string made for each.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  std::unordered_map<std::string, bj::value, IdHash, std::equal_to<>> sessions;
  bj::value order = bj::array();  // the "order" of the latest record applied
  bool applied = false;
  std::unordered_set<std::string_view> known;  // the ids of sessions.json, until a record is applied
  std::size_t position = 0;

  while (position < journal.size()) {
    std::size_t feed = journal.find('\n', position);
    if (feed == std::string_view::npos) break;  // an unfinished last line
    // The line includes its feed, so its size is exactly how far position and valid_length move
    // on.
    std::string_view line = journal.substr(position, feed + 1 - position);
    auto parsed = json::parse(line);
    if (!parsed) {
      out.damaged = true;
      break;
    }
    const bj::value* g = member(*parsed, "generation");
    // A line of another generation is skipped but still counts as valid, so a later append does
    // not cut it off.
    if (!json_equal(g == nullptr ? bj::value(nullptr) : *g, generation)) {
      position += line.size();
      out.valid_length += line.size();
      continue;
    }
    // Done only once a line of the right generation turns up, so a file without proper sessions is
    // no error while no record applies to it.
    if (!applied && known.empty()) {
      const bj::value* file_sessions = member(file, "sessions");
      if (file_sessions == nullptr || !file_sessions->is_array()) return fail(std::string(kInvalidSessions));
      for (const auto& session : file_sessions->get_array()) {
        auto id = string_id(session);
        if (!id) return fail(std::string(kInvalidSessionId));
        known.insert(*id);
      }
    }
    auto* record = parsed->if_object();
    // Before the first record the known ids are those of the file; afterwards they are those in
    // the map, which earlier records may have added to or thinned out.
    const auto is_known = [&](std::string_view id) { return applied ? sessions.contains(id) : known.contains(id); };
    const bool valid = record != nullptr && record_is_valid(*record, is_known);
    if (!valid) {
      out.damaged = true;
      break;
    }
    // The file is copied and taken apart only for the first valid record. If that record is
    // damaged, the state returned is the file as it was.
    if (!applied) {
      base = file.get_object();
      auto file_sessions = base.find("sessions");
      for (auto& session : file_sessions->value().get_array()) {
        std::string id(*string_id(session));
        sessions.insert_or_assign(std::move(id), std::move(session));
      }
      base.erase(file_sessions);
      applied = true;
    }
    bool only_known = true;
    for (auto& upsert : record->at("upserts").as_array()) {
      std::string_view id = *string_id(upsert);
      if (auto it = sessions.find(id); it != sessions.end()) {
        it->second = std::move(upsert);
      } else {
        only_known = false;
        sessions.emplace(std::string(id), std::move(upsert));
      }
    }
    bj::value& next_order = record->at("order");
    // The usual record lists the sessions of the one before in the same order and adds none: then
    // nothing is deleted and no set of the listed ids is needed.
    if (!only_known || !json_equal(next_order, order)) {
      // After the order a, b, c, a record listing a, c drops b here, so a later record cannot name
      // b again without bringing it as an upsert.
      std::unordered_set<std::string_view> listed;
      listed.reserve(next_order.get_array().size());
      for (const auto& id : next_order.get_array()) listed.insert(view_of(id.get_string()));
      std::erase_if(sessions, [&](const auto& entry) { return !listed.contains(entry.first); });
    }
    order = std::move(next_order);
    // The metadata replaces all top-level fields rather than merging with them, so a field missing
    // from the record is gone.
    base = std::move(record->at("metadata").as_object());
    position += line.size();
    out.valid_length += line.size();
  }

  if (!applied) {
    out.state = file;
    return out;
  }
  // Records keep the generation out of their metadata, so it is put back here; the next record
  // built from this state then matches the same file.
  base["journalGeneration"] = generation;
  bj::array list;
  list.reserve(order.get_array().size());
  for (const auto& id : order.get_array()) {
    auto it = sessions.find(view_of(id.get_string()));
    if (it == sessions.end()) continue;  // a repeated id takes its session at its first place only
    list.push_back(std::move(it->second));
    sessions.erase(it);
  }
  base["sessions"] = std::move(list);
  out.state = std::move(base);
  return out;
}

Status append_journal_record(base::FileSystem& fs, const std::filesystem::path& journal, std::uint64_t valid_length,
                             bool damaged, std::string_view line) {
  // The copy comes before the cut: if it fails, the journal is left untouched and the error is
  // returned.
  if (damaged) {
    diagnostics::log_note(kDroppingDamagedJournal);
    TRY(keep_damaged_tail(fs, journal, valid_length));
  }
  // Asked before the open below, which creates the file and would hide whether it was new.
  auto existed = fs.stat(journal, true);
  if (!existed) return fail(existed.error().message);
  // Opened for appending, so that the record lands right after the cut whatever the file held.
  auto file = base::open_file(fs, journal,
                              {.access = base::OpenAccess::write, .create = true, .append = true, .mode = 0600});
  if (!file) return fail(file.error().message);
  // Also removes an unfinished last line, which replay leaves out of the valid length without
  // calling it damage; otherwise the new record would be glued to it.
  if (auto cut = file->set_length(valid_length); !cut) return fail(cut.error().message);
  // A write that stops part-way leaves a line without its feed, which the next replay ignores.
  if (auto w = file->write(base::as_bytes(line)); !w) {
    return fail(w.error().message);
  }
  if (auto s = file->sync(); !s) return fail(s.error().message);
  if (auto c = file->close(); !c) return fail(c.error().message);
  // A new file's name lives in the directory, which needs its own flush for the journal to be
  // found after a crash; an existing journal has its name already.
  if (!existed->has_value()) {
    if (auto d = fs.sync_directory(journal.parent_path()); !d) return fail(d.error().message);
  }
  return {};
}

}  // namespace tolvek::store
