#pragma once
// One change the front end asks of the sessions store; a list of them is the `mutations` argument
// of `apply_sessions_mutations` and the `sessions-mutated` payload. Internally tagged by `type`
// (anywhere among the keys), or an array whose first element is the tag.

#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "records/stored_session.hpp"

namespace tolvek::records {

struct SelectSession {
  std::string session_id;
  friend bool operator==(const SelectSession&, const SelectSession&) = default;
};
struct CreateSession {
  StoredSession session;
  friend bool operator==(const CreateSession&, const CreateSession&) = default;
};
struct UpdateSession {
  StoredSession session;
  friend bool operator==(const UpdateSession&, const UpdateSession&) = default;
};
struct RenameSession {
  std::string session_id;
  std::string title;
  std::string updated_at;  // the session's `updatedAt` after the rename
  friend bool operator==(const RenameSession&, const RenameSession&) = default;
};
struct ReorderSessions {
  std::vector<std::string> session_ids;
  friend bool operator==(const ReorderSessions&, const ReorderSessions&) = default;
};
struct DeleteSessions {
  std::vector<std::string> session_ids;
  friend bool operator==(const DeleteSessions&, const DeleteSessions&) = default;
};

constexpr auto json_record(std::type_identity<SelectSession>) {
  namespace j = tolvek::json;
  return j::record<SelectSession>("SelectSession", j::required("sessionId", &SelectSession::session_id))
      .expecting("struct variant SessionsMutation::SelectSession");
}
constexpr auto json_record(std::type_identity<CreateSession>) {
  namespace j = tolvek::json;
  return j::record<CreateSession>("CreateSession", j::required("session", &CreateSession::session))
      .expecting("struct variant SessionsMutation::CreateSession");
}
constexpr auto json_record(std::type_identity<UpdateSession>) {
  namespace j = tolvek::json;
  return j::record<UpdateSession>("UpdateSession", j::required("session", &UpdateSession::session))
      .expecting("struct variant SessionsMutation::UpdateSession");
}
constexpr auto json_record(std::type_identity<RenameSession>) {
  namespace j = tolvek::json;
  return j::record<RenameSession>("RenameSession", j::required("sessionId", &RenameSession::session_id),
                                  j::required("title", &RenameSession::title),
                                  j::required("updatedAt", &RenameSession::updated_at))
      .expecting("struct variant SessionsMutation::RenameSession");
}
constexpr auto json_record(std::type_identity<ReorderSessions>) {
  namespace j = tolvek::json;
  return j::record<ReorderSessions>("ReorderSessions", j::required("sessionIds", &ReorderSessions::session_ids))
      .expecting("struct variant SessionsMutation::ReorderSessions");
}
constexpr auto json_record(std::type_identity<DeleteSessions>) {
  namespace j = tolvek::json;
  return j::record<DeleteSessions>("DeleteSessions", j::required("sessionIds", &DeleteSessions::session_ids))
      .expecting("struct variant SessionsMutation::DeleteSessions");
}

struct SessionsMutation {
  std::variant<SelectSession, CreateSession, UpdateSession, RenameSession, ReorderSessions, DeleteSessions> value;
  friend bool operator==(const SessionsMutation&, const SessionsMutation&) = default;
};

constexpr auto json_union(std::type_identity<SessionsMutation>) {
  return tolvek::json::tagged_union(&SessionsMutation::value, "SessionsMutation", "type",
                                    {"selectSession", "createSession", "updateSession", "renameSession",
                                     "reorderSessions", "deleteSessions"});
}

// The `mutations` argument: a JSON array of mutations; the first failing one fails the list with its
// own text.
Result<std::vector<SessionsMutation>> sessions_mutations_from_value(const boost::json::value& value);
// The `mutations` argument of a command; failures are the command's argument errors.
Result<std::vector<SessionsMutation>> sessions_mutations_command_arg(std::string_view command, std::string_view key,
                                                                     const json::CommandPayload& payload);
// The `sessions-mutated` payload: compact text appended to `out`.
void sessions_mutations_write_buffer(const std::vector<SessionsMutation>& mutations, std::string& out);

}  // namespace tolvek::records
