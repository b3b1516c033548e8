/*
 * Turns the untyped values of a browser sign-in (page addresses, callback addresses, stored JSON,
 * status numbers) into checked results or fixed error codes. Before the browser opens, a random
 * pair is made and the page address is compared with a small host table. When the browser returns,
 * the callback address is compared with the expected one, its query is split into pairs, errors
 * are looked for, and only then is a code accepted. The provider's name is written to a file
 * together with the session id, and a later read answers it only for that same session.
 */
#include "platform/sign_in_checks.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/base64.hpp"
#include "base/percent.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "desktop/app.hpp"
#include "diagnostics/telemetry.hpp"
#include "json/writer.hpp"
#include "platform/error_codes.hpp"
#include "platform/local_backend.hpp"
#include "platform/session.hpp"
#include "platform/start_task.hpp"
#include "platform/store.hpp"

namespace tolvek::platform {
namespace {

struct ProviderHost {
  std::string_view provider;
  std::string_view host;
};
// The one list behind both questions, which names are accepted and which host belongs to each. A
// new entry therefore changes is_sign_in_provider, the redirect check and the reading of the
// stored provider together.
constexpr std::array<ProviderHost, 3> kProviderHosts{{
    {"apple", "appleid.apple.com"},
    {"azure", "login.microsoftonline.com"},
    {"google", "accounts.google.com"},
}};

// Fits only functions that answer Result<std::string>; the others call fail directly.
Result<std::string> code_error(std::string_view code) { return fail(std::string(code)); }

}  // namespace

std::optional<std::string_view> provider_sign_in_host(std::string_view provider) {
  for (const auto& entry : kProviderHosts)
    if (entry.provider == provider) return entry.host;
  return std::nullopt;
}

bool is_sign_in_provider(std::string_view name) { return provider_sign_in_host(name).has_value(); }

Result<PkcePair> generate_pkce_pair() {
  std::array<std::uint8_t, 32> bytes{};
  if (!base::fill_random(bytes)) return fail(std::string(kRandomSourceUnavailable));
  PkcePair pair;
  // 32 bytes are 256 bits, and at six bits a character they need 43 characters without padding.
  pair.verifier = base::base64url_encode(base::ByteView(bytes.data(), bytes.size()));
  // The digest covers the verifier's text, not the random bytes behind it, because the other side
  // can only hash the characters it is sent.
  const auto digest = base::sha256(std::string_view(pair.verifier));
  pair.challenge = base::base64url_encode(base::ByteView(digest.data(), digest.size()));
  return pair;
}

Result<boost::urls::url> verify_provider_redirect(std::string_view location, std::string_view provider) {
  auto parsed = boost::urls::parse_absolute_uri(location);
  if (!parsed) {
    // An absolute URL may still carry a fragment, which parse_absolute_uri does not take.
    auto with_fragment = boost::urls::parse_uri(location);
    if (!with_fragment) return fail(std::string(kInvalidAuthResponse));
    auto host = provider_sign_in_host(provider);
    if (!host) return fail(std::string(kInvalidAuthProvider));
    return fail(std::string(kInvalidAuthResponse));
  }
  auto host = provider_sign_in_host(provider);
  if (!host) return fail(std::string(kInvalidAuthProvider));
  boost::urls::url url(*parsed);
  // The host must match as a whole and as written, so a longer name that merely begins with
  // "accounts.google.com" is refused. So is an explicit ":443", although it is the default port of
  // https.
  const bool accepted = url.scheme() == "https" && url.has_authority() && url.encoded_host() == *host &&
                        url.host_type() == boost::urls::host_type::name && url.encoded_user().empty() &&
                        !url.has_password() &&
                        !url.has_port() && !url.has_fragment();
  if (!accepted) return fail(std::string(kInvalidAuthResponse));
  return url;
}

Result<boost::urls::url> verify_local_sign_in_page(std::string_view location, const boost::urls::url& backend) {
  auto parsed = boost::urls::parse_absolute_uri(location);
  if (!parsed) return fail(std::string(kInvalidAuthResponse));
  boost::urls::url url(*parsed);
  const bool accepted = url.scheme() == "https" && backend.scheme() == "https" &&
                        url.host_type() == boost::urls::host_type::ipv4 && url.encoded_host() == "127.0.0.1" &&
                        url.encoded_host() == backend.encoded_host() && url.has_port() &&
                        url.port_number() == backend.port_number() && url.encoded_user().empty() &&
                        !url.has_password() && !url.has_fragment() && url.encoded_path() == kLocalSignInPagePath;
  if (!accepted) return fail(std::string(kInvalidAuthResponse));
  return url;
}

Result<boost::urls::url> verify_sign_in_page(const PlatformStore& store, const records::PlatformConfig& config,
                                             std::string_view location, std::string_view provider) {
  // A location that fails the local check is not refused yet: it falls through to the provider
  // check, whose error is then the one answered. The local backend can thus still send the browser
  // to a real provider page.
  if (store.local_backend && debug_commands_available() && config.supabase_url.buffer() == store.local_backend->supabase_url)
    if (auto local = verify_local_sign_in_page(location, config.supabase_url)) return local;
  return verify_provider_redirect(location, provider);
}

std::string_view auth_status_error_code(std::uint16_t status) {
  // 429 is tested first to keep its own code; 503 gives kAuthUnavailable, 404 gives kAuthFailed.
  // Success is not tested for, so a 200 passed in would read as kAuthFailed too.
  if (status == 429) return kRateLimited;
  if (status >= 500 && status <= 599) return kAuthUnavailable;
  return kAuthFailed;
}

CallbackParameters collect_query_pairs(std::optional<std::string_view> query) {
  if (!query) return {};
  return base::parse_form_urlencoded(*query);
}

std::optional<std::string_view> classify_auth_callback_error(const CallbackParameters& parameters) {
  const std::string* error = nullptr;
  const std::string* error_code = nullptr;
  // The first pair of each name counts and later duplicates are ignored. The pointers refer into
  // the parameters, so they must not outlive this call.
  for (const auto& [name, value] : parameters) {
    if (!error && name == "error") error = &value;
    if (!error_code && name == "error_code") error_code = &value;
  }
  if (!error && !error_code) return std::nullopt;
  const auto either = [&](std::string_view text) {
    return (error && *error == text) || (error_code && *error_code == text);
  };
  // Both fields are searched for the specific texts before the general answer. With
  // error=access_denied and error_code=identity_already_exists the result is
  // kIdentityAlreadyLinked, not a cancelled login. An error field with an unknown or empty value
  // still ends as kProviderAuthFailed.
  if (either("identity_already_exists")) return kIdentityAlreadyLinked;
  if (either("user_cancelled_authorize") || either("user_cancelled_login") || either("access_denied"))
    return kLoginCancelled;
  return kProviderAuthFailed;
}

Result<std::string> parse_auth_callback(const boost::urls::url_view& callback, const boost::urls::url_view& expected) {
  // has_port is compared as well as port, because "host:" and "host" both have an empty port text
  // yet differ as addresses.
  const bool same_place = callback.scheme() == expected.scheme() && callback.has_authority() == expected.has_authority() &&
                          callback.encoded_host() == expected.encoded_host() &&
                          callback.has_port() == expected.has_port() && callback.port() == expected.port() &&
                          callback.encoded_path() == expected.encoded_path();
  const bool clean = callback.encoded_user().empty() && !callback.has_password() && !callback.has_fragment();
  if (!same_place || !clean) return code_error(kInvalidAuthCallback);
  std::optional<std::string_view> query;
  if (callback.has_query()) query = std::string_view(callback.encoded_query());
  const CallbackParameters parameters = collect_query_pairs(query);
  // Errors come before the code, so a callback that carries both is reported as failed and its
  // code is dropped.
  if (auto error = classify_auth_callback_error(parameters)) return code_error(*error);
  // Exactly one pair is allowed: "code=abc&state=x" and a repeated code are both refused. A value
  // of 2048 bytes still passes, 2049 does not.
  if (parameters.size() != 1 || parameters.front().first != "code" || parameters.front().second.empty() ||
      parameters.front().second.size() > 2048)
    return code_error(kInvalidAuthCallback);
  return parameters.front().second;
}

Status save_login_provider(desktop::App& app, std::string_view access_token, std::string_view provider) {
  // The session id ties the record to this sign-in; without the claim nothing is written, since no
  // later read could match it.
  auto session_id = jwt_claim(access_token, "session_id");
  if (!session_id) return fail(std::string(kMissingAuthSession));
  auto dir = app.app_data_dir();
  if (!dir) return fail(std::string(kStorageUnavailable));
  if (!base::create_directories_durably(base::posix_file_system(), *dir)) return fail(std::string(kStorageUnavailable));
  boost::json::object record;
  record["session_id"] = *session_id;
  record["provider"] = provider;
  const std::string text = json::serialize(boost::json::value(std::move(record)));
  // Private like every other file of the account (the atomic writer's files are 0600).
  if (!base::write_file_atomically(*dir / kLoginProviderFile, text)) return fail(std::string(kStorageUnavailable));
  return {};
}

std::optional<std::string> login_provider_from_session(std::string_view access_token, const boost::json::value& stored) {
  auto session_id = jwt_claim(access_token, "session_id");
  if (!session_id) return std::nullopt;
  const auto* object = stored.if_object();
  if (!object) return std::nullopt;
  const auto* id = object->if_contains("session_id");
  const auto* provider = object->if_contains("provider");
  // A record left by an earlier session carries another id and reads as none, so a stale file
  // cannot name the wrong provider.
  if (!id || !id->is_string() || id->as_string() != *session_id) return std::nullopt;
  // The name is looked up in the host table again, so a provider that is not listed there reads as
  // none even when the session matches.
  if (!provider || !provider->is_string() || !is_sign_in_provider(provider->as_string())) return std::nullopt;
  return std::string(provider->as_string());
}

std::optional<std::string> stored_login_provider(desktop::App& app, std::string_view access_token) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  // Read through a close-on-exec descriptor, as every file of ours.
  auto read = base::read_text_file(base::posix_file_system(), *dir / kLoginProviderFile);
  if (!read) return std::nullopt;
  const std::string text = std::move(*read);
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error) return std::nullopt;
  return login_provider_from_session(access_token, value);
}

