#pragma once
// What goes out to the platform and what comes back from it, or from a saved result, is checked
// here: a request against the rules of its kind, a snapshot against the action it was asked for.

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::cloud_actions {

// "INVALID_BODY" when the request breaks a rule of its kind.
Status validate_action_request(const records::ActionRequest& request);
// The snapshot, or "INVALID_PLATFORM_RESPONSE" when it is not a consistent snapshot of `expected`.
Result<records::ActionSnapshot> validate_action_snapshot(records::ActionSnapshot snapshot, const base::Uuid& expected);

}  // namespace tolvek::cloud_actions
