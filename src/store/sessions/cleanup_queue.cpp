/*
 * Works through a file of sessions waiting for cleanup, handing each one's recordings and action
 * ids to the services that remove what belongs to them. Reading falls back to a salvage scan when
 * the queue does not parse, and the salvaged queue is stored before it is used. An entry leaves
 * the file only once its steps have succeeded or its id is among the current sessions; after a
 * failure it stays for another run. Failures are logged as deferred and not passed to the caller.
 */
#include "store/sessions/cleanup_queue.hpp"

#include <unordered_set>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/rfc3339.hpp"
#include "base/uuid.hpp"
#include "diagnostics/log.hpp"
#include "json/text_reader.hpp"
#include "json/value_reader.hpp"
#include "records/cleanup_queue.hpp"
#include "store/atomic_writer.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {
namespace {

namespace bj = boost::json;
using records::StoredSession;

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Repair {
  std::vector<StoredSession> kept;
  std::size_t lost = 0;
};

// Rebuilds one entry from the members that still parse. The id is the one thing it cannot do
// without: a value that is no object, or has no string id, counts as lost.
void recover_entry(const bj::value& value, Repair& repair) {
  const auto* object = value.if_object();
  const bj::value* id = object ? object->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) {
    ++repair.lost;
    return;
  }
  std::string_view id_text(id->get_string().data(), id->get_string().size());
  bj::object acc = cleanup_entry_skeleton(id_text);
  for (const auto& entry : *object) {
    // The skeleton's blank title and text stand in for the stored ones, so damage there cannot
    // cost the entry.
    if (entry.key() == "id" || entry.key() == "title" || entry.key() == "text") continue;
    bj::object candidate = cleanup_entry_skeleton(id_text);
    candidate[entry.key()] = entry.value();
    // Each member is tried alone on a fresh skeleton, so a bad one is dropped without taking the
    // others with it. Members that pass singly may still fail together, which is why the bare
    // skeleton is tried below.
    if (records::stored_session_from_value(candidate)) acc[entry.key()] = entry.value();
  }
  if (auto session = records::stored_session_from_value(acc)) {
    repair.kept.push_back(std::move(*session));
  } else if (auto bare = records::stored_session_from_value(cleanup_entry_skeleton(id_text))) {
    repair.kept.push_back(std::move(*bare));
  } else {
    ++repair.lost;
  }
}

Repair scan_queue(std::string_view text) {
  Repair repair;
  if (text.empty()) return repair;
  std::size_t open = text.find('[');
  if (open == std::string_view::npos) {
    // Without an opening bracket nothing can be salvaged: blank text counts as no loss, anything
    // else as one lost entry.
    for (char c : text) {
      if (!is_blank_byte(c)) {
        repair.lost = 1;
        break;
      }
    }
    return repair;
  }
  std::size_t pos = open + 1;
  json::TextReader reader(text, 128);
  while (true) {
    while (pos < text.size() && (is_blank_byte(text[pos]) || text[pos] == ',')) ++pos;
    if (pos >= text.size() || text[pos] == ']') break;
    reader.seek(pos);
    auto value = json::read_value(reader);
    if (!value) {
      // After a broken value there is no known place to resume, so the rest of the text counts as
      // a single loss, however many entries it held.
      ++repair.lost;
      break;
    }
    pos = reader.offset();
    recover_entry(*value, repair);
  }
  return repair;
}

void defer(std::string_view why) { diagnostics::log_note("Session cleanup deferred: {}", why); }

std::optional<std::string> canonical_owner(const std::optional<std::string>& owner) {
  if (!owner) return std::nullopt;
  auto uuid = base::parse_uuid(*owner);
  if (!uuid) return std::nullopt;
  return base::to_string(*uuid);
}

}  // namespace

bj::object cleanup_entry_skeleton(std::string_view id) {
  bj::object o;
  o["id"] = bj::string(id);
  o["title"] = "";
  o["text"] = "";
  o["updatedAt"] = "";
  return o;
}

Status write_cleanup_queue(const SessionsServices& services, const std::filesystem::path& path,
                           const std::vector<StoredSession>& queue) {
  TRY(write_json_file_capped(
      *services.fs, path,
      [&](json::Sink& sink, json::Style style) { return records::cleanup_queue_write(queue, sink, style); },
      LOCAL_NOTES_LIMIT_BYTES, true));
  return {};
}

Result<std::vector<StoredSession>> read_cleanup_queue(const SessionsServices& services,
                                                      const std::filesystem::path& path) {
  auto text = base::read_text_file(*services.fs, path);
  if (!text) {
    if (base::is_not_found(text.error())) return std::vector<StoredSession>{};
    return fail(text.error().message);
  }
  auto queue = records::cleanup_queue_from_text(*text);
  if (queue) return queue;
  Repair repair = scan_queue(*text);
  // The repaired queue replaces the damaged file before it is returned, so the next read parses
  // it. If nothing was kept the file is removed, and one that is already gone is no failure.
  if (!repair.kept.empty()) {
    TRY(write_cleanup_queue(services, path, repair.kept));
  } else if (auto removed = services.fs->remove(path); !removed && !base::is_not_found(removed.error())) {
    return fail(removed.error().message);
  }
  services.diagnostic(fmt::format("Repaired the unreadable session cleanup queue: kept {} entries, lost {}: {}",
                                  repair.kept.size(), repair.lost, queue.error()));
  // A member of a local is not moved implicitly on return; without the move the whole vector would
  // be copied.
  return std::move(repair.kept);
}

