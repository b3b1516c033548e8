/*
 * Ties each command's argument struct to its JSON shape and builds the list of errors a command
 * may answer. A struct is followed by a constexpr json_record overload taking an empty
 * std::type_identity tag, so a description can be picked by type without an instance. The overload
 * must stay in the struct's namespace, where argument-dependent lookup finds it. A field added to
 * a struct is unknown to the codec until it is named there too. The error groups are fixed arrays
 * that error_codes merges into one list without repeats.
 */
#pragma once
// The argument records of the account and backend-switch commands, as the page sends them, and the
// groups of error codes those commands share.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "platform/error_codes.hpp"
#include "records/platform_auth.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::platform {

struct SignInArgs {
  // Plain text at this point: the record accepts whatever string the page sends, so a command has
  // to check the provider itself. kBrowserStartErrors carries a code for a refused one.
  std::string provider;
};
// The parameter has no name because only its type matters, to select this overload. The member
// pointer ties the key to the field, and the quoted record name is independent of the C++ type
// name, so renaming the struct does not change it.
constexpr auto json_record(std::type_identity<SignInArgs>) {
  namespace j = tolvek::json;
  return j::record<SignInArgs>("AccountSignInArgs", j::required("provider", &SignInArgs::provider));
}

struct SendOtpArgs {
  std::string email;
  // Empty when the page leaves the key out, so the command must cope without a locale.
  // EmailLocaleArgs, in contrast, requires one.
  std::optional<std::string> locale;
};
constexpr auto json_record(std::type_identity<SendOtpArgs>) {
  namespace j = tolvek::json;
  return j::record<SendOtpArgs>("AccountSendOtpArgs", j::required("email", &SendOtpArgs::email),
                                j::optional("locale", &SendOtpArgs::locale));
}

struct VerifyOtpArgs {
  std::string email;
  // Kept as text, not a number, so leading zeros survive: "012345" stays six characters long.
  std::string code;
};
constexpr auto json_record(std::type_identity<VerifyOtpArgs>) {
  namespace j = tolvek::json;
  return j::record<VerifyOtpArgs>("AccountVerifyOtpArgs", j::required("email", &VerifyOtpArgs::email),
                                  j::required("code", &VerifyOtpArgs::code));
}

// The signed-in account the page believes it acts for.
struct OwnerArgs {
  // A claim by the page, not proof of identity. It lets a command notice that the session has
  // meanwhile become another account's, which kSessionErrors covers with kAccountChanged.
  base::Uuid owner;
};
constexpr auto json_record(std::type_identity<OwnerArgs>) {
  namespace j = tolvek::json;
  return j::record<OwnerArgs>("AccountOwnerArgs", j::required("owner", &OwnerArgs::owner));
}

struct LinkIdentityArgs {
  base::Uuid owner;
  std::string provider;
};
constexpr auto json_record(std::type_identity<LinkIdentityArgs>) {
  namespace j = tolvek::json;
  return j::record<LinkIdentityArgs>("AccountLinkIdentityArgs", j::required("owner", &LinkIdentityArgs::owner),
                                     j::required("provider", &LinkIdentityArgs::provider));
}

struct ChangeEmailArgs {
  base::Uuid owner;
  std::string email;
};
constexpr auto json_record(std::type_identity<ChangeEmailArgs>) {
  namespace j = tolvek::json;
  return j::record<ChangeEmailArgs>("AccountChangeEmailArgs", j::required("owner", &ChangeEmailArgs::owner),
                                    j::required("email", &ChangeEmailArgs::email));
}

// The address travels again with the code because nothing in this record refers back to the
// earlier ChangeEmailArgs request.
struct ConfirmEmailArgs {
  base::Uuid owner;
  std::string email;
  std::string code;
};
constexpr auto json_record(std::type_identity<ConfirmEmailArgs>) {
  namespace j = tolvek::json;
  return j::record<ConfirmEmailArgs>("AccountConfirmEmailArgs", j::required("owner", &ConfirmEmailArgs::owner),
                                     j::required("email", &ConfirmEmailArgs::email),
                                     j::required("code", &ConfirmEmailArgs::code));
}

