#pragma once
// Which stored sessions and projects the signed-in account may change. On a shared device the
// sessions of several accounts share one file: a session with an owner is that account's, and so is
// a project that one of its sessions uses or whose context it wrote first. Sessions and projects
// without an owner are open to all.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/sessions_mutation.hpp"
#include "records/sessions_state.hpp"
#include "store/sessions/sessions_services.hpp"

namespace tolvek::store {

// Two account ids name the same account: equal as UUIDs, whatever their letter case, or as texts.
bool same_account(std::string_view a, std::string_view b);

// Compares owners with the signed-in account, which it asks once, and only when an owner is given.
class OwnerCheck {
 public:
  explicit OwnerCheck(const SessionsServices& services) : services_(services) {}
  // "ACCOUNT_CHANGED" unless the owner is none or the signed-in account.
  Status allow(const std::optional<std::string>& owner);
  // The same for the account recorded as the first writer of the project's context.
  Status allow_project_writer(std::string_view context_id);

 private:
  const SessionsServices& services_;
  std::optional<std::optional<std::string>> account_;
};

using StoredSessionLookup = std::function<const records::StoredSession*(std::string_view id)>;

// Every identifier the mutations name is the signed-in account's to use: each stored session they
// name (also one they would select, reorder or create again), the owner a session they store would
// have, and each project a mutation brings a session into (a new session, or one moved from another
// project), which neither another account's sessions nor another account's context may hold. A
// session that stays in its project names nothing new, and a session without a project names none.
// `state` with `find` is the stored state the mutations apply to, in their order.
Status check_mutation_owners(const SessionsServices& services, const records::SessionsState& state,
                             const StoredSessionLookup& find, const std::vector<records::SessionsMutation>& mutations);

// The same on a first run, when nothing is stored yet and the page's `state` is taken whole before
// the mutations apply to it: each of its sessions is checked as a mutation creating it would be, so
// that it neither stands in another account's name nor brings a note into a project whose context
// another account wrote.
Status check_first_state_owners(const SessionsServices& services, const records::SessionsState& state,
                                const std::vector<records::SessionsMutation>& mutations);

}  // namespace tolvek::store
