/*
 * Turns a token answer into stored credentials and an in-memory session, and hands out access
 * tokens for the account that is signed in. Token requests take one path: a spawned task locks the
 * store's cached session and runs the refresh while holding it. Credential store access runs in
 * credential tasks, the locked kind for reading the identity and writing session entries.
 * Long-lived request contexts renew their token through the same path, guarded by the sign-out
 * generation and by a comparison of the tokens' "sub" claims.
 */
#include "platform/session.hpp"

#include <atomic>
#include <chrono>
#include <limits>

#include "base/base64.hpp"
#include "desktop/app.hpp"
#include "diagnostics/held_secret.hpp"
#include "diagnostics/telemetry.hpp"
#include "json/value_reader.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/session_credentials.hpp"
#include "platform/sign_out_marker.hpp"
#include "platform/token_refresh.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {
namespace {

// A borrowed pointer, null until set; the slot does not keep the application alive.
std::atomic<desktop::App*> global_app{nullptr};

// Kept in one place so that the token refresh and the local history lookup address the same
// credential entries.
std::string namespace_for(const desktop::App& app, const records::PlatformConfig& config) {
  return platform_credential_namespace(config.supabase_url, app.context().config.identifier);
}

}  // namespace

void set_global_app_handle(desktop::App* app) {
  desktop::App* empty = nullptr;
  // Stores only into an empty slot. When another handle is there, the exchange writes that handle
  // into the local variable, which is dropped.
  global_app.compare_exchange_strong(empty, app);
}
void reset_global_app_handle_for_testing() { global_app.store(nullptr); }
desktop::App* global_app_handle() { return global_app.load(); }

// Time since the first call on the steady clock, so changes to the wall clock do not move a
// session's expiry. The base is fixed once per process, which makes these instants meaningless in
// another run.
SessionInstant session_clock_now() {
  static const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - base;
  return elapsed < decltype(elapsed)::zero() ? SessionInstant::zero()
                                             : std::chrono::duration_cast<SessionInstant>(elapsed);
}

// Instants that are compared must come from the same clock, so session times are taken here and
// not from session_clock_now directly.
SessionInstant session_now(const PlatformStore& store) {
  return store.session_clock ? store.session_clock() : session_clock_now();
}

// Adds whole seconds to a nanosecond count and saturates instead of overflowing. With a signed
// 64-bit count the limit is 9223372036 seconds; a lifetime at or above it gives the maximum before
// anything is multiplied.
SessionInstant add_seconds(SessionInstant at, std::uint64_t seconds) {
  using Rep = SessionInstant::rep;
  constexpr Rep kMax = std::numeric_limits<Rep>::max();
  const std::uint64_t limit_seconds = static_cast<std::uint64_t>(kMax / 1'000'000'000);
  if (seconds >= limit_seconds) return SessionInstant::max();
  const Rep extra = static_cast<Rep>(seconds) * 1'000'000'000;
  // Compares against the room left, because forming the sum first could already overflow.
  if (at.count() > kMax - extra) return SessionInstant::max();
  return at + SessionInstant(extra);
}

Result<std::uint64_t> unix_time_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge value in the unsigned cast below.
  if (since < decltype(since)::zero()) return fail(std::string(kInvalidSystemTime));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string invalid_auth_response_error() { return std::string(kInvalidAuthResponse); }

// For "h.p.s" the rest is "p.s" and the payload "p". A token with only two parts is read as well,
// since a missing second dot leaves the whole rest. A claim that is present but not a string, such
// as a number, gives none.
std::optional<std::string> jwt_claim(std::string_view token, std::string_view name) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  std::string_view payload = rest.substr(0, rest.find('.'));
  auto bytes = base::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto* claim = claims->as_object().if_contains(name);
  if (!claim || !claim->is_string()) return std::nullopt;
  return std::string(claim->as_string());
}

// The result is a view into the token, so it must be copied or used while the token's text still
// lives.
std::string_view jwt_signature(std::string_view token) {
  const auto last = token.rfind('.');
  return last == std::string_view::npos ? std::string_view{} : token.substr(last + 1);
}

// Compares the claims as text, so two spellings of one id count as different here, unlike in
// ensure_same_account.
Status check_token_subject(std::string_view a, std::string_view b) {
  // A token without a subject names no account, so it never counts as the same one.
  auto sub_a = jwt_claim(a, "sub");
  auto sub_b = jwt_claim(b, "sub");
  if (sub_a && sub_b && *sub_a == *sub_b) return {};
  return fail(std::string(kAccountChanged));
}

Status ensure_same_account(const PlatformRequestContext& context, const base::Uuid& owner) {
  auto sub = jwt_claim(context.access_token, "sub");
  if (!sub) return fail(std::string(kAuthRequired));
  auto id = base::parse_uuid(*sub);
  // A subject that is not a UUID names no account to compare, so it counts as not signed in rather
  // than as another account.
  if (!id) return fail(std::string(kAuthRequired));
  if (*id != owner) return fail(std::string(kAccountChanged));
  return {};
}

