#pragma once
// Cloud actions: what starts one (`ActionRequest` with its Listen part), what the platform says of one
// (`ActionSnapshot`, `Cancellation`), what the core streams and answers to the front end about one, and
// the kinds of work. The three request records refuse keys they do not know; the others skip them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <boost/json/value.hpp>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "records/enums.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

// The action queue names the kinds of its voice group one by one, so this order means nothing to it.
enum class ActionKind : std::uint8_t {
  text,
  screen,
  document,
  summary,
  live_answer,
  question_detection,
  context_compression,
};
constexpr auto json_enum(std::type_identity<ActionKind>) {
  return json::enumeration<ActionKind>({{"text", ActionKind::text},
                                        {"screen", ActionKind::screen},
                                        {"document", ActionKind::document},
                                        {"summary", ActionKind::summary},
                                        {"live_answer", ActionKind::live_answer},
                                        {"manual_answer", ActionKind::live_answer},  // older name, read only
                                        {"question_detection", ActionKind::question_detection},
                                        {"context_compression", ActionKind::context_compression}});
}
// Kinds whose input is a text; the others work on a Listen session.
bool is_text_based(ActionKind kind);
Result<ActionKind> action_kind_from_name(std::string_view name);
std::string_view action_kind_to_string(ActionKind kind);
Status action_kind_parse(json::TextReader& reader, ActionKind& out);

struct QuestionReference {
  base::Uuid action_id;
  std::uint64_t index = 0;
  bool operator==(const QuestionReference&) const = default;
};
constexpr auto json_record(std::type_identity<QuestionReference>) {
  namespace j = tolvek::json;
  using T = QuestionReference;
  return j::record<T>("QuestionReference", j::required("action_id", &T::action_id), j::required("index", &T::index))
      .strict();
}

struct AudioInput {
  std::uint64_t after_seq = 0;
  std::uint64_t through_seq = 0;
  std::string context;
  std::optional<QuestionReference> question;
  bool final = false;
  bool operator==(const AudioInput&) const = default;
};
constexpr auto json_record(std::type_identity<AudioInput>) {
  namespace j = tolvek::json;
  using T = AudioInput;
  return j::record<T>("AudioInput", j::required("after_seq", &T::after_seq), j::required("through_seq", &T::through_seq),
                      j::required("context", &T::context), j::optional("question", &T::question),
                      j::defaulted("final", &T::final).omit_when([](const bool& f) { return !f; }))
      .strict();
}

struct ActionRequest {
  std::optional<boost::json::value> local_content;
  std::optional<AudioInput> audio;
  base::Uuid id;
  ActionKind kind = ActionKind::text;
  std::optional<base::Uuid> session_id;
  std::optional<std::string> text;
  bool operator==(const ActionRequest&) const = default;
};
constexpr auto json_record(std::type_identity<ActionRequest>) {
  namespace j = tolvek::json;
  using T = ActionRequest;
  return j::record<T>("ActionRequest", j::optional("local_content", &T::local_content).omit_if_absent(),
                      j::optional("audio", &T::audio).omit_if_absent(), j::required("id", &T::id),
                      j::required("kind", &T::kind), j::optional("session_id", &T::session_id),
                      j::optional("text", &T::text))
      .strict();
}

// The largest transcript sequence number a request may name (2^53 - 1: exact in every JSON reader).
inline constexpr std::uint64_t kMaxAudioSeq = (std::uint64_t{1} << 53) - 1;
using base::kInvalidBody;

// The consistency rules a request must meet before it is sent; fails with "INVALID_BODY".
Status check_action_request(const ActionRequest& request);

Result<ActionRequest> action_request_from_value(const boost::json::value& value);
Result<ActionRequest> action_request_command_arg(std::string_view command, const json::CommandPayload& payload);
boost::json::value action_request_to_json(const ActionRequest& request);
Result<AudioInput> audio_input_from_value(const boost::json::value& value);
boost::json::value audio_input_to_json(const AudioInput& audio);
Result<QuestionReference> question_reference_from_value(const boost::json::value& value);
boost::json::value question_reference_to_json(const QuestionReference& question);

// The error answer of a failed start. `rejected`: nothing with the request's id will ever run.
struct ActionStartError {
  std::string code;
  bool rejected = false;
  bool operator==(const ActionStartError&) const = default;
};
constexpr auto json_record(std::type_identity<ActionStartError>) {
  namespace j = tolvek::json;
  return j::record<ActionStartError>("ActionStartError", j::required("code", &ActionStartError::code),
                                     j::required("rejected", &ActionStartError::rejected));
}
boost::json::value action_start_error_to_json(const ActionStartError& error);

// ---- snapshots --------------------------------------------------------------------------------------