struct EmailLocaleArgs {
  base::Uuid owner;
  std::string locale;
};
constexpr auto json_record(std::type_identity<EmailLocaleArgs>) {
  namespace j = tolvek::json;
  return j::record<EmailLocaleArgs>("AccountEmailLocaleArgs", j::required("owner", &EmailLocaleArgs::owner),
                                    j::required("locale", &EmailLocaleArgs::locale));
}

struct ConfirmDeletionArgs {
  base::Uuid owner;
  std::string code;
};
constexpr auto json_record(std::type_identity<ConfirmDeletionArgs>) {
  namespace j = tolvek::json;
  return j::record<ConfirmDeletionArgs>("AccountConfirmDeletionArgs",
                                        j::required("owner", &ConfirmDeletionArgs::owner),
                                        j::required("code", &ConfirmDeletionArgs::code));
}

struct BackendSwitchArgs {
  // The braces value-initialise the enum, so it holds the value 0 and not an indeterminate one
  // until decoding fills it in.
  records::Backend backend{};
};
constexpr auto json_record(std::type_identity<BackendSwitchArgs>) {
  namespace j = tolvek::json;
  return j::record<BackendSwitchArgs>("DebugBackendSwitchArgs", j::required("backend", &BackendSwitchArgs::backend));
}

// The codes a command answers, gathered from the groups below and its own, each once.
template <class... Groups>
std::vector<std::string_view> error_codes(const Groups&... groups) {
  // Holds views and copies no text, so whatever the groups' elements point at must outlive the
  // result. The constant arrays below meet this; a temporary group of std::string would leave
  // dangling views.
  std::vector<std::string_view> codes;
  // Generic because groups of different lengths are different types: kAuthRequestErrors is an
  // array of 6 and kSessionErrors an array of 7.
  auto add = [&codes](const auto& group) {
    // Codes are compared by their text, and the first occurrence fixes the position. With
    // kAuthRequestErrors followed by kSessionErrors, the first adds 6 codes; of the next 7, three
    // are already present and four are appended, which gives 10. The linear search is enough for
    // lists this short.
    for (std::string_view code : group)
      if (std::ranges::find(codes, code) == codes.end()) codes.push_back(code);
  };
  (add(groups), ...);
  // The comma fold ran the groups from left to right, so the result keeps the argument order. With
  // no groups it does nothing and the list is empty.
  return codes;
}

// A request to the authentication service, and how it fails.
inline constexpr std::array kAuthRequestErrors{kPlatformNotConfigured, kNetworkUnavailable, kRateLimited,
                                               kAuthUnavailable,       kAuthFailed,         kInvalidAuthResponse};
// The signed-in session a command acts for: none, another account's, or one that could not be renewed.
inline constexpr std::array kSessionErrors{kPlatformNotConfigured, kAuthRequired,         kAccountChanged,
                                           kAuthUnavailable,       kInvalidAuthResponse,  kInvalidLocalIdentity,
                                           kInvalidSystemTime};
// A request to the platform's API; a code of the platform's own passes through as it came.
inline constexpr std::array kPlatformRequestErrors{kNetworkUnavailable,     kRateLimited,
                                                   kPlatformUnavailable,    kPlatformError,
                                                   kInvalidPlatformResponse, kPlatformResponseTooLarge,
                                                   kInvalidPlatformPath,    kClientUpdateRequired};
// Starting a browser sign-in or an identity link.
inline constexpr std::array kBrowserStartErrors{kInvalidAuthProvider,     kLoginAlreadyPending, kCallbackPortUnavailable,
                                                kRandomSourceUnavailable, kBrowserUnavailable,  kInvalidSystemTime};

}  // namespace tolvek::platform
