#pragma once
// The signed-in session: turning a token answer into a stored session, telling whether a session is
// stored and for whom, handing out a current access token, and the account checks built on the
// access token's claims (the token's signature is not checked here: the claims only compare
// accounts and name the session).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/platform_auth.hpp"
#include "records/platform_config.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

struct PlatformRequestContext;

// Stores the answer's refresh token and account, supersedes a sign-out marker, and answers the new
// in-memory session (the caller puts it in place). "INVALID_AUTH_RESPONSE" when `user.id` is not a
// UUID; nothing is written then.
boost::asio::awaitable<Result<SignedInSession>> persist_platform_session(desktop::App& app, PlatformStore& store,
                                                                         std::string space,
                                                                         records::TokenResponse answer);

// The account of the stored session; none when none is stored or while a sign-out is recorded.
boost::asio::awaitable<Result<std::optional<base::Uuid>>> load_platform_session(desktop::App& app,
                                                                                PlatformStore& store,
                                                                                std::string space);

// A current access token through the token refresh, run as a task of its own so that a refresh that
// has begun runs to its end even when the caller stops waiting. "AUTH_UNAVAILABLE" when that task
// ends abnormally.
boost::asio::awaitable<Result<std::string>> load_stored_session(desktop::App& app, records::PlatformConfig config,
                                                                std::string space);
// The same after computing the credential namespace.
boost::asio::awaitable<Result<std::string>> load_platform_session_context(desktop::App& app,
                                                                          records::PlatformConfig config);

// The id of the session held in memory, after making sure a current one exists (refreshing it when
// needed); "AUTH_REQUIRED" when none is held.
boost::asio::awaitable<Result<std::string>> current_session_status(desktop::App& app);
// The account that owns the local history on this device, or none.
boost::asio::awaitable<Result<std::optional<base::Uuid>>> local_history_owner(desktop::App& app);

// Best-effort renewal of a long-lived context's token: refuses only a sign-out since the context was
// built ("AUTH_REQUIRED") and a token of another account ("ACCOUNT_CHANGED").
boost::asio::awaitable<Status> require_signed_in_session(PlatformRequestContext& context);

// A string claim of a JWT's payload (second segment, URL-safe base64 without padding); none for any
// other shape.
std::optional<std::string> jwt_claim(std::string_view token, std::string_view name);
// The token's last part (after its last "."), empty when it has none.
std::string_view jwt_signature(std::string_view token);
// Both tokens name the same "sub"; a token without one never matches ("ACCOUNT_CHANGED").
Status check_token_subject(std::string_view a, std::string_view b);
// The context's token belongs to `owner`: "AUTH_REQUIRED" without a usable "sub", "ACCOUNT_CHANGED"
// for another account (compared as UUID values).
Status ensure_same_account(const PlatformRequestContext& context, const base::Uuid& owner);

// Whole seconds since 1970; "INVALID_SYSTEM_TIME" before it.
Result<std::uint64_t> unix_time_now();
std::string invalid_auth_response_error();

// The process's application handle for work that has none of its own: set once at start-up (a
// later call leaves the first handle in place).
void set_global_app_handle(desktop::App* app);
desktop::App* global_app_handle();
// Empties the slot (tests, whose applications come and go within one process).
void reset_global_app_handle_for_testing();

}  // namespace tolvek::platform
