/*
 * Changes the account's e-mail address in two steps and tells the platform which language to use
 * for e-mail. The first step asks the authentication service for the new address; the second sends
 * the six-digit code, saves the new session if one comes back and returns the identity status read
 * afterwards. Both take the sign-in lock and then the session lock for writing, because a
 * confirmation can replace the session, while the language call only reads. The command handlers
 * at the end turn the results into answers for the page.
 */
#include "platform/email_change.hpp"

#include <boost/json/object.hpp>

#include <array>

#include "base/text.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "json/writer.hpp"
#include "platform/command_args.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credentials.hpp"
#include "platform/email_codes.hpp"
#include "platform/error_codes.hpp"
#include "platform/identities.hpp"
#include "platform/request.hpp"
#include "platform/session.hpp"
#include "platform/sign_in_checks.hpp"

namespace tolvek::platform {

// Works on the text and never on a number, so "012345" keeps its leading zero and passes. Nothing
// is trimmed here: " 123456" has seven characters and fails, which is why account_confirm_email
// trims first.
bool is_six_digit_code(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

boost::asio::awaitable<Result<records::IdentityStatus>> account_change_email(desktop::App& app,
                                                                             std::shared_ptr<PlatformStore> store,
                                                                             base::Uuid owner, std::string email) {
  const std::string address(base::trim_white_space(email));
  // Checked on the trimmed address and before any lock, so a typing error costs neither waiting
  // nor a request.
  if (!is_valid_email_address(address)) co_return fail(std::string(kInvalidEmail));
  auto sign_in_guard = co_await store->sign_in_lock.lock();
  auto session_guard = co_await store->session_lock.write();
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  boost::json::object body;
  body["email"] = address;
  auto changed = co_await identities_request(store->platform_client, config, context.access_token, "PUT", kUserPath,
                                             boost::json::value(std::move(body)));
  // Only the failure matters; the body of the answer is dropped. The status returned to the page
  // comes from the fresh read below, which is also given the owner.
  CO_TRY(std::move(changed));
  co_return co_await fetch_auth_user(store->platform_client, config, context.access_token, owner);
}

boost::asio::awaitable<Result<records::IdentityStatus>> account_confirm_email(desktop::App& app,
                                                                              std::shared_ptr<PlatformStore> store,
                                                                              base::Uuid owner, std::string email,
                                                                              std::string code) {
  const std::string address(base::trim_white_space(email));
  const std::string token(base::trim_white_space(code));
  // A malformed address and a malformed code give the same error, and neither is sent to the
  // service.
  if (!is_valid_email_address(address) || !is_six_digit_code(token)) co_return fail(std::string(kAuthFailed));
  auto sign_in_guard = co_await store->sign_in_lock.lock();
  auto session_guard = co_await store->session_lock.write();
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));

  // The pending address is read from the service at this moment, so the check below does not
  // depend on what the page believes. With a change from A to B pending, A and B pass and C is
  // refused; the comparison is exact, so letter case counts.
  auto before = co_await fetch_auth_user(store->platform_client, config, context.access_token, owner);
  records::IdentityStatus current = CO_TRY(std::move(before));
  // The change may be confirmed with the address it started from as well as with the new one.
  if (!current.pending_email || (address != *current.pending_email && address != current.email))
    co_return fail(std::string(kEmailChangeNotPending));

  boost::json::object body;
  body["email"] = address;
  body["token"] = token;
  // Names the kind of code: the deletion confirmation verifies its own with "email".
  body["type"] = "email_change";
  auto verified = co_await identities_request(store->platform_client, config, context.access_token, "POST",
                                              kVerifyPath, boost::json::value(std::move(body)));
  boost::json::value answer = CO_TRY(std::move(verified));
  const boost::json::object* object = answer.if_object();
  // A verified code need not bring a session. Without an access token in the answer, the stored
  // session stays in use and the function goes on to read the status.
  if (object && object->contains("access_token")) {
    auto read = records::token_response_from_value(answer);
    if (!read) co_return fail(std::string(kInvalidAuthResponse));
    records::TokenResponse tokens = std::move(*read);
    // Checked before saving, so that a session of another account cannot take the owner's place.
    CO_TRY(check_expected_account(owner, tokens.user.id));
    const std::string space = platform_credential_namespace(config.supabase_url, app.context().config.identifier);
    auto persisted = co_await persist_platform_session(app, *store, space, std::move(tokens));
    SignedInSession fresh = CO_TRY(std::move(persisted));
    // Released at the end of this block, before the session is loaded again below.
    auto session = co_await store->cached_session.lock();
    *session = std::move(fresh);
  }

