#pragma once
// The files of the cloud-actions folder: the pending marker of an action the core started itself
// (kept until its outcome is settled, so that a restart can show the answer again), and the locally
// kept outcome of a settled action with its reduced view `SessionRef`.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/cloud_action.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

struct VoiceRecovery {
  std::optional<std::string> demo_scenario_id;
  std::string project_id;
  std::string note_title;
  std::string question;
  bool operator==(const VoiceRecovery&) const = default;
};
constexpr auto json_record(std::type_identity<VoiceRecovery>) {
  namespace j = tolvek::json;
  using T = VoiceRecovery;
  return j::record<T>("VoiceRecovery", j::optional("demo_scenario_id", &T::demo_scenario_id),
                      j::required("project_id", &T::project_id), j::required("note_title", &T::note_title),
                      j::required("question", &T::question));
}

struct PendingNativeAction {
  base::Uuid id;
  base::Uuid owner;
  std::optional<base::Uuid> session_id;
  ActionKind kind = ActionKind::live_answer;
  std::optional<VoiceRecovery> recovery;
  bool operator==(const PendingNativeAction&) const = default;
};
constexpr auto json_record(std::type_identity<PendingNativeAction>) {
  namespace j = tolvek::json;
  using T = PendingNativeAction;
  return j::record<T>("PendingNativeAction", j::required("id", &T::id), j::required("owner", &T::owner),
                      j::optional("session_id", &T::session_id), j::required("kind", &T::kind),
                      j::defaulted("recovery", &T::recovery));  // the array form may end before it
}

// "<id>.json": the only name a marker or a kept result may have.
std::string action_file_name(const base::Uuid& id);
// A marker is usable only under its own name and, when it can restore an answer, with its session.
bool pending_marker_is_consistent(const PendingNativeAction& marker, std::string_view file_name);

Result<PendingNativeAction> pending_native_action_parse(std::string_view text);
std::string pending_native_action_to_json(const PendingNativeAction& marker);
Result<VoiceRecovery> voice_recovery_parse(std::string_view text);
std::string voice_recovery_to_json(const VoiceRecovery& recovery);

struct LocalResult {
  std::optional<base::Uuid> session_id;
  ActionKind kind = ActionKind::screen;
  ActionSnapshot snapshot;
  bool operator==(const LocalResult&) const = default;
};
constexpr auto json_record(std::type_identity<LocalResult>) {
  namespace j = tolvek::json;
  using T = LocalResult;
  return j::record<T>("LocalResult", j::optional("session_id", &T::session_id), j::required("kind", &T::kind),
                      j::required("snapshot", &T::snapshot));
}

// Only the session of a kept result: its kind and snapshot are skipped unread, so a result this
// version no longer understands still tells which session it belongs to.
struct SessionRef {
  std::optional<base::Uuid> session_id;
  bool operator==(const SessionRef&) const = default;
};
constexpr auto json_record(std::type_identity<SessionRef>) {
  namespace j = tolvek::json;
  return j::record<SessionRef>("SessionRef", j::defaulted("session_id", &SessionRef::session_id));
}

Result<LocalResult> local_result_parse(std::string_view text);
Result<SessionRef> session_ref_parse(std::string_view text);
// Indented by two spaces, the whole content of a result file.
std::string local_result_to_json(const LocalResult& result);

}  // namespace tolvek::records
