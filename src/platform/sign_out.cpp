/*
 * Ends a session in an order that survives being cut short. Running work is stopped first, the
 * session is revoked while its token can still be had, and then memory, credential store and files
 * are emptied. A marker is written before the credentials are removed and taken away only after
 * that succeeds; the start-up retry works from a marker that stayed behind. Both paths hold
 * sign_in_lock from start to end, so they cannot overlap. Failures of stopping or revoking are
 * reported but do not keep the local removal from running.
 */
#include "platform/sign_out.hpp"

#include <boost/json/object.hpp>

#include <filesystem>

#include "base/installed_slot.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/telemetry.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/account_profile.hpp"
#include "platform/browser_sign_in.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/sign_in_checks.hpp"
#include "platform/sign_out_marker.hpp"
#include "platform/token_refresh.hpp"
#include "runtime/select.hpp"

namespace tolvek::platform {
namespace {

// Each limit covers a step that may hang. When one runs out, sign-out goes on without that step's
// result.
constexpr std::chrono::seconds kSessionLockWait{5};
constexpr std::chrono::seconds kTokenWait{5};
constexpr std::chrono::seconds kRevokeTimeout{5};
// scope=local asks the service to end this session only, not the account's sessions on other
// devices.
constexpr std::string_view kLogoutPath = "auth/v1/logout?scope=local";

// The slot is built on first use, so hooks can be installed regardless of the order in which
// static objects are initialised.
base::InstalledSlot<SignOutHooks>& hooks_slot() {
  static base::InstalledSlot<SignOutHooks> hooks;
  return hooks;
}

SignOutHooks current_hooks() { return hooks_slot().get(); }

boost::asio::awaitable<void> run_step(desktop::App& app,
                                      const std::function<boost::asio::awaitable<Status>(desktop::App&)>& hook,
                                      std::string_view step) {
  // The step answers nothing to its caller: a failed hook is reported and the next step still
  // runs.
  if (!hook) co_return;
  auto stopped = co_await hook(app);
  if (!stopped) report_sign_out_step_failure(step);
}

// Revokes the session; reports an unconfirmed revocation with its status (null without a response).
boost::asio::awaitable<void> revoke_session(PlatformStore& store, const records::PlatformConfig& config,
                                            std::string token) {
  auto url = auth_endpoint_url(config, kLogoutPath);
  if (!url) {
    diagnostics::capture_operation_failure(kLogoutOperation, "The server did not confirm sign-out",
                                           boost::json::object{{"status", nullptr}});
    co_return;
  }
  http::Request request;
  request.method = "POST";
  request.url = std::string(url->buffer());
  request.headers.emplace_back("apikey", config.publishable_key);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.timeout = kRevokeTimeout;
  auto sent = co_await store.platform_client.send(std::move(request));
  boost::json::value status = nullptr;
  if (sent) {
    // Only the status matters here, so it is read first and the rest of the response is then given
    // up.
    const std::uint16_t code = sent->status();
    sent->abort();
    if (code >= 200 && code <= 299) co_return;
    status = code;
  }
  diagnostics::capture_operation_failure(kLogoutOperation, "The server did not confirm sign-out",
                                         boost::json::object{{"status", status}});
}

void remove_account_files(desktop::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  std::error_code ignored;
  remove_account_cache(app);
  // The error is dropped because a missing file is no failure here, and a record that stays behind
  // matches no other session id.
  std::filesystem::remove(*dir / kLoginProviderFile, ignored);
}

}  // namespace

void set_sign_out_hooks(SignOutHooks hooks) { hooks_slot().install(std::move(hooks)); }

SignOutHooks sign_out_hooks() { return current_hooks(); }

void report_sign_out_step_failure(std::string_view step) {
  diagnostics::capture_operation_event(kLogoutOperation, "Sign-out could not stop running work",
                                       boost::json::object{{"step", step}});
}

boost::asio::awaitable<Status> account_logout(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto sign_in_guard = co_await store->sign_in_lock.lock();
  auto config_read = read_platform_config(app);
  // An unreadable configuration ends the sign-out here, before any work is stopped or anything is
  // removed.
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = platform_credential_namespace(config.supabase_url, app.context().config.identifier);

  const SignOutHooks hooks = current_hooks();
  co_await run_step(app, hooks.stop_listen_on_account_change, "voice");
  co_await run_step(app, hooks.cancel_capture_analysis, "analysis");
  co_await run_step(app, hooks.cancel_all_cloud_actions, "cloud_actions");

  // Raised before the wait for the lock, so the number has changed even if running work never lets
  // go of it in time.
  store->sign_out_generation->fetch_add(1);
  auto write_wait = co_await runtime::with_timeout(store->session_lock.write(), kSessionLockWait);
  std::optional<runtime::SemaphoreGuard> session_guard;
  if (write_wait)
    session_guard.emplace(std::move(*write_wait));
  else
    diagnostics::capture_operation_failure(kLogoutOperation, "Sign-out did not wait for running work");

  // Kept until the account's files are gone (released below, before the login task is cancelled).
  auto held = co_await store->cached_session.lock();
  // The optional allows the guard to be released before the function ends. The session reference
  // points into it and must not be used after cached.reset().
  std::optional<decltype(held)> cached(std::move(held));
  std::optional<SignedInSession>& session = **cached;
  auto refreshed = co_await runtime::with_timeout(refresh_platform_session(app, *store, space, config, session, false),
                                                  kTokenWait);
  // The outer test covers the time limit, the inner one a failed refresh. Without a token there is
  // nothing to revoke with, and the local removal simply goes on.
  if (refreshed && *refreshed) co_await revoke_session(*store, config, **refreshed);
  session.reset();
  store->unspent_refresh_token = diagnostics::HeldSecret();
  // The session they belonged to is revoked with the current one.
  store->replaced_access_tokens.clear();

  // The marker goes first: if the program stops during the removal, the next start finds it and
  // tries again. If the removal fails but the marker was written, the marker is left for that
  // retry; only when both fail is there nothing to resume from, and that is reported.
  auto marker = [store] { return write_sign_out_marker(*store); };
  auto marked = co_await run_credential_task(app, std::move(marker));
  auto clear = [space] { return clear_platform_credentials(space); };
  auto cleared = co_await run_locked_credential_task(app, *store, std::move(clear));
  if (cleared) {
    auto unmark = [store]() -> Status {
      (void)remove_sign_out_marker(*store);
      return {};
    };
    (void)co_await run_credential_task(app, std::move(unmark));
  } else if (!marked) {
    diagnostics::capture_operation_event(kLogoutOperation, "Sign-out could neither remove the credentials nor record the sign-out");
  }

  // Work waiting for the session lock may continue from here, while users of cached_session still
  // wait until the account's files have been dealt with.
  session_guard.reset();
  auto files = [&app]() -> Status {
    remove_account_files(app);
    return {};
  };
  (void)co_await run_credential_task(app, std::move(files));
  cached.reset();

  co_await cancel_login_task(*store);
  discard_platform_start_task(app);
  app.emit("account-changed", nullptr);
  // The answer is the outcome of the credential removal alone. The windows have been told of the
  // change even when it is an error.
  co_return cleared;
}

boost::asio::awaitable<void> finish_previous_sign_out(desktop::App& app, records::PlatformConfig config) {
  auto store = app.managed<PlatformStore>();
  if (!store) co_return;
  const std::string space = platform_credential_namespace(config.supabase_url, app.context().config.identifier);
  auto guard = co_await store->sign_in_lock.lock();
  // Checked after the lock is obtained, because an account_logout that ran during the wait may
  // have finished the job and cleared the flag.
  if (!store->sign_out_recorded.load()) co_return;
  auto retry = [store, space]() -> Status {
    // An absent and an unreadable marker both become empty text, which skips the comparison below
    // and leads to the removal.
    const std::string marker = read_sign_out_marker(*store).value_or(std::string());
    auto superseded = TRY(os::credential_store_read(space, std::string(kSignedOutSupersededEntry)));
    // With marker "A" and stored entry "A", only the marker is removed and the credentials stay;
    // with entry "B" or none, the credentials are cleared.
    if (!marker.empty() && superseded && *superseded == marker) {
      (void)remove_sign_out_marker(*store);
      return {};
    }
    auto lock = store->credential_lock->lock();
    if (!lock) return fail(std::string(kCredentialLockFailed));
    // A failure returns here, before the marker is removed, so a later start can try once more.
    TRY(clear_platform_credentials(space));
    (void)remove_sign_out_marker(*store);
    return {};
  };
  auto done = co_await run_credential_task(app, std::move(retry));
  if (!done)
    diagnostics::capture_operation_failure(kLogoutOperation, "The previous sign-out still could not remove the credentials");
}

std::vector<desktop::CommandEntry> sign_out_commands() {
  return {
      desktop::declare<desktop::NoArgs, desktop::NoAnswer>(
          "account_logout", desktop::RunKind::async,
          [](desktop::CommandCall& call, desktop::NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            // The store is passed on as a shared pointer, so it stays alive for as long as the
            // sign-out runs.
            answer_from_task(call, account_logout(*call.app, std::move(*store)));
          },
          {.errors = {kPlatformNotConfigured}}),
  };
}

}  // namespace tolvek::platform
