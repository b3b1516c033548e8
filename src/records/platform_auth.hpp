#pragma once
// What the authentication service answers and what the core hands the front end about the account:
// the session answer (`TokenResponse` with its `AccountUser`), the user as "auth/v1/user" describes
// it (`AuthUser` with its identities), the identity summary, the deep-link URL list and the debug
// back-end switch. Readers skip unknown keys, refuse a key given twice and also take the positional
// array form.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

// The signed-in user inside a session answer, and the front end's account payload. `id` is any text
// here; `account_user_uuid` is the only way from it to a folder name.
struct AccountUser {
  std::string id;
  std::optional<std::string> email;
  bool operator==(const AccountUser&) const = default;
};
constexpr auto json_record(std::type_identity<AccountUser>) {
  namespace j = tolvek::json;
  return j::record<AccountUser>("AccountUser", j::required("id", &AccountUser::id),
                                j::optional("email", &AccountUser::email));
}

// The user's id as a UUID, before it may name anything on disk; other text is refused.
Result<base::Uuid> account_user_uuid(const AccountUser& user);

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;  // seconds from receipt
  AccountUser user;
  bool operator==(const TokenResponse&) const = default;
};
constexpr auto json_record(std::type_identity<TokenResponse>) {
  namespace j = tolvek::json;
  using T = TokenResponse;
  return j::record<T>("TokenResponse", j::required("access_token", &T::access_token),
                      j::required("refresh_token", &T::refresh_token), j::required("expires_in", &T::expires_in),
                      j::required("user", &T::user));
}

struct AuthIdentity {
  std::string provider;
  bool operator==(const AuthIdentity&) const = default;
};
constexpr auto json_record(std::type_identity<AuthIdentity>) {
  namespace j = tolvek::json;
  return j::record<AuthIdentity>("AuthIdentity", j::required("provider", &AuthIdentity::provider));
}

struct AuthUser {
  base::Uuid id;
  std::optional<std::string> email;
  std::optional<std::string> new_email;
  std::vector<AuthIdentity> identities;
  bool operator==(const AuthUser&) const = default;
};
constexpr auto json_record(std::type_identity<AuthUser>) {
  namespace j = tolvek::json;
  return j::record<AuthUser>("AuthUser", j::required("id", &AuthUser::id), j::optional("email", &AuthUser::email),
                             j::optional("new_email", &AuthUser::new_email),
                             j::defaulted("identities", &AuthUser::identities));
}

// The user's addresses and sign-in providers, as the front end learns them.
struct IdentityStatus {
  std::optional<std::string> email;
  std::optional<std::string> pending_email;  // never empty
  std::vector<std::string> providers;        // ascending byte order, each once
  bool operator==(const IdentityStatus&) const = default;
};
constexpr auto json_record(std::type_identity<IdentityStatus>) {
  namespace j = tolvek::json;
  using T = IdentityStatus;
  return j::record<T>("IdentityStatus", j::optional("email", &T::email), j::optional("pending_email", &T::pending_email),
                      j::required("providers", &T::providers));
}
IdentityStatus identity_status(const AuthUser& user);

// The platform back ends of the debug switch.
enum class Backend : std::uint8_t { production, local };
constexpr auto json_enum(std::type_identity<Backend>) {
  return json::enumeration<Backend>({{"production", Backend::production}, {"local", Backend::local}});
}
std::string_view backend_as_str(Backend backend);

struct BackendStatus {
  Backend selected = Backend::production;
  bool local_available = false;
  bool local_active = false;
  bool operator==(const BackendStatus&) const = default;
};
constexpr auto json_record(std::type_identity<BackendStatus>) {
  namespace j = tolvek::json;
  using T = BackendStatus;
  return j::record<T>("BackendStatus", j::required("selected", &T::selected),
                      j::required("local_available", &T::local_available),
                      j::required("local_active", &T::local_active));
}

// ---- readers --------------------------------------------------------------------------------------
Result<TokenResponse> token_response_parse(std::string_view text);
Result<TokenResponse> token_response_from_value(const boost::json::value& value);
Result<AccountUser> account_user_parse(std::string_view text);
Result<AccountUser> account_user_from_value(const boost::json::value& value);
Result<AuthUser> auth_user_from_value(const boost::json::value& value);
Result<AuthUser> auth_user_parse(std::string_view text);
// A JSON array of absolute URLs, read as a whole.
Result<std::vector<boost::urls::url>> deep_link_urls_parse(std::string_view text);
// The argument `backend` of `debug_backend_switch`.
Result<Backend> platform_backend_command_arg(std::string_view command, const json::CommandPayload& payload);

// ---- writers (compact) ----------------------------------------------------------------------------
std::string account_user_to_json_text(const AccountUser& user);
boost::json::value account_user_response(const AccountUser& user);
std::string auth_user_summary_to_json(const IdentityStatus& status);
// The owner of the local history: its UUID text, or null.
boost::json::value account_user_id_response(const std::optional<base::Uuid>& owner);
// The cached account passed through unchanged, or null.
boost::json::value account_optional_response(const std::optional<boost::json::value>& account);
// The payload of "account-error": the code as a bare JSON string.
std::string account_error_payload(std::string_view code);
boost::json::value backend_status_response(const std::optional<BackendStatus>& status);

}  // namespace tolvek::records
