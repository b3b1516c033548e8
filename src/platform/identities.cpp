/*
 * Sends bearer requests to the authentication service for one account and builds two commands on
 * them: reading the linked identities and linking another through the browser. Both take the
 * session lock first, then ask for a context for the given owner, and use the access token from
 * that context. Reading shares the lock, while linking takes the sign-in lock and then the session
 * lock exclusively. Linking saves a login attempt before the browser opens and then hands the
 * callback server to the login task.
 */
#include "platform/identities.hpp"

#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "json/writer.hpp"
#include "platform/browser_sign_in.hpp"
#include "platform/command_args.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "platform/sign_in_checks.hpp"
#include "records/account_records.hpp"

namespace tolvek::platform {

// `config` and `url` are references, so the caller has to keep both alive until the awaited
// request ends; the strings and the body are owned by the coroutine.
boost::asio::awaitable<Result<boost::json::value>> identities_request(http::Client client,
                                                                      const records::PlatformConfig& config,
                                                                      std::string access_token, std::string method,
                                                                      const boost::urls::url& url,
                                                                      boost::json::value body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::string(url.buffer());
  request.headers.emplace_back("apikey", config.publishable_key);
  request.timeout = kAuthRequestTimeout;
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  // Null alone means "no body": an empty object would still be sent as "{}" with its content type.
  if (!body.is_null()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json::serialize(body);
  }
  auto sent = co_await client.send(std::move(request));
  // Whatever went wrong in the transport, the caller sees this one code.
  if (!sent) co_return fail(std::string(kNetworkUnavailable));
  const std::uint16_t status = sent->status();
  // 200 to 299 pass; a 302 or a 401 seen here is a failure. The response is aborted because its
  // body is not going to be read, and the error code comes from the status alone.
  if (status < 200 || status > 299) {
    sent->abort();
    co_return fail(std::string(auth_status_error_code(status)));
  }
  co_return co_await decode_platform_response(std::move(*sent));
}

boost::asio::awaitable<Result<boost::json::value>> identities_request(http::Client client,
                                                                      const records::PlatformConfig& config,
                                                                      std::string access_token, std::string method,
                                                                      std::string_view path,
                                                                      boost::json::value body) {
  auto resolved = auth_endpoint_url(config, path);
  boost::urls::url url = CO_TRY(std::move(resolved));
  // `url` lives in this frame and the other overload holds it by reference, so that request has to
  // finish before this coroutine does.
  co_return co_await identities_request(std::move(client), config, std::move(access_token), std::move(method), url,
                                        std::move(body));
}

boost::asio::awaitable<Result<records::IdentityStatus>> fetch_auth_user(http::Client client,
                                                                        const records::PlatformConfig& config,
                                                                        std::string access_token,
                                                                        const base::Uuid& owner) {
  auto answer = co_await identities_request(std::move(client), config, std::move(access_token), "GET", kUserPath,
                                            nullptr);
  boost::json::value value = CO_TRY(std::move(answer));
  auto user = records::auth_user_from_value(value);
  if (!user) co_return fail(std::string(kInvalidAuthResponse));
  // The service decides whose token this is. Comparing its id with `owner` keeps a caller acting
  // for one account from being given the identities of another.
  if (user->id != owner) co_return fail(std::string(kAccountChanged));
  co_return records::identity_status(*user);
}

boost::asio::awaitable<Result<records::IdentityStatus>> account_identity_status(desktop::App& app,
                                                                                std::shared_ptr<PlatformStore> store,
                                                                                base::Uuid owner) {
  // Held until the answer has arrived, so account_verify_otp and account_link_identity, which take
  // the write side, cannot replace the session in the middle of the request.
  auto shared = co_await store->session_lock.read();
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  co_return co_await fetch_auth_user(store->platform_client, config, context.access_token, owner);
}

boost::asio::awaitable<Status> account_link_identity(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                     base::Uuid owner, std::string provider) {
  // Checked before any lock is taken, so an unknown provider is refused without waiting for a
  // running sign-in.
  if (!is_sign_in_provider(provider)) co_return fail(std::string(kInvalidAuthProvider));
  auto sign_in_guard = co_await store->sign_in_lock.lock();
  auto session_guard = co_await store->session_lock.write();
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = credential_space_of(app, config);

  // A pending attempt ends the command before anything is disturbed. The cancellation has to stay
  // below this check, or asking for a second link would stop the task of the attempt still in
  // progress.
  auto pending = co_await login_attempt_pending(app, *store, space);
  if (CO_TRY(std::move(pending))) co_return fail(std::string(kLoginAlreadyPending));
  co_await cancel_login_task(*store);

  // From here on the listener closes with `server` on every failure.
  auto bound = run_browser_callback_server(app.workers().executor(), config, app.context().config.site_domain);
  BrowserCallbackServer server = CO_TRY(std::move(bound));
  // The two halves part ways: the challenge goes into the authorize request, while the verifier is
  // kept in the saved login attempt and is not sent here.
  auto made = generate_pkce_pair();
  PkcePair pkce = CO_TRY(std::move(made));
  auto endpoint = auth_endpoint_url(config, kIdentityAuthorizePath);
  boost::urls::url authorize = CO_TRY(std::move(endpoint));
  authorize.remove_query();
  // `params` refers to `authorize` itself, so each append changes the URL that is requested below.
  auto params = authorize.params();
  params.append({"provider", provider});
  params.append({"redirect_to", server.redirect_uri.buffer()});
  params.append({"code_challenge", pkce.challenge});
  params.append({"code_challenge_method", kPkceMethod});
  // Asks for the provider's address as JSON instead of a redirect. The request needs the bearer
  // header, which a browser opening the authorize URL would not send, so the client makes it and
  // the browser gets only the resulting page.
  params.append({"skip_http_redirect", "true"});

  auto answered = co_await identities_request(store->platform_client, config, context.access_token, "GET", authorize,
                                              nullptr);
  boost::json::value answer = CO_TRY(std::move(answered));
  // An answer that is no object, has no "url" or has one that is not a string ends in the same
  // error, without a null pointer being followed.
  const boost::json::object* object = answer.if_object();
  const boost::json::value* url = object ? object->if_contains("url") : nullptr;
  if (!url || !url->is_string()) co_return fail(std::string(kInvalidAuthResponse));
  // The address comes from a response and is about to be given to the system's browser, so it has
  // to pass this check against the configuration and the provider first; the reason for a refusal
  // is not passed on.
  auto verified = verify_sign_in_page(*store, config, std::string_view(url->as_string()), provider);
  if (!verified) co_return fail(std::string(kInvalidAuthResponse));
  const std::string page(verified->buffer());

  auto clock = unix_time_now();
  const std::uint64_t now = CO_TRY(std::move(clock));
  // The last field is a point in time, not a duration: the current time plus kLoginAttemptSeconds,
  // so it can be compared with the clock whenever the attempt is read back.
  records::LoginAttempt attempt{std::nullopt, owner, pkce.verifier, std::string(config.auth_redirect_uri.buffer()),
                                now + records::kLoginAttemptSeconds};
  // Saved before the browser opens, since the callback may come quickly and the verifier has to be
  // on record by then. If saving fails, no page is opened.
  auto saved = co_await save_credential_task(app, space, std::string(kLoginAttemptEntry),
                                             records::login_attempt_to_json(attempt));
  CO_TRY(std::move(saved));

  // Captures its own copy of the address, as it runs as a separate task.
  auto open = [page] { return open_in_browser(page); };
  auto opened = co_await run_credential_task(app, std::move(open));
  // Without a browser no callback will come, and an attempt left behind could make the next try
  // fail with kLoginAlreadyPending. If the removal fails too, its error is answered instead of
  // kBrowserUnavailable.
  if (!opened) {
    auto removed = co_await remove_credential_task(app, space, std::string(kLoginAttemptEntry));
    CO_TRY(std::move(removed));
    co_return fail(std::string(kBrowserUnavailable));
  }
  // Moving the server out ends its tie to this coroutine: the listener now belongs to the login
  // task and stays open after the command has answered.
  co_await start_login_task(app, *store, std::move(server));
  co_return Status{};
}

// Awaiting `body` is what starts it, so the locks it takes are requested inside this task and not
// in the command handler.
boost::asio::awaitable<Result<desktop::JsonText>> identity_status_answer(
    boost::asio::awaitable<Result<records::IdentityStatus>> body) {
  auto status = co_await std::move(body);
  records::IdentityStatus identities = CO_TRY(std::move(status));
  co_return desktop::JsonText{records::auth_user_summary_to_json(identities)};
}

// Each entry lists the errors its coroutine can answer with; linking adds the browser start errors
// to those of the session and the request, so a new failure path needs its code in the matching
// list.
std::vector<desktop::CommandEntry> identity_commands() {
  using desktop::CommandCall;
  return {
      desktop::declare<OwnerArgs, records::IdentityStatus>(
          "account_identity_status", desktop::RunKind::async,
          [](CommandCall& call, OwnerArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, identity_status_answer(account_identity_status(*call.app, std::move(*store), args.owner)));
          },
          {.errors = error_codes(kSessionErrors, kAuthRequestErrors)}),
      desktop::declare<LinkIdentityArgs, desktop::NoAnswer>(
          "account_link_identity", desktop::RunKind::async,
          [](CommandCall& call, LinkIdentityArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, account_link_identity(*call.app, std::move(*store), args.owner,
                                                         std::move(args.provider)));
          },
          {.errors = error_codes(kBrowserStartErrors, kSessionErrors, kAuthRequestErrors)}),
  };
}

}  // namespace tolvek::platform