void map_login_error(desktop::App& app, std::string_view code) {
  boost::json::object fields{{"code", code}};
  // These four codes are reported through a different call from the rest. The windows receive
  // "account-error" in either case.
  const bool expected = code == kLoginCancelled || code == kIdentityAlreadyLinked || code == kLoginAttemptMissing ||
                        code == kLoginAttemptExpired;
  if (expected)
    diagnostics::capture_operation_failure(kBrowserCallbackOperation, kBrowserSignInFailedMessage, std::move(fields));
  else
    diagnostics::capture_operation_event(kBrowserCallbackOperation, kBrowserSignInFailedMessage, std::move(fields));
  app.emit("account-error", boost::json::value(boost::json::string(code)));
}

void discard_platform_start_task(desktop::App& app) {
  auto store = app.managed<PlatformStore>();
  if (!store) return;
  discard_platform_start_task(*store);
}

bool is_valid_email_address(std::string_view text) {
  // The limit counts bytes, so a letter outside ASCII uses up more than one of the 320.
  if (text.size() > 320) return false;
  std::size_t pos = 0;
  std::size_t index = 0;
  std::optional<std::size_t> first_at;
  std::size_t count = 0;
  while (pos < text.size()) {
    const char32_t c = base::next_scalar_lossy(text, pos);
    if (base::is_white_space(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    if (c == U'@') {
      if (first_at) return false;
      first_at = index;
    }
    ++index;
    ++count;
  }
  // Something must stand on both sides of the single "@". For "a@b" it is at index 1 of 3
  // characters, and 2 < 3 passes; for "a@" the count is 2, and 2 < 2 fails; "@b" fails because the
  // index is 0. No dot or other domain form is required.
  return first_at && *first_at > 0 && *first_at + 1 < count;
}

Status check_expected_account(const std::optional<base::Uuid>& expected, std::string_view user_id) {
  if (!expected) return {};
  // The ids are compared as parsed values, not as text.
  auto parsed = base::parse_uuid(user_id);
  if (!parsed || *parsed != *expected) return fail(std::string(kAccountChanged));
  return {};
}

}  // namespace tolvek::platform