Result<std::vector<AudioSessionRef>> collect_audio_session_timestamps(const StoredSession& session) {
  std::vector<AudioSessionRef> refs;
  for (std::size_t i = 0; i < session.capture_session_kinds.size(); ++i) {
    const auto& kind = session.capture_session_kinds[i];
    if (kind != "listen" && kind != "listen_demo") continue;
    std::optional<records::RecordingIds> recordings;
    if (i < session.capture_session_recording_ids.size()) recordings = session.capture_session_recording_ids[i];
    std::optional<std::uint64_t> duration;
    if (i < session.capture_session_durations_ms.size()) duration = session.capture_session_durations_ms[i];
    // A listening capture with neither recordings nor a duration is passed over before its
    // timestamp is looked at, so a bad timestamp fails the session only where there is audio to
    // refer to.
    if (!recordings && !duration) continue;
    if (i >= session.capture_session_timestamps.size()) return fail(std::string(kMissingAudioSessionTimestamp));
    auto started = base::parse_rfc3339(session.capture_session_timestamps[i]);
    if (!started) return fail(std::string(kInvalidAudioSessionTimestamp));
    refs.push_back({*started, duration, session.context_id, std::move(recordings)});
  }
  return refs;
}

void process_cleanup_queue(const SessionsServices& services, const std::vector<StoredSession>& sessions) {
  auto dir = services.data_dir();
  if (!dir) return defer(dir.error());
  const auto path = *dir / kCleanupQueueFile;
  auto present = services.fs->stat(path, true);
  if (!present) return defer(present.error().message);
  if (!present->has_value()) return;
  auto queue = read_cleanup_queue(services, path);
  if (!queue) return defer(queue.error());
  // An empty result may mean that the repair has just removed the file, so it is looked up again.
  // If it is still there, the run goes on with no entries and removes it at the end.
  if (queue->empty()) {
    auto again = services.fs->stat(path, true);
    if (!again || !again->has_value()) return;
  }
  // The set holds views into the ids of `sessions`, which must stay unchanged while it is in use.
  std::unordered_set<std::string_view> current;
  for (const auto& s : sessions) current.insert(s.id);

  std::vector<StoredSession> staying;
  for (const auto& entry : *queue) {
    // The session exists again or still, so its data must be kept: the entry is dropped from the
    // queue with nothing cleaned up.
    if (current.contains(entry.id)) continue;
    auto refs = collect_audio_session_timestamps(entry);
    if (!refs) {
      defer(refs.error());
      staying.push_back(entry);
      continue;
    }
    // Runs before the pruning, and the queue does not record how far an entry got: if the pruning
    // fails, a later run makes this call again for the same entry.
    if (auto removed = services.transcripts(*refs, canonical_owner(entry.owner_user_id), true); !removed) {
      defer(removed.error());
      staying.push_back(entry);
      continue;
    }
    // Pruning needs a valid owner id; an entry without one is finished after the transcripts step.
    if (entry.owner_user_id) {
      if (auto owner = base::parse_uuid(*entry.owner_user_id)) {
        std::vector<base::Uuid> recordings;
        for (const auto& ref : *refs) {
          if (!ref.recording_ids) continue;
          if (const auto* one = std::get_if<base::Uuid>(&ref.recording_ids->value)) {
            recordings.push_back(*one);
          } else {
            for (const auto& id : std::get<std::vector<base::Uuid>>(ref.recording_ids->value)) recordings.push_back(id);
          }
        }
        std::vector<base::Uuid> actions;
        for (const auto& text : entry.cloud_action_ids) {
          // Action ids that are not UUIDs are passed over and do not hold the entry back.
          if (auto id = base::parse_uuid(text)) actions.push_back(*id);
        }
        if (auto pruned = services.prune_action_results(*dir, *owner, recordings, actions); !pruned) {
          defer(pruned.error());
          staying.push_back(entry);
          continue;
        }
      }
    }
  }
  // The file is touched only when something changed: of three entries, none staying removes it,
  // one staying rewrites it, and three staying leave it as it is.
  if (staying.empty()) {
    if (auto removed = services.fs->remove(path); !removed && !base::is_not_found(removed.error())) {
      defer(removed.error().message);
    }
  } else if (staying.size() != queue->size()) {
    if (auto w = write_cleanup_queue(services, path, staying); !w) defer(w.error());
  }
}

}  // namespace tolvek::store
