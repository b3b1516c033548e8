/*
 * Keeps the session held by the caller usable: an access token with enough time left is returned
 * at once, otherwise one refresh token is spent for a new pair. The request passes through the
 * HTTP classifier, whose error code decides what happens to local state: only a token declared
 * dead clears the session and its credential entries, while other failures leave both for a later
 * attempt. A good answer is persisted before it replaces the session in memory. The caller must
 * hold the session's lock throughout, as the store's secret fields change here too.
 */
#include "platform/token_refresh.hpp"

#include <algorithm>
#include <array>

#include "base/secure_wipe.hpp"
#include "desktop/app.hpp"
#include "diagnostics/held_secret.hpp"
#include "diagnostics/telemetry.hpp"
#include "json/value_reader.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "records/platform_auth.hpp"

namespace tolvek::platform {
namespace {

// Only these codes end the local sign-in; a different string in "error_code" counts as a passing
// failure and keeps the stored token.
constexpr std::array<std::string_view, 6> kDeadTokenCodes = {
    "refresh_token_already_used", "refresh_token_not_found", "session_expired",
    "session_not_found",          "user_banned",             "user_not_found"};

Result<http::Response> code(std::string_view text) { return fail(std::string(text)); }

// An authentication body carries a refresh token, a code or a verifier: each of its texts is
// overwritten once the request holds its own copy.
void wipe_texts(boost::json::value& value) {
  // Overwrites the characters in place, so the value keeps its shape; object keys are not touched.
  if (value.is_string()) {
    base::secure_wipe(value.as_string().data(), value.as_string().size());
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) wipe_texts(member.value());
  } else if (value.is_array()) {
    for (auto& element : value.as_array()) wipe_texts(element);
  }
}

// Up to the cap; a body past it counts as empty, and a read that breaks keeps what it had.
boost::asio::awaitable<std::string> read_auth_error_body(http::Response& response) {
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    // The first test is a read error, the second the end of the body; both return what has
    // arrived.
    if (!chunk || !*chunk) co_return body;
    // Tested before appending, so the text never grows past the cap: exactly 65,536 bytes are
    // kept, one more gives an empty text. That does not parse as JSON, so an oversized answer
    // cannot end the sign-in.
    if (body.size() + (*chunk)->size() > kAuthErrorBodyCap) {
      response.abort();
      co_return std::string();
    }
    body += **chunk;
  }
}

}  // namespace

bool is_invalid_refresh_token_message(std::string_view text) {
  std::string lower(text);
  // Folds ASCII letters only, so the result does not depend on the process locale.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("invalid refresh token") != std::string::npos;
}

bool parse_auth_error_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return false;
  const boost::json::object& object = parsed->as_object();
  // A string "error_code" decides alone: with an unlisted code the answer is false, even if
  // "error" is "invalid_grant" and the description would match. The older pair of fields below
  // counts only without such a code.
  if (const auto* error_code = object.if_contains("error_code"); error_code && error_code->is_string())
    return std::find(kDeadTokenCodes.begin(), kDeadTokenCodes.end(), std::string_view(error_code->as_string())) !=
           kDeadTokenCodes.end();
  const auto* error = object.if_contains("error");
  const auto* description = object.if_contains("error_description");
  return error && error->is_string() && error->as_string() == "invalid_grant" && description &&
         description->is_string() && is_invalid_refresh_token_message(description->as_string());
}

boost::asio::awaitable<Result<http::Response>> classify_auth_http_error(http::Client client,
                                                                        const records::PlatformConfig& config,
                                                                        std::string path, boost::json::value body) {
  auto built = auth_request_builder(config, path, body);
  // Wiped before the build result is examined, so that a failed build does not leave the secrets
  // behind either.
  wipe_texts(body);
  http::Request request = CO_TRY(std::move(built));
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return code(kNetworkUnavailable);
  http::Response response = std::move(*sent);
  const std::uint16_t status = response.status();
  if (status >= 200 && status <= 299) co_return std::move(response);
  if (status == 429) co_return code(kRateLimited);
  if (status >= 500 && status <= 599) co_return code(kAuthUnavailable);
  // On other paths these statuses say nothing about a stored refresh token, so they fall through
  // to the general failure.
  if (path == kRefreshPath && (status == 400 || status == 401 || status == 403)) {
    std::string error_body = co_await read_auth_error_body(response);
    co_return code(parse_auth_error_body(error_body) ? kAuthRequired : kAuthUnavailable);
  }
  co_return code(kAuthFailed);
}

