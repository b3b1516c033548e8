#pragma once
// Records the account keeps between requests: the receipt of a pending account deletion (credential
// entry "account-deletion") with the platform's status of it, the browser sign-in attempt (entry
// "login-attempt"), and the prepared Listen demo. All compact JSON; times in whole Unix seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

struct Receipt {
  base::Uuid id;
  base::Uuid owner;
  std::string secret;  // sent with every status request; never shown
  bool accepted = false;
  bool local_cleaned = false;
  std::uint64_t created_at = 0;
  bool operator==(const Receipt&) const = default;
};
constexpr auto json_record(std::type_identity<Receipt>) {
  namespace j = tolvek::json;
  using T = Receipt;
  return j::record<T>("Receipt", j::required("id", &T::id), j::required("owner", &T::owner),
                      j::required("secret", &T::secret), j::required("accepted", &T::accepted),
                      j::required("local_cleaned", &T::local_cleaned), j::required("created_at", &T::created_at));
}

struct DeletionStatus {
  base::Uuid id;
  std::string phase;  // free text; only "completed" means anything to the client
  std::optional<std::string> error_code;
  bool operator==(const DeletionStatus&) const = default;
};
constexpr auto json_record(std::type_identity<DeletionStatus>) {
  namespace j = tolvek::json;
  using T = DeletionStatus;
  return j::record<T>("DeletionStatus", j::required("id", &T::id), j::required("phase", &T::phase),
                      j::optional("error_code", &T::error_code));
}

std::string receipt_to_json(const Receipt& receipt);
Result<Receipt> receipt_parse(std::string_view text);
Result<DeletionStatus> deletion_status_parse(std::string_view text);
std::string deletion_status_to_json(const DeletionStatus& status);
// The result of `account_deletion_status`: null when no deletion is stored.
std::string deletion_status_response(const std::optional<DeletionStatus>& status);

// A sign-in has `provider` and no `owner`; an identity link has `owner` and no `provider`.
struct LoginAttempt {
  std::optional<std::string> provider;
  std::optional<base::Uuid> owner;
  std::string verifier;    // the PKCE code verifier
  std::string redirect;    // the configuration's sign-in return address when the attempt began
  std::uint64_t expires_at = 0;
  bool operator==(const LoginAttempt&) const = default;
};
constexpr auto json_record(std::type_identity<LoginAttempt>) {
  namespace j = tolvek::json;
  using T = LoginAttempt;
  return j::record<T>("LoginAttempt", j::optional("provider", &T::provider), j::optional("owner", &T::owner),
                      j::required("verifier", &T::verifier), j::required("redirect", &T::redirect),
                      j::required("expires_at", &T::expires_at));
}
// How long a browser sign-in may take.
inline constexpr std::uint64_t kLoginAttemptSeconds = 300;

std::string login_attempt_to_json(const LoginAttempt& attempt);
Result<LoginAttempt> login_attempt_parse(std::string_view text);

struct Scenario {
  std::string id;
  std::string question;
  std::string audio_base64;  // a whole WAV file; checked by the demo command, not here
  bool operator==(const Scenario&) const = default;
};
constexpr auto json_record(std::type_identity<Scenario>) {
  namespace j = tolvek::json;
  return j::record<Scenario>("Scenario", j::required("id", &Scenario::id), j::required("question", &Scenario::question),
                             j::required("audio_base64", &Scenario::audio_base64));
}

struct PreparedDemo {
  std::vector<Scenario> scenarios;
  bool operator==(const PreparedDemo&) const = default;
};
constexpr auto json_record(std::type_identity<PreparedDemo>) {
  namespace j = tolvek::json;
  return j::record<PreparedDemo>("PreparedDemo", j::required("scenarios", &PreparedDemo::scenarios));
}

Result<PreparedDemo> read_prepared_demo(std::string_view body);
std::string prepared_demo_to_json(const PreparedDemo& demo);

}  // namespace tolvek::records
