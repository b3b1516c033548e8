/*
 * Checks e-mail sign-in requests, posts them to the authentication service and turns a verified
 * code into the stored session. Both command handlers take the store from the call, fail the reply
 * when there is none, and otherwise pass a coroutine to answer_from_task. Sending a code takes no
 * lock here, because it changes no session. Verifying one holds the sign-in lock, the session
 * write lock and the cached session from before the request until it returns, so the credential
 * store and the cache are replaced under the same locks.
 */
#include "platform/email_codes.hpp"

#include <array>
#include <boost/json/object.hpp>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "platform/command_args.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "platform/sign_in_checks.hpp"
#include "platform/token_refresh.hpp"

namespace tolvek::platform {
namespace {

// Keep the size equal to the number of entries: a larger size would pad the array with empty
// views, and is_email_language("") would then answer true.
constexpr std::array<std::string_view, 10> kEmailLanguages{"en", "de", "es", "fr", "it",
                                                           "ja", "ko", "nl", "pt", "zh"};

// Tests whole code points instead of bytes, so multi-byte characters are judged as one.
// next_scalar_lossy moves `pos` on, which is why the loop has no increment of its own.
bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (base::is_white_space(base::next_scalar_lossy(text, pos))) return true;
  return false;
}

}  // namespace

// Exact comparison: "en" matches, while "EN", "en-GB" and the empty string do not.
bool is_email_language(std::string_view code) {
  for (auto language : kEmailLanguages)
    if (language == code) return true;
  return false;
}

boost::asio::awaitable<Status> account_send_otp(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                std::string email, std::optional<std::string> locale) {
  // Only an absent locale becomes "en"; one that is present but empty stays empty and is refused
  // by the next check.
  const std::string language = locale.value_or("en");
  if (!is_email_language(language)) co_return fail(std::string(kInvalidProfile));
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  // A view into `email`, which the coroutine owns by value, so it stays valid for the whole call.
  const std::string_view address = base::trim_white_space(email);
  if (address.empty() || address.size() > 320 || has_white_space(address)) co_return fail(std::string(kInvalidEmail));
  boost::json::object body;
  body["email"] = address;
  body["create_user"] = true;
  body["data"] = boost::json::object{{"email_locale", language}};
  auto sent = co_await classify_auth_http_error(store->platform_client, config, std::string(kOtpPath),
                                                boost::json::value(std::move(body)));
  // Only failure matters here; a successful response is dropped unread.
  CO_TRY(std::move(sent));
  co_return Status{};
}

boost::asio::awaitable<Result<records::AccountUser>> account_verify_otp(desktop::App& app,
                                                                        std::shared_ptr<PlatformStore> store,
                                                                        std::string email, std::string code) {
  // account_link_identity takes these two locks in the same order; reversing it in one place could
  // deadlock the two.
  auto sign_in_guard = co_await store->sign_in_lock.lock();
  auto session_guard = co_await store->session_lock.write();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  auto session = co_await store->cached_session.lock();
  boost::json::object body;
  body["email"] = base::trim_white_space(email);
  // The code is trimmed but not checked for length or digits, so a mistyped one costs a request
  // and comes back as the service's error.
  body["token"] = base::trim_white_space(code);
  body["type"] = "email";
  auto sent = co_await classify_auth_http_error(store->platform_client, config, std::string(kVerifyPath),
                                                boost::json::value(std::move(body)));
  http::Response response = CO_TRY(std::move(sent));
  auto text = co_await read_platform_body(response);
  if (!text) co_return fail(std::string(kInvalidAuthResponse));
  auto parsed = records::token_response_parse(*text);
  if (!parsed) co_return fail(std::string(kInvalidAuthResponse));
  // Copied now because the parsed response is moved into persist_platform_session below, while the
  // event and the answer still need the user.
  records::AccountUser user = parsed->user;
  const std::string space = platform_credential_namespace(config.supabase_url, app.context().config.identifier);
  // Storing comes before caching: if it fails, CO_TRY leaves here and `*session` keeps its
  // previous value.
  auto persisted = co_await persist_platform_session(app, *store, space, std::move(*parsed));
  SignedInSession fresh = CO_TRY(std::move(persisted));
  *session = std::move(fresh);
  auto removed = co_await remove_credential_task(app, space, std::string(kLoginAttemptEntry));
  CO_TRY(std::move(removed));
  discard_platform_start_task(app);
  app.emit("account-changed", records::account_user_response(user));
  co_return user;
}

namespace {
// The awaitable passed in does not start until it is awaited here; its error passes through
// unchanged and only a user is turned into JSON text.
boost::asio::awaitable<Result<desktop::JsonText>> verify_answer(boost::asio::awaitable<Result<records::AccountUser>> body) {
  auto user = co_await std::move(body);
  records::AccountUser signed_in = CO_TRY(std::move(user));
  co_return desktop::JsonText{records::account_user_to_json_text(signed_in)};
}
}  // namespace

std::vector<desktop::CommandEntry> email_code_commands() {
  using desktop::CommandCall;
  return {
      desktop::declare<SendOtpArgs, desktop::NoAnswer>(
          "account_send_otp", desktop::RunKind::async,
          [](CommandCall& call, SendOtpArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, account_send_otp(*call.app, std::move(*store), std::move(args.email),
                                                    std::move(args.locale)));
          },
          {.errors = error_codes(kAuthRequestErrors, std::array{kInvalidEmail, kInvalidProfile})}),
      desktop::declare<VerifyOtpArgs, records::AccountUser>(
          "account_verify_otp", desktop::RunKind::async,
          [](CommandCall& call, VerifyOtpArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, verify_answer(account_verify_otp(*call.app, std::move(*store), std::move(args.email),
                                                                      std::move(args.code))));
          },
          {.errors = error_codes(kAuthRequestErrors)}),
  };
}

}  // namespace tolvek::platform