  // The token in context may have been replaced by the one just saved, so it is loaded again for
  // the last read.
  auto loaded = co_await load_platform_session_context(app, config);
  std::string access_token = CO_TRY(std::move(loaded));
  auto after = co_await fetch_auth_user(store->platform_client, config, std::move(access_token), owner);
  records::IdentityStatus status = CO_TRY(std::move(after));
  // Sent last, after the new state has been read. If that read fails, the caller gets an error and
  // no event, even though the address may already have changed.
  app.emit("account-profile-changed", nullptr);
  co_return status;
}

boost::asio::awaitable<Result<boost::json::value>> account_update_email_locale(desktop::App& app,
                                                                               std::shared_ptr<PlatformStore> store,
                                                                               base::Uuid owner, std::string locale) {
  // An unsupported language is refused before the lock is taken or a session is needed.
  if (!is_email_language(locale)) co_return fail(std::string(kInvalidProfile));
  // A read lock is enough, since this function replaces no session, and it can be held alongside
  // other readers.
  auto shared = co_await store->session_lock.read();
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  PlatformRequest request;
  request.method = "POST";
  request.path = std::string(kEmailLocalePath);
  request.body = boost::json::object{{"locale", locale}};
  co_return co_await platform_request(context, std::move(request));
}

namespace {

// Writes the value out unchanged as JSON text; an error passes through as it is.
boost::asio::awaitable<Result<desktop::JsonText>> value_answer(boost::asio::awaitable<Result<boost::json::value>> body) {
  auto value = co_await std::move(body);
  boost::json::value answer = CO_TRY(std::move(value));
  co_return desktop::JsonText{json::serialize(answer)};
}

}  // namespace

// Each handler gets the store first and replies at once if there is none. The strings are moved
// into the coroutine, which owns them while the request runs after the handler has returned.
std::vector<desktop::CommandEntry> email_change_commands() {
  using desktop::CommandCall;
  return {
      desktop::declare<ChangeEmailArgs, records::IdentityStatus>(
          "account_change_email", desktop::RunKind::async,
          [](CommandCall& call, ChangeEmailArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, identity_status_answer(account_change_email(*call.app, std::move(*store), args.owner,
                                                                               std::move(args.email))));
          },
          {.errors = error_codes(kSessionErrors, kAuthRequestErrors, std::array{kInvalidEmail})}),
      desktop::declare<ConfirmEmailArgs, records::IdentityStatus>(
          "account_confirm_email", desktop::RunKind::async,
          [](CommandCall& call, ConfirmEmailArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, identity_status_answer(account_confirm_email(*call.app, std::move(*store), args.owner,
                                                                                std::move(args.email),
                                                                                std::move(args.code))));
          },
          {.errors = error_codes(kSessionErrors, kAuthRequestErrors, std::array{kEmailChangeNotPending})}),
      // The platform's answer is handed on as it came; the page reads nothing from it.
      desktop::declare<EmailLocaleArgs, boost::json::value>(
          "account_update_email_locale", desktop::RunKind::async,
          [](CommandCall& call, EmailLocaleArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, value_answer(account_update_email_locale(*call.app, std::move(*store), args.owner,
                                                                            std::move(args.locale))));
          },
          {.errors = error_codes(std::array{kInvalidProfile}, kSessionErrors, kAuthRequestErrors, kPlatformRequestErrors)}),
  };
}

}  // namespace tolvek::platform