boost::asio::awaitable<Result<std::string>> refresh_platform_session(desktop::App& app, PlatformStore& store,
                                                                     std::string space,
                                                                     records::PlatformConfig config,
                                                                     std::optional<SignedInSession>& session,
                                                                     bool report_rejection_as_event) {
  // A recorded sign-out wins over a session still in memory: without this, a token with time left
  // would be handed out although the sign-out has begun.
  if (store.sign_out_recorded.load()) {
    session.reset();
    co_return fail(std::string(kAuthRequired));
  }

  const SessionInstant now = session_now(store);
  std::erase_if(store.replaced_access_tokens,
                [now](const PlatformStore::ReplacedAccessToken& old) { return old.expires_at <= now; });
  if (session) {
    if (session->refresh_token_unsaved && now >= session->save_retry_at) {
      // Moved on before the attempt, so a failing save is tried again after 60 seconds at the
      // earliest and not on each request. Its failure is not returned, as the token in memory
      // still works.
      session->save_retry_at = now + kSaveRetryInterval;
      auto save = [space, token = session->refresh_token.text()]() -> Status {
        return os::credential_store_save(space, std::string(kRefreshTokenEntry), token);
      };
      auto saved = co_await run_locked_credential_task(app, store, std::move(save));
      if (saved) session->refresh_token_unsaved = false;
    }
    // The comparison is strict: with 61 seconds left the token is returned, with exactly 60 it is
    // refreshed.
    if (session->expires_at > now + kRefreshMargin) co_return session->access_token.text();
  }

  // The stored token, read before any session is held (at start-up), is known as a secret while
  // this refresh spends it, and on until it is spent (see unspent_refresh_token).
  diagnostics::HeldSecret stored_refresh_token;
  // Points into the session or the local secret above; both stay unchanged until the request body
  // has copied the text.
  const std::string* refresh_token = nullptr;
  if (session && session->refresh_token_unsaved) {
    refresh_token = &session->refresh_token.text();
  } else {
    auto read = [space]() { return os::credential_store_read(space, std::string(kRefreshTokenEntry)); };
    auto stored = co_await run_credential_task(app, std::move(read));
    std::optional<std::string> found = CO_TRY(std::move(stored));
    if (!found) co_return fail(std::string(kAuthRequired));
    stored_refresh_token = diagnostics::HeldSecret(std::move(*found));
    refresh_token = &stored_refresh_token.text();
    // A copy of its own, because the local secret ends with this coroutine, also when the network
    // fails and the token remains valid.
    store.unspent_refresh_token = diagnostics::HeldSecret(std::string(*refresh_token));
  }

  boost::json::value body = boost::json::object{{"refresh_token", *refresh_token}};
  std::string path(kRefreshPath);
  auto answer = co_await classify_auth_http_error(store.platform_client, config, std::move(path), std::move(body));
  // Other errors skip this block and are returned below with the session and stored entries
  // intact.
  if (!answer && answer.error() == kAuthRequired) {
    if (report_rejection_as_event)
      diagnostics::capture_operation_event(kAuthOperation, kRefreshTokenRejected);
    else
      diagnostics::capture_operation_failure(kAuthOperation, kRefreshTokenEndedMessage);
    session.reset();
    store.unspent_refresh_token = diagnostics::HeldSecret();
    auto drop = [space]() -> Status {
      // The refresh token goes last: if removing the owner entry fails, the token stays stored, so
      // a later refresh that is rejected again repeats both removals.
      TRY(os::credential_store_remove(space, std::string(kLocalHistoryOwnerEntry)));
      return os::credential_store_remove(space, std::string(kRefreshTokenEntry));
    };
    auto dropped = co_await run_locked_credential_task(app, store, std::move(drop));
    // A failed removal is returned in place of the authentication code; the session in memory is
    // gone in either case.
    CO_TRY(std::move(dropped));
    co_return fail(std::string(kAuthRequired));
  }
  http::Response response = CO_TRY(std::move(answer));

  auto text = co_await read_platform_body(response);
  if (!text) co_return fail(std::string(kInvalidAuthResponse));
  auto parsed = records::token_response_parse(*text);
  // The answer's text holds the new token pair, which the parsed answer now holds on its own.
  base::secure_wipe(*text);
  if (!parsed) co_return fail(std::string(kInvalidAuthResponse));
  // A failure here returns before the session in memory is touched, so the old one stays in place.
  auto persisted = co_await persist_platform_session(app, store, std::move(space), std::move(*parsed));
  SignedInSession fresh = CO_TRY(std::move(persisted));
  // Copied out now, since the new session is moved into the caller's slot before the return.
  std::string token = fresh.access_token.text();
  // The old session's tokens are forgotten as the new ones take their place, but for an access
  // token that has not expired yet: it still opens the account.
  if (session && session->expires_at > session_now(store))
    store.replaced_access_tokens.push_back({std::move(session->access_token), std::move(session->access_token_signature),
                                            session->expires_at});
  session = std::move(fresh);
  store.unspent_refresh_token = diagnostics::HeldSecret();
  co_return token;
}

}  // namespace tolvek::platform
