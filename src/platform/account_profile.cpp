/*
 * Answers the account commands, fetching the account from the platform or reading its saved copy.
 * A refresh takes the start task's answer if there is one and otherwise requests "me", then adds
 * the sign-in provider, saves the result and starts the installation report. A cached read makes
 * no "me" request and returns the file only if its user id matches the owner from the loaded
 * session. The command handlers pass the shared store into most of these coroutines, which use its
 * session lock and cached session to keep their reads consistent.
 */
#include "platform/account_profile.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <iterator>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/log.hpp"
#include "json/writer.hpp"
#include "platform/command_args.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/installation_report.hpp"
#include "platform/request.hpp"
#include "platform/session.hpp"
#include "platform/sign_in_checks.hpp"
#include "platform/sign_out.hpp"
#include "platform/start_task.hpp"
#include "records/account_record.hpp"
#include "records/platform_auth.hpp"

namespace tolvek::platform {
namespace {

// A missing file, a failed read and invalid JSON all give nothing, so the caller treats a damaged
// cache like an absent one.
std::optional<boost::json::value> read_json_file(const std::filesystem::path& path) {
  auto read = base::read_text_file(base::posix_file_system(), path);
  if (!read) return std::nullopt;
  const std::string text = std::move(*read);
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error) return std::nullopt;
  return value;
}

// Takes the store by reference, so the caller must keep it alive until this ends;
// refresh_account_profile does so with its own shared pointer.
boost::asio::awaitable<Result<boost::json::value>> fetch_me(desktop::App& app, PlatformStore& store) {
  std::optional<StartTask> start = take_platform_start_task(store);
  if (start) {
    auto ended = co_await start->join();
    // The cause of a failed join is dropped, and the caller sees kNetworkUnavailable instead.
    if (!ended) co_return fail(std::string(kNetworkUnavailable));
    co_return std::move(*ended);
  }
  // This local lives in the coroutine frame until the return, so the session lock stays held for
  // reading during the whole request. The start task path above returns without taking it here.
  auto shared = co_await store.session_lock.read();
  auto built = co_await platform_api_url(app, store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  PlatformRequest request;
  request.path = "me";
  co_return co_await platform_request(context, std::move(request));
}

// An Asio awaitable does not run until it is awaited, so the work in body starts here. Its error
// passes through unchanged, and only a value is serialized.
boost::asio::awaitable<Result<desktop::JsonText>> as_json(boost::asio::awaitable<Result<boost::json::value>> body) {
  auto value = co_await std::move(body);
  boost::json::value answer = CO_TRY(std::move(value));
  co_return desktop::JsonText{json::serialize(answer)};
}

boost::asio::awaitable<Result<desktop::JsonText>> session_answer(desktop::App& app) {
  auto status = co_await current_session_status(app);
  std::string id = CO_TRY(std::move(status));
  // Wrapping the id in a JSON value gives a quoted and escaped string; the bare text would not be
  // valid JSON.
  co_return desktop::JsonText{json::serialize(boost::json::value(id))};
}

// The shared pointer is taken by value so that the coroutine frame keeps the store alive after the
// command handler has returned.
boost::asio::awaitable<Result<desktop::JsonText>> owner_answer(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto shared = co_await store->session_lock.read();
  auto owner = co_await local_history_owner(app);
  std::optional<base::Uuid> id = CO_TRY(std::move(owner));
  co_return desktop::JsonText{json::serialize(records::account_user_id_response(id))};
}

}  // namespace

std::optional<std::filesystem::path> account_cache_path(const desktop::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kAccountCacheFile;
}

void save_account_cache(const desktop::App& app, const boost::json::value& account) {
  auto path = account_cache_path(app);
  // Without a data directory nothing is saved. Callers are not told of this or of a failed write,
  // so they must not rely on the cache being there.
  if (!path) return;
  // The cache holds the user's id, e-mail and plan: private (0600), and never torn by a crash.
  if (!base::create_directories_durably(base::posix_file_system(), path->parent_path()) ||
      !base::write_file_atomically(*path, json::serialize(account)))
    TOLVEK_LOG_DIAGNOSTIC("Could not save the account cache");
}

void remove_account_cache(const desktop::App& app) {
  auto path = account_cache_path(app);
  if (!path) return;
  // The error code overload keeps removal from throwing on a file system error; a file that does
  // not exist is not an error at all.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

boost::asio::awaitable<Result<boost::json::value>> refresh_account_profile(desktop::App& app,
                                                                           std::shared_ptr<PlatformStore> store) {
  auto fetched = co_await fetch_me(app, *store);
  boost::json::value account = CO_TRY(std::move(fetched));
  {
    // The lock is held until the cache is written, so a session change made under the same lock
    // cannot fall between reading the provider and saving the file.
    auto session = co_await store->cached_session.lock();
    std::optional<std::string> provider;
    if (*session) provider = stored_login_provider(app, (*session)->access_token.text());
    // An object always gets the "login_provider" key, with null when there is no session or no
    // stored provider. An answer that is not an object is saved and returned without it.
    if (auto* object = account.if_object())
      (*object)["login_provider"] = provider ? boost::json::value(*provider) : boost::json::value(nullptr);
    save_account_cache(app, account);
  }
  // Started after the block above has ended, so the cached session is no longer locked. A failed
  // fetch returns earlier and reaches neither the save nor this call.
  start_installation_report(app);
  co_return account;
}

// Separates errors from absence: an unreadable configuration or a failed session load is an error,
// while no owner, no path, no usable file or a foreign account is a successful null.
boost::asio::awaitable<Result<boost::json::value>> account_cached(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = platform_credential_namespace(config.supabase_url, app.context().config.identifier);
  auto loaded = co_await load_platform_session(app, *store, space);
  std::optional<base::Uuid> owner = CO_TRY(std::move(loaded));
  if (!owner) co_return boost::json::value(nullptr);
  auto path = account_cache_path(app);
  if (!path) co_return boost::json::value(nullptr);
  auto cached = read_json_file(*path);
  if (!cached) co_return boost::json::value(nullptr);
  boost::system::error_code error;
  const auto* id = cached->find_pointer("/profile/user_id", error);
  // find_pointer gives null when a part of the path is missing, so that is tested before the type.
  // The comparison is on text, so an id spelled differently from base::to_string, for example in
  // other letter case, counts as another account.
  if (!id || !id->is_string() || id->as_string() != base::to_string(*owner)) co_return boost::json::value(nullptr);
  co_return std::move(*cached);
}

// Each handler fails the reply at once when the store is not available, and otherwise hands a
// coroutine to answer_from_task. The access values list the error codes declared for each command,
// so a new error in a coroutine needs its code added there.
std::vector<desktop::CommandEntry> account_profile_commands() {
  using desktop::CommandCall;
  using desktop::NoArgs;
  const desktop::CommandAccess signed_in{.errors = error_codes(kSessionErrors, kAuthRequestErrors, kPlatformRequestErrors)};
  const desktop::CommandAccess local{.errors = error_codes(std::array{kPlatformNotConfigured, kInvalidLocalIdentity})};
  return {
      desktop::declare<NoArgs, records::AccountRecord>(
          "account_me", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, as_json(refresh_account_profile(*call.app, std::move(*store))));
          },
          signed_in),
      desktop::declare<NoArgs, std::optional<records::AccountRecord>>(
          "account_cached", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, as_json(account_cached(*call.app, std::move(*store))));
          },
          local),
      desktop::declare<NoArgs, std::string>(
          "account_session", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            // session_answer takes only the app, so here the store serves just as an early check.
            answer_from_task(call, session_answer(*call.app));
          },
          {.errors = error_codes(kSessionErrors, kAuthRequestErrors)}),
      desktop::declare<NoArgs, std::optional<base::Uuid>>(
          "account_local_history_owner", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, owner_answer(*call.app, std::move(*store)));
          },
          local),
  };
}

}  // namespace tolvek::platform
