#pragma once
// The signed-in session's entries in the system credential store: who owns the local history, the
// refresh token that keeps the session, and the single-use pending browser sign-in. The owner entry
// is written last, so that it never names an account whose refresh token is not stored. All of it
// blocks: asynchronous callers run it on the blocking pool.

#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/account_records.hpp"

namespace tolvek::platform {

// The account that owns the local history, when both the refresh token and the owner entry exist;
// "INVALID_LOCAL_IDENTITY" when the owner entry is not a UUID.
Result<std::optional<base::Uuid>> load_local_identity(const std::string& space);

// Stores the session of the account. True when the refresh token is stored; for the account that
// already owns the local history only the token is rewritten, and a failure of that write answers
// false rather than an error.
Result<bool> store_session_credentials(const std::string& space, const base::Uuid& account,
                                       const std::string& refresh_token);

// After the account's deletion: when the stored owner is that account (as lower-case UUID text),
// removes "refresh-token", "login-attempt" and "local-history-owner" in this order, stopping at the
// first failure; another or no owner leaves everything as it is.
Status remove_deleted_account_credentials(const std::string& space, const base::Uuid& account);

// What the browser's return brought: the code, or the error it was classified as.
struct CallbackCode {
  std::string code;
};
struct CallbackError {
  std::string error;
};
using CallbackOutcome = std::variant<CallbackCode, CallbackError>;

struct TakenLoginAttempt {
  records::LoginAttempt attempt;
  std::string code;
};

// Consumes the pending attempt whatever the callback said: "LOGIN_ATTEMPT_MISSING" without one,
// "INVALID_LOGIN_ATTEMPT" when it does not parse (it is gone all the same), the callback's error when
// it brought one, otherwise the attempt with the code.
Result<TakenLoginAttempt> load_login_attempt(const std::string& space, const CallbackOutcome& outcome);

}  // namespace tolvek::platform