boost::asio::awaitable<Result<SignedInSession>> persist_platform_session(desktop::App& app, PlatformStore& store,
                                                                         std::string space,
                                                                         records::TokenResponse answer) {
  // Checked first, so a bad id leaves the stored credentials and the sign-out marker untouched.
  auto account = base::parse_uuid(answer.user.id);
  if (!account) co_return fail(std::string(kInvalidAuthResponse));
  // Known as secrets from here on, while they are being stored too.
  diagnostics::HeldSecret access_token(std::move(answer.access_token));
  // Read from the held token, because the answer's own string has been moved from by now.
  diagnostics::HeldSecret access_token_signature(std::string(jwt_signature(access_token.text())));
  diagnostics::HeldSecret refresh_token(std::move(answer.refresh_token));

  // A copy: the body runs to its end even when this task is cancelled meanwhile.
  auto store_credentials = [space, id = *account, token = refresh_token.text()]() {
    return store_session_credentials(space, id, token);
  };
  auto stored = co_await run_locked_credential_task(app, store, std::move(store_credentials));
  // An error ends the sign-in here with any marker still in place. False means that only saving
  // the token failed for an account already stored, and the session goes on from memory.
  const bool saved = CO_TRY(std::move(stored));

  // The new session's credentials are in place: a marker of an earlier sign-out no longer applies.
  auto remove_marker = [&store]() -> Result<std::optional<std::string>> { return remove_sign_out_marker(store); };
  auto superseded = co_await run_credential_task(app, std::move(remove_marker));
  // A failed removal, no marker or an empty id all skip the record, and the sign-in continues.
  if (superseded && *superseded && !(*superseded)->empty()) {
    auto save = [space, id = **superseded]() -> Status {
      return os::credential_store_save(space, std::string(kSignedOutSupersededEntry), id);
    };
    auto recorded = co_await run_locked_credential_task(app, store, std::move(save));
    // Only reported: the new session stays valid without this record.
    if (!recorded) diagnostics::capture_operation_event(kAuthOperation, kSignOutMarkerNotSuperseded);
  }

  SignedInSession session;
  if (!saved) diagnostics::capture_operation_event(kAuthOperation, kRefreshTokenNotSaved);
  // One reading serves both instants below: at 100 s, an expires_in of 3600 gives an expiry at
  // 3700 s.
  const SessionInstant now = session_now(store);
  session.access_token = std::move(access_token);
  session.access_token_signature = std::move(access_token_signature);
  session.refresh_token = std::move(refresh_token);
  session.refresh_token_unsaved = !saved;
  session.user_id = std::move(answer.user.id);
  session.email = std::move(answer.user.email);
  session.expires_at = add_seconds(now, answer.expires_in);
  session.save_retry_at = now + kSaveRetryInterval;
  co_return session;
}

boost::asio::awaitable<Result<std::optional<base::Uuid>>> load_platform_session(desktop::App& app,
                                                                                PlatformStore& store,
                                                                                std::string space) {
  // Comes before the store is read, so entries that are still there during a recorded sign-out do
  // not count as a session.
  if (store.sign_out_recorded.load()) co_return std::optional<base::Uuid>{};
  auto load = [space]() { return load_local_identity(space); };
  co_return co_await run_locked_credential_task(app, store, std::move(load));
}

namespace {

// Shares ownership of the store, so it outlives a caller that stops waiting. The lock is held
// across the whole refresh: concurrent callers queue, and each later one finds the session the
// previous one left.
boost::asio::awaitable<Result<std::string>> session_task(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                         records::PlatformConfig config, std::string space) {
  auto session = co_await store->cached_session.lock();
  co_return co_await refresh_platform_session(app, *store, std::move(space), std::move(config), *session, true);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> load_stored_session(desktop::App& app, records::PlatformConfig config,
                                                                std::string space) {
  auto store = app.managed<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  auto task = app.workers().spawn_owned(session_task(app, std::move(store), std::move(config), std::move(space)));
  auto ended = co_await task.join();
  // Only an abnormal end of the task is mapped here; the refresh's own error codes pass through
  // unchanged below.
  if (!ended) co_return fail(std::string(kAuthUnavailable));
  co_return std::move(*ended);
}

boost::asio::awaitable<Result<std::string>> load_platform_session_context(desktop::App& app,
                                                                          records::PlatformConfig config) {
  // Must be computed before the config is moved into the next call.
  std::string space = namespace_for(app, config);
  co_return co_await load_stored_session(app, std::move(config), std::move(space));
}

boost::asio::awaitable<Result<std::string>> current_session_status(desktop::App& app) {
  auto config = CO_TRY(read_platform_config(app));
  auto store = app.managed<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  auto loaded = co_await load_platform_session_context(app, std::move(config));
  // The token itself is dropped; only the success of the load matters.
  CO_TRY(std::move(loaded));
  // Locked only after the load has ended: the spawned task needs the same lock, so holding it
  // during the load would leave both waiting. A session may be gone again by now, hence the check.
  auto session = co_await store->cached_session.lock();
  if (!*session) co_return fail(std::string(kAuthRequired));
  co_return (*session)->user_id;
}

boost::asio::awaitable<Result<std::optional<base::Uuid>>> local_history_owner(desktop::App& app) {
  auto config = CO_TRY(read_platform_config(app));
  auto store = app.managed<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  // Reads stored entries only, without refreshing a token, so an expired access token does not
  // hide the owner.
  co_return co_await load_platform_session(app, *store, namespace_for(app, config));
}

boost::asio::awaitable<Status> require_signed_in_session(PlatformRequestContext& context) {
  if (!context.still_current()) co_return fail(std::string(kAuthRequired));
  const std::string previous = context.access_token;
  desktop::App* app = global_app_handle();
  // With no handle, no readable config or a failed renewal, the context keeps its present token
  // and the call still succeeds.
  if (!app) co_return Status{};
  auto config = read_platform_config(*app);
  if (!config) co_return Status{};
  auto renewed = co_await load_platform_session_context(*app, std::move(*config));
  if (!renewed) co_return Status{};
  auto same = check_token_subject(previous, *renewed);
  if (!same) co_return same;
  // Checked again because a sign-out can happen while the renewal is awaited. The token is
  // replaced only after both checks, so a refused context keeps its old one.
  if (!context.still_current()) co_return fail(std::string(kAuthRequired));
  context.access_token = std::move(*renewed);
  co_return Status{};
}

}  // namespace tolvek::platform
