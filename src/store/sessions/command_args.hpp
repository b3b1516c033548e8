/*
 * Pairs three plain argument structs with constexpr descriptions that tie the page's JSON keys to
 * their fields. The json_record overloads differ in their std::type_identity parameter, so one is
 * picked by type and needs no instance. The command handlers take a decoded struct by value and
 * move its fields into the blocking task.
 */
#pragma once
// The argument records of the sessions commands, as the page sends them.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"
#include "records/sessions_mutation.hpp"
#include "records/sessions_state.hpp"

namespace tolvek::store {

struct InitializeSessionsArgs {
  records::SessionsState state;
};
constexpr auto json_record(std::type_identity<InitializeSessionsArgs>) {
  namespace j = tolvek::json;
  return j::record<InitializeSessionsArgs>("InitializeSessionsStateArgs",
                                           j::required("state", &InitializeSessionsArgs::state));
}

struct SelectSessionArgs {
  std::string session_id;
};
// The key `sessionId` is the contract with the page; renaming the field session_id must leave it
// as it is.
constexpr auto json_record(std::type_identity<SelectSessionArgs>) {
  namespace j = tolvek::json;
  return j::record<SelectSessionArgs>("SelectActiveSessionArgs", j::required("sessionId", &SelectSessionArgs::session_id));
}

// `initialState` absent or null: the store has its state already.
struct ApplyMutationsArgs {
  std::vector<records::SessionsMutation> mutations;
  std::optional<records::SessionsState> initial_state;
};
constexpr auto json_record(std::type_identity<ApplyMutationsArgs>) {
  namespace j = tolvek::json;
  return j::record<ApplyMutationsArgs>("ApplySessionsMutationsArgs",
                                       j::required("mutations", &ApplyMutationsArgs::mutations),
                                       j::optional("initialState", &ApplyMutationsArgs::initial_state));
}

}  // namespace tolvek::store
