#pragma once
// Removing a deleted account's sessions from this machine, as one step under the store's mutex:
// the caller's own work before (its tombstone) and after (the account's other folders) runs inside
// the same hold, and the store's view of the sessions is read again from disk at the end.

#include <functional>
#include <set>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::store {

// The contexts the owner's sessions leave behind once they are dropped.
struct OwnerContexts {
  // Those that only the owner's sessions named: no remaining session of any account names them.
  std::set<std::string> released;
  // Every context a remaining session names.
  std::set<std::string> still_named;
};

struct OwnerDeletionSteps {
  std::function<Status()> before_sessions;  // runs first; its failure stops everything
  // Runs once sessions.json no longer holds the owner's sessions.
  std::function<Status(const OwnerContexts& contexts)> after_sessions;
};

// Drops every session whose "ownerUserId" reads as a UUID equal to `owner` (the others keep their
// order) and clears the active session when it no longer names one of the rest; sessions.json is
// rewritten only when that changes it. The first failure is the result; what was done before it
// stays done, and the store's view is refreshed only after a complete run.
Status delete_owner_sessions(SessionsStore& store, const base::Uuid& owner, const OwnerDeletionSteps& steps);

}  // namespace tolvek::store
