#pragma once
// One workspace session: its note, identity, times, owner and context, and ten per-capture lists
// (element i of each belongs to capture i; their lengths are not compared).
//
// Reading: object or positional array form (20 elements; the array may stop after `updatedAt`, and
// the optional positions before it take their key-absent values). `presetId` is an older name of
// `contextId`. One failing element anywhere fails the whole session.
// Writing: every key in table order, except that an empty `captureSessionRevisions` and an absent
// `revision` are left out; all writers (value, compact buffer, compact and indented sinks) share one
// field walk, so their texts differ only in white space.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/capture_revision.hpp"
#include "records/quiz_answer.hpp"
#include "records/recording_ids.hpp"
#include "records/stored_analysis_source.hpp"

namespace tolvek::records {

struct StoredSession {
  std::vector<std::string> cloud_action_ids;
  std::optional<std::string> owner_user_id;
  std::vector<std::optional<std::uint64_t>> capture_session_durations_ms;
  std::vector<std::optional<RecordingIds>> capture_session_recording_ids;
  std::vector<std::optional<std::string>> capture_session_response_timestamps;
  std::vector<std::optional<std::vector<std::string>>> capture_session_questions;
  std::vector<std::optional<std::vector<QuizAnswer>>> capture_session_quizzes;
  std::vector<std::string> capture_session_kinds;
  std::vector<std::optional<StoredAnalysisSource>> capture_session_sources;
  std::vector<std::uint64_t> capture_session_starts;  // sizes ("usize" in failures)
  std::vector<std::string> capture_session_timestamps;
  std::vector<CaptureRevision> capture_session_revisions;
  std::optional<std::uint64_t> revision;
  std::string id;
  bool read_only = false;
  std::string title;
  std::string text;
  std::string created_at;
  std::string updated_at;
  std::string context_id;

  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

constexpr auto json_record(std::type_identity<StoredSession>) {
  namespace j = tolvek::json;
  using S = StoredSession;
  return j::record<S>(
      "StoredSession", j::defaulted("cloudActionIds", &S::cloud_action_ids),
      j::defaulted("ownerUserId", &S::owner_user_id),
      j::defaulted("captureSessionDurationsMs", &S::capture_session_durations_ms),
      j::defaulted("captureSessionRecordingIds", &S::capture_session_recording_ids),
      j::defaulted("captureSessionResponseTimestamps", &S::capture_session_response_timestamps),
      j::defaulted("captureSessionQuestions", &S::capture_session_questions),
      j::defaulted("captureSessionQuizzes", &S::capture_session_quizzes),
      j::defaulted("captureSessionKinds", &S::capture_session_kinds),
      j::defaulted("captureSessionSources", &S::capture_session_sources),
      j::defaulted("captureSessionStarts", &S::capture_session_starts).with_codec<j::ListCodec<j::SizeCodec>>(),
      j::defaulted("captureSessionTimestamps", &S::capture_session_timestamps),
      j::defaulted("captureSessionRevisions", &S::capture_session_revisions).omit_if_empty(),
      j::defaulted("revision", &S::revision).omit_if_absent(), j::required("id", &S::id),
      j::defaulted("readOnly", &S::read_only), j::required("title", &S::title), j::required("text", &S::text),
      j::defaulted("createdAt", &S::created_at), j::required("updatedAt", &S::updated_at),
      j::defaulted("contextId", &S::context_id).alias("presetId"));
}

// A session id a command may store: a local identifier (1 to 64 letters, digits, "-" and "_") or a
// UUID. Ids are keys of files and paths elsewhere, so nothing else ("../x", empty, NUL, huge) is taken.
bool is_session_id(std::string_view id);

// Reading. From text every key written twice is a duplicate and failures carry their position;
// from a parsed value the value's last entry per key is read.
Result<StoredSession> stored_session_from_text(std::string_view text);
Result<StoredSession> stored_session_from_value(const boost::json::value& value,
                                                json::ValueMode mode = json::ValueMode::parsed);

// Writing.
boost::json::value stored_session_to_json(const StoredSession& session);
// Appends the compact text.
void stored_session_write_buffer(const StoredSession& session, std::string& out);
// Through a fallible sink; the sink's first failure, unchanged.
Status stored_session_write_compact(const StoredSession& session, json::Sink& sink);
Status stored_session_write_pretty(const StoredSession& session, json::Sink& sink);
// Into an enclosing text (its style and depth), e.g. as an element of the cleanup queue's array.
void stored_session_write(json::TextWriter& writer, const StoredSession& session);

}  // namespace tolvek::records
