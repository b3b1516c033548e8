/*
 * Carries a browser sign-in from the command that starts it to a stored session. account_sign_in
 * binds the callback server, gets the provider's page from the auth service, stores a login
 * attempt with the PKCE verifier, opens the browser and leaves complete_browser_sign_in running as
 * the store's login task. That task waits for the callback, consumes the attempt, trades code and
 * verifier for tokens and sends the browser to a result page. Start, status, cancel and completion
 * take turns through sign_in_lock; the completion takes it only once a callback has arrived, so
 * the others can run during the wait.
 */
#include "platform/browser_sign_in.hpp"

#include <boost/json/object.hpp>

#include <array>

#include "base/installed_slot.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "desktop/plugins/opener.hpp"
#include "diagnostics/log.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/command_args.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "platform/sign_in_checks.hpp"
#include "platform/token_refresh.hpp"
#include "records/account_records.hpp"
#include "records/platform_auth.hpp"
#include "runtime/main_thread.hpp"

namespace tolvek::platform {
namespace {

base::InstalledSlot<BrowserOpener>& opener_slot() {
  static base::InstalledSlot<BrowserOpener> opener;
  return opener;
}

// Accepts tab and the bytes 32 to 126, and an empty text as well. Anything else, such as a line
// break or a byte of a UTF-8 sequence, makes the Location header unusable for account_sign_in.
bool visible_header_text(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// By the time one of these exists, its entry is already gone from the credential store, so what it
// holds is the last copy of the attempt read from there.
struct ConsumedAttempt {
  records::LoginAttempt attempt;
  std::string code;
};

// Reads and removes the attempt, then lets the callback's own error win.
Result<ConsumedAttempt> load_login_attempt(const std::string& space, const Result<std::string>& callback) {
  auto read = os::credential_store_read(space, std::string(kLoginAttemptEntry));
  std::optional<std::string> stored = TRY(std::move(read));
  if (!stored) return fail(std::string(kLoginAttemptMissing));
  // Removal comes before parsing and before the callback's result is looked at, so an attempt
  // serves one callback at most, even a malformed or refused one. If the removal fails, the
  // sign-in stops here.
  TRY(os::credential_store_remove(space, std::string(kLoginAttemptEntry)));
  auto parsed = records::login_attempt_parse(*stored);
  if (!parsed) return fail(std::string(kInvalidLoginAttempt));
  std::string address = TRY(callback);
  return ConsumedAttempt{std::move(*parsed), std::move(address)};
}

// Locks are taken in the order sign_in_lock, session_lock, cached_session and held to the end, so
// the exchange, the stored session and the cached one change as a single step for others that take
// them.
boost::asio::awaitable<Result<records::AccountUser>> finish_sign_in(desktop::App& app,
                                                                    const boost::urls::url& callback_url) {
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  // Kept as a Result instead of returned at once: load_login_attempt must still remove the stored
  // attempt when the callback carries an error.
  const Result<std::string> callback = parse_auth_callback(callback_url, config.auth_redirect_uri);
  auto store = app.managed<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  auto switch_guard = co_await store->sign_in_lock.lock();
  auto request_guard = co_await store->session_lock.write();
  const std::string space = credential_space_of(app, config);

  // Captures copies, so the work handed to the credential task does not refer to this coroutine's
  // locals.
  auto load = [space, callback] { return load_login_attempt(space, callback); };
  auto loaded = co_await run_credential_task(app, std::move(load));
  ConsumedAttempt consumed = CO_TRY(std::move(loaded));
  auto clock = unix_time_now();
  const std::uint64_t now = CO_TRY(std::move(clock));
  // The expiry second itself is already too late: with expires_at 1000, 999 passes and 1000 fails.
  // An attempt begun under another configured return address ends with the same error.
  if (now >= consumed.attempt.expires_at || consumed.attempt.redirect != config.auth_redirect_uri.buffer())
    co_return fail(std::string(kLoginAttemptExpired));
  // An attempt with an owner belongs to an account that is already signed in, so the current
  // token's subject must match before the code is spent. Attempts made by account_sign_in have no
  // owner and skip this.
  if (consumed.attempt.owner) {
    auto token_loaded = co_await load_platform_session_context(app, config);
    std::string token = CO_TRY(std::move(token_loaded));
    auto subject = jwt_claim(token, "sub");
    if (!subject) co_return fail(std::string(kAuthRequired));
    auto same = check_expected_account(consumed.attempt.owner, *subject);
    CO_TRY(std::move(same));
  }

  auto session = co_await store->cached_session.lock();
  boost::json::object body;
  // The service can match the verifier against the challenge sent at the start, which ties the
  // code to the application that asked for it.
  body["auth_code"] = consumed.code;
  body["code_verifier"] = consumed.attempt.verifier;
  auto answer = co_await classify_auth_http_error(store->platform_client, config, std::string(kPkceTokenPath),
                                                  boost::json::value(std::move(body)));
  http::Response response = CO_TRY(std::move(answer));
  auto text = co_await read_platform_body(response);
  if (!text) co_return fail(std::string(kInvalidAuthResponse));
  auto parsed = records::token_response_parse(*text);
  if (!parsed) co_return fail(std::string(kInvalidAuthResponse));
  records::TokenResponse tokens = std::move(*parsed);
  // The user named in the answer is known only now. Checking before persist_platform_session keeps
  // another account's session from replacing the owner's.
  if (consumed.attempt.owner) {
    auto same = check_expected_account(consumed.attempt.owner, tokens.user.id);
    CO_TRY(std::move(same));
  }
  // Copied because tokens is moved away in the next step, while the user is still needed for the
  // event and the result.
  records::AccountUser user = tokens.user;
  auto persisted = co_await persist_platform_session(app, *store, space, std::move(tokens));
  SignedInSession fresh = CO_TRY(std::move(persisted));
  // Written only once the session is stored, so that it never names a session that failed.
  if (!consumed.attempt.owner && consumed.attempt.provider) {
    auto provider = *consumed.attempt.provider;
    auto save = [&app, access_token = fresh.access_token.text(), provider] { return save_login_provider(app, access_token, provider); };
    auto saved = co_await run_credential_task(app, std::move(save));
    // A failure here is only logged: the session is already stored, and the sign-in counts as
    // successful without the indicator.
    if (!saved) TOLVEK_LOG_DIAGNOSTIC("Could not save the sign-in provider indicator");
  }
  *session = std::move(fresh);
  discard_platform_start_task(app);
  // Sent when the session is both stored and cached. Every failure above returns earlier, so no
  // event goes out for a sign-in that did not complete.
  app.emit("account-changed", records::account_user_response(user));
  co_return user;
}

boost::asio::awaitable<void> raise_main_window(desktop::App& app) {
  auto window = app.window("main");
  if (!window) co_return;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice, and this one
  // holds the window, which then lost a reference that the window registry still counted on.
  auto raise = [window] {
    window->show();
    window->set_focus();
  };
  // The login task runs on a worker, so the window calls are handed to the main thread and awaited
  // there.
  auto raised = runtime::run_on_main(std::move(raise));
  co_await std::move(raised);
}

}  // namespace

Status open_in_browser(const std::string& url) {
  if (const BrowserOpener opener = opener_slot().get()) return opener(url);
  const std::string_view scheme = std::string_view(url).substr(0, url.find(':'));
  // Asked first so that a system without a browser gets its own error, which account_sign_in
  // passes on unchanged.
  if (!desktop::has_default_handler_for_scheme(scheme)) return fail(std::string(kNoDefaultBrowser));
  return desktop::launch_default_for_uri(url);
}

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
void set_browser_opener_for_testing(BrowserOpener opener) { opener_slot().install(std::move(opener)); }
#endif

// Returns once the stored task has ended, so a sign-in that follows can bind its port again. It
// must not be called from the login task, which would then wait for itself.
boost::asio::awaitable<void> cancel_login_task(PlatformStore& store) {
  // Held while the task ends, so that no new one is put in meanwhile.
  auto held = co_await store.login_task.lock();
  // Moving out of an optional leaves it engaged with a moved-from task, hence the reset that
  // follows.
  std::optional<runtime::Task<void>> task = std::move(*held);
  held->reset();
  if (!task) co_return;
  // A join alone might not return: callers hold sign_in_lock, and a completion that already has
  // its callback is waiting for that very lock.
  task->cancel();
  (void)co_await task->join();
}

// The server moves into the spawned coroutine, which outlives this call. The app is passed by
// reference and has to outlive the task.
boost::asio::awaitable<void> start_login_task(desktop::App& app, PlatformStore& store, BrowserCallbackServer server) {
  auto task = app.workers().spawn_owned(complete_browser_sign_in(app, std::move(server)));
  auto held = co_await store.login_task.lock();
  // account_sign_in empties the slot before it gets here and still holds sign_in_lock, so a task
  // found at this point would be unexpected; it is let go rather than waited for.
  if (*held) (*held)->detach();
  *held = std::move(task);
}

// Gives the expiry time of a sign-in that is really under way, or an empty optional. A stored
// entry is not enough, since it can outlast the task that would complete it; such a leftover is
// removed here. Both callers hold sign_in_lock, which keeps a new attempt from being stored
// between the check and the removal.
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> login_attempt_pending(desktop::App& app,
                                                                                   PlatformStore& store,
                                                                                   const std::string& space) {
  auto read = co_await read_credential_task(app, space, std::string(kLoginAttemptEntry));
  std::optional<std::string> stored = CO_TRY(std::move(read));
  if (!stored) co_return std::optional<std::uint64_t>{};
  bool running = false;
  {
    // The inner scope releases this lock before cancel_login_task asks for it again; held any
    // longer, it would block this coroutine on itself.
    auto held = co_await store.login_task.lock();
    running = *held && !(*held)->finished();
  }
  auto clock = unix_time_now();
  const std::uint64_t now = CO_TRY(std::move(clock));
  auto attempt = records::login_attempt_parse(*stored);
  // With expires_at 1000 and a running task, the answer at 999 is 1000. At 1000, or with the task
  // finished or the entry unreadable, the entry is removed and the task cancelled.
  if (attempt && running && now < attempt->expires_at) co_return std::optional<std::uint64_t>(attempt->expires_at);
  auto removed = co_await remove_credential_task(app, space, std::string(kLoginAttemptEntry));
  CO_TRY(std::move(removed));
  co_await cancel_login_task(store);
  co_return std::optional<std::uint64_t>{};
}

namespace {

// Closes the listener however the completion ends (callback, time limit, failure or cancel), so that
// its port is free again at once for the next sign-in and later connections are refused.
struct ListenerCloser {
  explicit ListenerCloser(std::shared_ptr<Acceptor> l) : listener(std::move(l)) {}
  ListenerCloser(const ListenerCloser&) = delete;
  ListenerCloser& operator=(const ListenerCloser&) = delete;
  ~ListenerCloser() {
    boost::system::error_code ignored;
    if (listener) listener->close(ignored);
  }
  std::shared_ptr<Acceptor> listener;
};

}  // namespace

boost::asio::awaitable<void> complete_browser_sign_in(desktop::App& app, BrowserCallbackServer server) {
  // Declared first and therefore destroyed last, on early returns and exceptions too. It copies
  // the pointer, as the wait below still uses server.listener.
  const ListenerCloser closer{server.listener};
  CallbackWait waited = co_await wait_for_browser_callback(server, kBrowserWait);
  // A time limit or a failed accept ends the task without a report. The stored attempt stays
  // behind until the next start or status call finds no running task and removes it.
  if (waited.end != CallbackWaitEnd::callback || !waited.callback) co_return;
  BrowserCallback callback = std::move(*waited.callback);
  // The browser's connection is kept waiting during the exchange, because the outcome decides
  // which result page it is sent to.
  auto outcome = co_await finish_sign_in(app, callback.callback_url);
  (void)co_await browser_callback_response(*callback.stream,
                                           result_page(server.site_domain, outcome ? kSignedInPath : kSignInFailedPath));
  if (!outcome) map_login_error(app, outcome.error());
  co_await raise_main_window(app);
  boost::system::error_code ignored;
  callback.stream->close(ignored);
}

// The order of the steps matters: the redirect address needs a bound port, the attempt must be
// stored before the browser opens, and the login task starts last. On an early return the listener
// goes away with the local server object, which frees its port.
boost::asio::awaitable<Status> account_sign_in(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                               std::string provider) {
  if (!is_sign_in_provider(provider)) co_return fail(std::string(kInvalidAuthProvider));
  auto guard = co_await store->sign_in_lock.lock();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = credential_space_of(app, config);
  auto pending = co_await login_attempt_pending(app, *store, space);
  if (CO_TRY(std::move(pending))) co_return fail(std::string(kLoginAlreadyPending));
  // login_attempt_pending returns early when no entry is stored and leaves the login task alone,
  // so one that is still running is ended here.
  co_await cancel_login_task(*store);

  auto bound = run_browser_callback_server(app.workers().executor(), config, app.context().config.site_domain);
  BrowserCallbackServer server = CO_TRY(std::move(bound));
  auto made = generate_pkce_pair();
  PkcePair pkce = CO_TRY(std::move(made));
  auto endpoint = auth_endpoint_url(config, kAuthorizePath);
  boost::urls::url authorize = CO_TRY(std::move(endpoint));
  // Drops any query the endpoint came with, so the request carries exactly the four parameters
  // appended below.
  authorize.remove_query();
  auto params = authorize.params();
  params.append({"provider", provider});
  params.append({"redirect_to", server.redirect_uri.buffer()});
  // Only the challenge leaves now. The verifier stays in the stored attempt until finish_sign_in
  // sends it along with the code.
  params.append({"code_challenge", pkce.challenge});
  params.append({"code_challenge_method", kPkceMethod});

  http::Request request;
  request.method = "GET";
  request.url = std::string(authorize.buffer());
  request.headers.emplace_back("apikey", config.publishable_key);
  request.timeout = kAuthRequestTimeout;
  auto sent = co_await store->platform_client.send(std::move(request));
  if (!sent) co_return fail(std::string(kNetworkUnavailable));
  const std::uint16_t status = sent->status();
  // The wanted answer is a redirect whose Location is the provider's page, so even a 200 counts as
  // a failure here.
  if (status < 300 || status > 399) co_return fail(std::string(auth_status_error_code(status)));
  auto location = sent->head().header("Location");
  sent->abort();
  if (!location || !visible_header_text(*location)) co_return fail(std::string(kInvalidAuthResponse));
  auto verified = verify_sign_in_page(*store, config, *location, provider);
  boost::urls::url page = CO_TRY(std::move(verified));

  auto clock = unix_time_now();
  const std::uint64_t now = CO_TRY(std::move(clock));
  // The address stored is the configured return address, not the loopback one, because
  // finish_sign_in compares it with the configuration. The empty owner marks a plain sign-in
  // without an account check.
  records::LoginAttempt attempt{provider, std::nullopt, pkce.verifier, std::string(config.auth_redirect_uri.buffer()),
                                now + records::kLoginAttemptSeconds};
  auto saved = co_await save_credential_task(app, space, std::string(kLoginAttemptEntry),
                                             records::login_attempt_to_json(attempt));
  CO_TRY(std::move(saved));

  const std::string page_text(page.buffer());
  auto open = [page_text] { return open_in_browser(page_text); };
  auto opened = co_await run_credential_task(app, std::move(open));
  if (!opened) {
    // Without a browser the attempt cannot be completed, so its entry is taken back. If that fails
    // as well, the removal's error is the one returned.
    auto removed = co_await remove_credential_task(app, space, std::string(kLoginAttemptEntry));
    CO_TRY(std::move(removed));
    co_return fail(std::string(opened.error() == kNoDefaultBrowser ? kNoDefaultBrowser : kBrowserUnavailable));
  }
  // The listener has been accepting connections into its queue since it was bound, so a browser
  // that returns before this task runs is not lost.
  co_await start_login_task(app, *store, std::move(server));
  co_return Status{};
}

// More than a query: through login_attempt_pending it also clears an expired or abandoned attempt.
// It waits while a sign-in is being started, since that holds the same lock.
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> account_login_status(desktop::App& app,
                                                                                  std::shared_ptr<PlatformStore> store) {
  auto guard = co_await store->sign_in_lock.lock();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  co_return co_await login_attempt_pending(app, *store, credential_space_of(app, config));
}

boost::asio::awaitable<Status> account_cancel_login(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto guard = co_await store->sign_in_lock.lock();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  // The entry goes first; if its removal fails, the error is returned and the login task keeps
  // running. A completion that already holds sign_in_lock finishes before this point is reached.
  auto removed = co_await remove_credential_task(app, credential_space_of(app, config), std::string(kLoginAttemptEntry));
  CO_TRY(std::move(removed));
  co_await cancel_login_task(*store);
  co_return Status{};
}

namespace {
// Writes the JSON by hand, as the answer is a bare number or null: an expiry of 1700 becomes
// "1700", no pending sign-in becomes "null".
boost::asio::awaitable<Result<desktop::JsonText>> status_answer(
    boost::asio::awaitable<Result<std::optional<std::uint64_t>>> body) {
  auto pending = co_await std::move(body);
  std::optional<std::uint64_t> expires_at = CO_TRY(std::move(pending));
  co_return desktop::JsonText{expires_at ? std::to_string(*expires_at) : std::string("null")};
}
}  // namespace

// The handlers do not wait for the work: a missing store is answered at once, and otherwise the
// reply comes from the task. The store pointer is moved into the coroutine, which keeps the store
// alive while the command runs.
std::vector<desktop::CommandEntry> sign_in_commands() {
  using desktop::CommandCall;
  using desktop::NoAnswer;
  using desktop::NoArgs;
  return {
      desktop::declare<SignInArgs, NoAnswer>(
          "account_sign_in", desktop::RunKind::async,
          [](CommandCall& call, SignInArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, account_sign_in(*call.app, std::move(*store), std::move(args.provider)));
          },
          {.errors = error_codes(kBrowserStartErrors, kAuthRequestErrors, std::array{kNoDefaultBrowser})}),
      desktop::declare<NoArgs, NoAnswer>(
          "account_cancel_login", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, account_cancel_login(*call.app, std::move(*store)));
          },
          {.errors = {kPlatformNotConfigured}}),
      desktop::declare<NoArgs, std::optional<std::uint64_t>>(
          "account_login_status", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, status_answer(account_login_status(*call.app, std::move(*store))));
          },
          {.errors = {kPlatformNotConfigured, kInvalidSystemTime}}),
  };
}

}  // namespace tolvek::platform