// `running` is the only status that has not settled.
enum class ActionStatus : std::uint8_t { running, completed, failed, cancelled, interrupted };
constexpr auto json_enum(std::type_identity<ActionStatus>) {
  return json::enumeration<ActionStatus>({{"running", ActionStatus::running},
                                          {"completed", ActionStatus::completed},
                                          {"failed", ActionStatus::failed},
                                          {"cancelled", ActionStatus::cancelled},
                                          {"interrupted", ActionStatus::interrupted}});
}
inline bool is_settled(ActionStatus status) { return status != ActionStatus::running; }

struct ActionSource {
  AiProvider provider = AiProvider::openai;
  std::string model;
  bool operator==(const ActionSource&) const = default;
};
constexpr auto json_record(std::type_identity<ActionSource>) {
  namespace j = tolvek::json;
  return j::record<ActionSource>("ActionSource", j::required("provider", &ActionSource::provider),
                                 j::required("model", &ActionSource::model));
}

struct ActionSnapshot {
  base::Uuid id;
  ActionStatus status = ActionStatus::running;
  std::optional<std::string> result;
  std::optional<std::string> error_code;
  std::optional<ActionSource> source;
  std::optional<base::UtcTime> expires_at;
  bool operator==(const ActionSnapshot&) const = default;
};
constexpr auto json_record(std::type_identity<ActionSnapshot>) {
  namespace j = tolvek::json;
  using T = ActionSnapshot;
  return j::record<T>("ActionSnapshot", j::required("id", &T::id), j::required("status", &T::status),
                      j::optional("result", &T::result), j::optional("error_code", &T::error_code),
                      j::optional("source", &T::source), j::optional("expires_at", &T::expires_at));
}

struct Cancellation {
  base::Uuid id;
  ActionStatus status = ActionStatus::running;
  std::optional<ActionSnapshot> snapshot;
  bool operator==(const Cancellation&) const = default;
};
constexpr auto json_record(std::type_identity<Cancellation>) {
  namespace j = tolvek::json;
  using T = Cancellation;
  return j::record<T>("Cancellation", j::required("id", &T::id), j::required("status", &T::status),
                      j::optional("snapshot", &T::snapshot));
}

Result<ActionSnapshot> action_snapshot_parse(std::string_view text);
Result<ActionSnapshot> action_snapshot_from_value(const boost::json::value& value);
Result<Cancellation> cancellation_parse(std::string_view text);
boost::json::value action_snapshot_to_json(const ActionSnapshot& snapshot);
void action_snapshot_to_json_text(const ActionSnapshot& snapshot, std::string& out);
std::string cloud_action_snapshot_response(const ActionSnapshot& snapshot);

// ---- what the core sends the front end while an action runs -----------------------------------------

// "delta": append `text` (or replace everything so far when `reset`); "waiting": the platform cannot
// take the action yet (true) or the wait is over (false).
struct ActionDelta {
  base::Uuid id;
  std::string text;
  bool reset = false;
};
struct ActionWaiting {
  base::Uuid id;
  bool waiting = false;
};
constexpr auto json_record(std::type_identity<ActionDelta>) {
  namespace j = tolvek::json;
  return j::record<ActionDelta>("ActionDelta", j::required("id", &ActionDelta::id), j::required("text", &ActionDelta::text),
                                j::required("reset", &ActionDelta::reset));
}
constexpr auto json_record(std::type_identity<ActionWaiting>) {
  namespace j = tolvek::json;
  return j::record<ActionWaiting>("ActionWaiting", j::required("id", &ActionWaiting::id),
                                  j::required("waiting", &ActionWaiting::waiting));
}
// One message of the progress channel: the kind under "type", then the kind's members.
struct ActionProgressMessage {
  std::variant<ActionDelta, ActionWaiting> value;
};
constexpr auto json_union(std::type_identity<ActionProgressMessage>) {
  return tolvek::json::tagged_union(&ActionProgressMessage::value, "ActionProgress", "type", {"delta", "waiting"});
}
std::string cloud_action_stream_event_to_json(const ActionDelta& delta);
std::string cloud_action_stream_event_to_json(const ActionWaiting& waiting);

// The answer of `cloud_action_cancel`: handed to the run in this process (`pending`, no snapshot), or
// answered by the platform with the settled snapshot.
struct ActionCancelOutcome {
  base::Uuid id;
  bool pending = false;
  std::optional<ActionSnapshot> action;
};
constexpr auto json_record(std::type_identity<ActionCancelOutcome>) {
  namespace j = tolvek::json;
  using T = ActionCancelOutcome;
  return j::record<T>("ActionCancelOutcome", j::required("id", &T::id), j::required("pending", &T::pending),
                      j::optional("action", &T::action));
}
std::string cloud_action_pending_to_json(const ActionCancelOutcome& outcome);

}  // namespace tolvek::records
