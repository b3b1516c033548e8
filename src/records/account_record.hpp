#pragma once
// The account as the page receives it (the platform's "me" answer with the sign-in provider the core
// adds, and its copy in account-cache.json): the profile, what the account may change and how this
// session signed in. Keys the platform adds beyond these are skipped, and keys it leaves out stay
// out, since the core hands the platform's answer on as it came.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/codec.hpp"

namespace tolvek::records {

enum class SignInProvider : std::uint8_t { google, apple, azure };
constexpr auto json_enum(std::type_identity<SignInProvider>) {
  return json::enumeration<SignInProvider>(
      {{"google", SignInProvider::google}, {"apple", SignInProvider::apple}, {"azure", SignInProvider::azure}});
}

struct AccountProfile {
  std::string user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> email_locale;
  std::optional<std::string> auth_email_locale;
  bool operator==(const AccountProfile&) const = default;
};
constexpr auto json_record(std::type_identity<AccountProfile>) {
  namespace j = tolvek::json;
  using T = AccountProfile;
  return j::record<T>("AccountProfile", j::required("user_id", &T::user_id),
                      j::optional("email", &T::email).omit_if_absent(),
                      j::optional("display_name", &T::display_name).omit_if_absent(),
                      j::optional("avatar_url", &T::avatar_url).omit_if_absent(),
                      j::optional("email_locale", &T::email_locale).omit_if_absent(),
                      j::optional("auth_email_locale", &T::auth_email_locale).omit_if_absent());
}

struct AccountCapabilities {
  std::optional<bool> email_locale;
  std::optional<bool> auth_email_locale;
  bool operator==(const AccountCapabilities&) const = default;
};
constexpr auto json_record(std::type_identity<AccountCapabilities>) {
  namespace j = tolvek::json;
  using T = AccountCapabilities;
  return j::record<T>("AccountCapabilities", j::optional("email_locale", &T::email_locale).omit_if_absent(),
                      j::optional("auth_email_locale", &T::auth_email_locale).omit_if_absent());
}

struct AccountRecord {
  AccountProfile profile;
  std::optional<AccountCapabilities> capabilities;
  std::optional<SignInProvider> login_provider;
  bool operator==(const AccountRecord&) const = default;
};
constexpr auto json_record(std::type_identity<AccountRecord>) {
  namespace j = tolvek::json;
  using T = AccountRecord;
  return j::record<T>("AccountRecord", j::required("profile", &T::profile),
                      j::optional("capabilities", &T::capabilities).omit_if_absent(),
                      j::optional("login_provider", &T::login_provider).omit_if_absent());
}

}  // namespace tolvek::records
