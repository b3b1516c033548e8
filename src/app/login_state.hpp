#pragma once
// The signed-in session's entries in the system credential store: who owns the local history and
// the refresh token that keeps the session. The owner entry is written last, so that it never names
// an account whose refresh token is not stored.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace tolvek::app {

// The account that owns the local history, when both the refresh token and the owner entry exist;
// "INVALID_LOCAL_IDENTITY" when the owner entry is not a UUID.
Result<std::optional<base::Uuid>> load_local_identity(const std::string& space);

// Stores the session of the account. True when the refresh token is stored; for the account that
// already owns the local history only the token is rewritten, and a failure of that write answers
// false rather than an error.
Result<bool> store_session_credentials(const std::string& space, const base::Uuid& account,
                                       const std::string& refresh_token);

}  // namespace tolvek::app
