/*
 * Carries an account deletion from the e-mailed code to the clean-up of this device. Progress
 * lives in a receipt kept as one credential entry: it is written with both flags false before the
 * request goes out, accepted turns true once the platform has answered for it, and local_cleaned
 * once the local data is gone. Confirmation creates the receipt, the status check and the start-up
 * step move it forward, and dismissal removes it. These four hold the store's session lock for
 * writing while they change it, and confirmation takes the sign-in lock before that one. While the
 * entry exists, no code is sent and no second deletion is confirmed.
 */
#include "platform/deletions.hpp"

#include <boost/json/object.hpp>

#include <array>

#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/log.hpp"
#include "json/writer.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/account_profile.hpp"
#include "platform/command_args.hpp"
#include "platform/command_frame.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/email_change.hpp"
#include "platform/email_codes.hpp"
#include "platform/error_codes.hpp"
#include "platform/identities.hpp"
#include "platform/local_account_data.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "platform/sign_in_checks.hpp"
#include "platform/sign_out.hpp"
#include "platform/token_refresh.hpp"

namespace tolvek::platform {
namespace {

// A failed read and a missing entry stay apart: the Result carries the first, an empty optional
// the second. The text comes back unparsed because callers treat an unreadable receipt
// differently: the status check fails on it, the dismissal removes it.
boost::asio::awaitable<Result<std::optional<std::string>>> read_pending_deletion(desktop::App& app,
                                                                                 const std::string& space) {
  co_return co_await read_credential_task(app, space, std::string(kAccountDeletionEntry));
}

// Two further version-4 UUIDs, each as its 32 hexadecimal digits.
Result<std::string> new_receipt_secret() {
  std::string secret;
  for (int i = 0; i < 2; ++i) {
    auto id = base::new_uuid_v4();
    if (!id) return fail(std::string(kRandomSourceUnavailable));
    // Dropping the hyphens leaves 32 digits for each UUID, so the two rounds give 64 characters.
    // Version 4 fixes 6 of a UUID's 128 bits, which leaves at most 244 random bits in the secret.
    for (char c : base::to_string(*id))
      if (c != '-') secret += c;
  }
  return secret;
}

// Signs this device out of the deleted account when the local history is that account's: its
// sign-in entries go (in this order, stopping at the first failure), then the account cache and the
// session held in memory. Another account's sign-in is left alone.
boost::asio::awaitable<Status> sign_out_deleted_account(desktop::App& app, PlatformStore& store,
                                                        const std::string& space, const base::Uuid& owner) {
  // The space and the owner's text are captured by value, so the task does not depend on this
  // coroutine's reference parameters.
  auto remove = [space, owner_text = base::to_string(owner)]() -> Result<bool> {
    auto stored = os::credential_store_read(space, std::string(kLocalHistoryOwnerEntry));
    std::optional<std::string> history_owner = TRY(std::move(stored));
    // A missing owner entry counts as "not this account". The status check calls this function on
    // each successful answer, and after a finished sign-out the call ends here without removing
    // anything more.
    if (!history_owner || *history_owner != owner_text) return false;
    // The owner entry goes last because the check above depends on it: if an earlier removal
    // fails, the next call still recognises the account and starts the removals again.
    for (std::string_view name : std::array{kRefreshTokenEntry, kLoginAttemptEntry, kLocalHistoryOwnerEntry})
      TRY(os::credential_store_remove(space, std::string(name)));
    return true;
  };
  auto removed = co_await run_locked_credential_task(app, store, std::move(remove));
  // An error leaves as a failure, but false ends as success, with the cache and the session in
  // memory untouched.
  if (!CO_TRY(std::move(removed))) co_return Status{};
  // Removing the cache is best effort. Its result is dropped because the sign-in entries are
  // already gone and the session in memory must be cleared in any case.
  auto forget_cache = [&app]() -> Status {
    remove_account_cache(app);
    return {};
  };
  (void)co_await run_credential_task(app, std::move(forget_cache));
  auto session = co_await store.cached_session.lock();
  session->reset();
  co_return Status{};
}

// The local deletion on the blocking pool: the outer result fails only when the task itself does.
boost::asio::awaitable<Result<Status>> run_local_deletion(desktop::App& app, base::Uuid owner) {
  auto job = [&app, owner]() -> Result<Status> {
    try {
      // The explicit wrapping makes a failed deletion the inner value, which lets the status check
      // answer with a clean-up phase instead of an error.
      return Result<Status>(delete_local_account_data(app, owner));
    } catch (...) {
      // An exception becomes the outer failure, so it does not leave the task, and the status
      // check passes it on as an error.
      return fail(std::string(kDeletionFailed));
    }
  };
  co_return co_await run_credential_task(app, std::move(job));
}

// The start task is discarded before the event goes out, so whatever "account-changed" sets off
// happens after it is gone.
void announce_account_change(desktop::App& app) {
  discard_platform_start_task(app);
  app.emit("account-changed", nullptr);
}

// The change is announced only once the entry is removed. A failed removal returns first, so
// nobody is told of a change that did not happen.
boost::asio::awaitable<Status> remove_pending_deletion(desktop::App& app, const std::string& space) {
  auto removed = co_await remove_credential_task(app, space, std::string(kAccountDeletionEntry));
  CO_TRY(std::move(removed));
  announce_account_change(app);
  co_return Status{};
}

}  // namespace

// The entry holds the whole receipt, so a changed flag is recorded by writing everything again
// over the old text. When this fails, the caller's copy is ahead of the stored one; the callers
// here stop at that point, and a later run goes by what is stored.
boost::asio::awaitable<Status> mark_account_deletion(desktop::App& app, const records::PlatformConfig& config,
                                                     const records::Receipt& receipt) {
  std::string text = records::receipt_to_json(receipt);
  // An empty text is refused, since saving it would replace the stored receipt with one that has
  // neither id nor secret.
  if (text.empty()) co_return fail(std::string(kDeletionFailed));
  co_return co_await save_credential_task(app, credential_space_of(app, config), std::string(kAccountDeletionEntry),
                                          std::move(text));
}

boost::asio::awaitable<Status> account_deletion_code(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                     base::Uuid owner) {
  // Reading is enough here, as this function stores neither a session nor a receipt.
  auto shared = co_await store->session_lock.read();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  auto pending = co_await read_pending_deletion(app, credential_space_of(app, config));
  // An engaged optional means an earlier deletion is still open, and confirm_account_deletion
  // would refuse the new code anyway.
  if (CO_TRY(std::move(pending))) co_return fail(std::string(kDeletionPending));
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  // The address comes from the authentication service and not from the page, so the code goes to
  // the one the account has now.
  auto fetched = co_await fetch_auth_user(store->platform_client, config, context.access_token, owner);
  records::IdentityStatus user = CO_TRY(std::move(fetched));
  if (!user.email || user.email->empty()) co_return fail(std::string(kEmailRequired));
  boost::json::object body;
  body["email"] = *user.email;
  // The authentication service creates an account for an unknown address unless told not to, and a
  // deletion must not sign anybody up.
  body["create_user"] = false;
  auto sent = co_await classify_auth_http_error(store->platform_client, config, std::string(kOtpPath),
                                                boost::json::value(std::move(body)));
  http::Response response = CO_TRY(std::move(sent));
  // The success status is all that counts, so the body is dropped unread.
  response.abort();
  co_return Status{};
}

// Until the receipt is stored, a failure leaves no deletion recorded, though the new session may
// already be saved. After that point the receipt outlives any failure, with accepted false if the
// platform's answer never came, and the status check or the dismissal settles it.
boost::asio::awaitable<Status> confirm_account_deletion(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                        base::Uuid owner, std::string code) {
  // Checked before any lock or hook, so a mistyped code such as "12345" does not stop the
  // account's running work.
  if (!is_six_digit_code(code)) co_return fail(std::string(kInvalidCode));
  // The sign-in lock comes before the session lock, as in the e-mail change functions. A path that
  // took them the other way round could deadlock with this one.
  auto sign_in_guard = co_await store->sign_in_lock.lock();

  // What runs for the account stops first, whatever happens afterwards.
  const SignOutHooks hooks = sign_out_hooks();
  // A hook that is not set is skipped. A failure of the first or the last hook ends the
  // confirmation before anything is sent, while the result of cancelling the capture analysis is
  // ignored.
  if (hooks.stop_listen_on_account_change) {
    auto stopped = co_await hooks.stop_listen_on_account_change(app);
    CO_TRY(std::move(stopped));
  }
  if (hooks.cancel_capture_analysis) (void)co_await hooks.cancel_capture_analysis(app);
  if (hooks.cancel_all_cloud_actions) {
    auto cancelled = co_await hooks.cancel_all_cloud_actions(app);
    CO_TRY(std::move(cancelled));
  }

  // Held to the end of the function, so a status check that finds the new receipt waits until the
  // request has been answered and then reads the receipt again.
  auto session_guard = co_await store->session_lock.write();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = credential_space_of(app, config);
  auto pending = co_await read_pending_deletion(app, space);
  // Asked again because the lock under which account_deletion_code looked was released long ago. A
  // second receipt would overwrite the first, and with it the id and secret needed to follow that
  // deletion.
  if (CO_TRY(std::move(pending))) co_return fail(std::string(kDeletionPending));
  auto built = co_await platform_context_for_owner(app, *store, owner);
  PlatformRequestContext context = CO_TRY(std::move(built));
  auto fetched = co_await fetch_auth_user(store->platform_client, config, context.access_token, owner);
  records::IdentityStatus user = CO_TRY(std::move(fetched));
  if (!user.email || user.email->empty()) co_return fail(std::string(kEmailRequired));

  // The code proves the account to the authentication service, which answers with a new session.
  boost::json::object check;
  check["email"] = *user.email;
  check["token"] = code;
  // This type goes with the code that account_deletion_code requested; an address change is
  // verified with "email_change" instead.
  check["type"] = "email";
  auto verified = co_await classify_auth_http_error(store->platform_client, config, std::string(kVerifyPath),
                                                    boost::json::value(std::move(check)));
  http::Response response = CO_TRY(std::move(verified));
  auto text = co_await read_platform_body(response);
  std::string answer = CO_TRY(std::move(text));
  auto parsed = records::token_response_parse(answer);
  if (!parsed) co_return fail(std::string(kInvalidPlatformResponse));
  records::TokenResponse tokens = std::move(*parsed);
  // Compared before anything is saved, so tokens of another account never replace the owner's
  // session.
  CO_TRY(check_expected_account(owner, tokens.user.id));
  // Stored first and copied to memory after, so a failed save never reaches the assignment below.
  auto persisted = co_await persist_platform_session(app, *store, space, std::move(tokens));
  SignedInSession fresh = CO_TRY(std::move(persisted));
  {
    // The block releases this lock early. sign_out_deleted_account takes the same lock further
    // down and would otherwise wait for its own caller.
    auto session = co_await store->cached_session.lock();
    *session = std::move(fresh);
  }

  // The clock and the random source are asked before the receipt is stored, so their failure
  // leaves no pending deletion behind. The time is what account_dismiss_deletion later measures
  // the receipt's age from.
  auto clock = unix_time_now();
  const std::uint64_t now = CO_TRY(std::move(clock));
  auto id = base::new_uuid_v4();
  if (!id) co_return fail(std::string(kRandomSourceUnavailable));
  auto made = new_receipt_secret();
  std::string secret = CO_TRY(std::move(made));
  records::Receipt receipt{*id, owner, std::move(secret), false, false, now};
  // Recorded before the platform is asked: a request that may have arrived is never forgotten.
  auto marked = co_await mark_account_deletion(app, config, receipt);
  // If the receipt could not be saved, the request is not sent: nothing on this device could
  // follow the deletion afterwards.
  CO_TRY(std::move(marked));

  // The first context was built before the code was verified. A new one is built so that the
  // deletion is requested with the session the code has just brought.
  auto rebuilt = co_await platform_api_url(app, *store);
  PlatformRequestContext fresh_context = CO_TRY(std::move(rebuilt));
  PlatformRequest request;
  request.method = "POST";
  request.path = std::string(kDeletionsPath);
  // The platform learns the id and secret here; deletion_status_request later presents the same
  // pair in place of a sign-in.
  request.body = boost::json::object{{"id", base::to_string(receipt.id)}, {"receipt", receipt.secret}};
  auto sent = co_await platform_request(fresh_context, std::move(request));
  Status outcome;
  if (sent) {
    // Acceptance is recorded before the sign-out. If the sign-out then fails, the receipt already
    // says accepted and the next status check signs out again.
    receipt.accepted = true;
    auto accepted = co_await mark_account_deletion(app, config, receipt);
    CO_TRY(std::move(accepted));
    auto signed_out = co_await sign_out_deleted_account(app, *store, space, owner);
    CO_TRY(std::move(signed_out));
  } else {
    // An error does not prove that the request never arrived, since the answer may have been lost
    // on the way. The receipt stays unaccepted and the device signed in until a status check knows
    // more.
    outcome = fail(sent.error());
  }
  // Announced after a failed request too, because a pending deletion now exists either way.
  announce_account_change(app);
  co_return outcome;
}

// Put together by hand, without the session context platform_request needs: after
// sign_out_deleted_account this device has no session left, and the receipt is all it can show.
Result<http::Request> deletion_status_request(const records::PlatformConfig& config, std::string_view app_version,
                                              const records::Receipt& receipt) {
  const std::string path = std::string(kDeletionStatusPath) + base::to_string(receipt.id);
  boost::urls::url url = TRY(resolve_platform_path(config.supabase_url, path));
  http::Request request = http::json_request(
      "POST", std::string(url.buffer()), json::serialize(boost::json::value(boost::json::object{{"receipt", receipt.secret}})));
  request.headers.emplace_back("X-Tolvek-API-Version", std::string(kApiVersion));
  request.headers.emplace_back("X-Tolvek-App-Version", std::string(app_version));
  request.headers.emplace_back("X-Tolvek-Platform", std::string(kPlatformName));
  request.headers.emplace_back("apikey", config.publishable_key);
  request.headers.emplace_back("x-region", config.region);
  // Callers wait for this answer while holding the session lock for writing, so the limit of 10
  // seconds also bounds how long they hold up everyone else.
  request.timeout = kDeletionStatusTimeout;
  return request;
}

boost::asio::awaitable<Result<records::DeletionStatus>> fetch_deletion_status(http::Client client,
                                                                              const records::PlatformConfig& config,
                                                                              const std::string& app_version,
                                                                              const records::Receipt& receipt) {
  auto built = deletion_status_request(config, app_version, receipt);
  http::Request request = CO_TRY(std::move(built));
  auto sent = co_await client.send(std::move(request));
  // Whatever kept the request from being answered, the caller sees one code, and the receipt is
  // left unchanged.
  if (!sent) co_return fail(std::string(kNetworkUnavailable));
  const std::uint16_t status = sent->status();
  // Kept apart from the other failures because callers weigh it against the receipt: with accepted
  // false it can mean that the request never reached the platform.
  if (status == 404) {
    sent->abort();
    co_return fail(std::string(kDeletionNotFound));
  }
  // Only 200 to 299 goes on to the body; 302 and 500, for example, both end here.
  if (status < 200 || status > 299) {
    sent->abort();
    co_return fail(std::string(kDeletionUnavailable));
  }
  auto read = co_await read_platform_body(*sent);
  std::string body = CO_TRY(std::move(read));
  auto parsed = records::deletion_status_parse(body);
  if (!parsed) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::move(*parsed);
}

// One call of a repeated check: it asks the platform, then brings this device into line with the
// answer. The flags or the state already reached skip what is done, so a call that failed halfway
// is made good by the next one.
boost::asio::awaitable<Result<std::optional<records::DeletionStatus>>> account_deletion_status(
    desktop::App& app, std::shared_ptr<PlatformStore> store) {
  using Answer = std::optional<records::DeletionStatus>;
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = credential_space_of(app, config);
  // A device without a pending deletion answers without waiting for the session lock.
  auto first = co_await read_pending_deletion(app, space);
  if (!CO_TRY(std::move(first))) co_return Answer{};
  auto session_guard = co_await store->session_lock.write();
  // Read again under the lock, since a dismissal may have removed the entry, or a confirmation
  // changed it, while this call waited.
  auto again = co_await read_pending_deletion(app, space);
  std::optional<std::string> stored = CO_TRY(std::move(again));
  if (!stored) co_return Answer{};
  auto parsed = records::receipt_parse(*stored);
  if (!parsed) co_return fail(std::string(kDeletionFailed));
  records::Receipt receipt = std::move(*parsed);

  auto fetched = co_await fetch_deletion_status(store->platform_client, config, app.context().config.version, receipt);
  if (!fetched) {
    // An unaccepted receipt the platform does not know becomes an answer, not an error, and asks
    // for a new sign-in. For an accepted receipt the same 404 is passed on as a failure.
    if (fetched.error() == kDeletionNotFound && !receipt.accepted)
      co_return Answer(records::DeletionStatus{receipt.id, std::string(kDeletionUnconfirmed),
                                               std::string(kReauthRequired)});
    co_return fail(fetched.error());
  }
  records::DeletionStatus status = std::move(*fetched);
  if (status.id != receipt.id) co_return fail(std::string(kDeletionFailed));
  // A status for this id proves that the request arrived, even if confirm_account_deletion saw an
  // error, so the acceptance is made up for here.
  if (!receipt.accepted) {
    receipt.accepted = true;
    auto marked = co_await mark_account_deletion(app, config, receipt);
    CO_TRY(std::move(marked));
  }
  auto signed_out = co_await sign_out_deleted_account(app, *store, space, receipt.owner);
  CO_TRY(std::move(signed_out));

  if (status.phase == kDeletionCompleted && !receipt.local_cleaned) {
    // Taken after the session lock, in the same order as at start-up, and held until the clean-up
    // is recorded.
    auto transcripts = co_await transcript_storage_lock().lock();
    auto ran = co_await run_local_deletion(app, receipt.owner);
    // CO_TRY removes the outer result only; whether the deletion itself worked is still to be
    // checked.
    Status deleted = CO_TRY(std::move(ran));
    if (!deleted) {
      // The receipt stays as it was, so that the next check deletes again.
      status.phase = std::string(kDeletionLocalCleanup);
      status.error_code = std::string(kLocalDeleteFailed);
      co_return Answer(std::move(status));
    }
    // Set only after the deletion succeeded. If saving it fails, the stored receipt still says
    // false and the next check deletes once more.
    receipt.local_cleaned = true;
    auto marked = co_await mark_account_deletion(app, config, receipt);
    CO_TRY(std::move(marked));
  }
  co_return Answer(std::move(status));
}

// Two cases let the receipt go: the platform reports completion and the local data is cleaned, or
// an unaccepted request is still unknown to the platform after the waiting time. All other
// outcomes, a network failure included, are refused as pending.
boost::asio::awaitable<Status> account_dismiss_deletion(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto session_guard = co_await store->session_lock.write();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  const std::string space = credential_space_of(app, config);
  auto read = co_await read_pending_deletion(app, space);
  std::optional<std::string> stored = CO_TRY(std::move(read));
  // With nothing stored the goal is already reached, so dismissing twice succeeds.
  if (!stored) co_return Status{};
  auto parsed = records::receipt_parse(*stored);
  if (!parsed) {
    // Nothing could ever follow such an entry to its end: keeping it would hold the deletion
    // screen open for good and refuse every later deletion.
    TOLVEK_LOG_DIAGNOSTIC("Dismissed a pending account deletion whose receipt could not be read");
    co_return co_await remove_pending_deletion(app, space);
  }
  const records::Receipt receipt = std::move(*parsed);
  auto fetched = co_await fetch_deletion_status(store->platform_client, config, app.context().config.version, receipt);
  bool dismiss = false;
  if (fetched) {
    dismiss = fetched->phase == kDeletionCompleted && receipt.local_cleaned;
  } else if (fetched.error() == kDeletionNotFound && !receipt.accepted) {
    auto clock = unix_time_now();
    const std::uint64_t now = CO_TRY(std::move(clock));
    // The times are unsigned. With created_at 1060 and a clock set back to 1000, the plain
    // difference would wrap to a huge age and dismiss at once; here it becomes 0.
    const std::uint64_t age = now > receipt.created_at ? now - receipt.created_at : 0;
    // The limit itself still waits: an age of 180 is refused, 181 is dismissed.
    dismiss = age > kUnconfirmedDeletionSeconds;
  }
  if (!dismiss) co_return fail(std::string(kDeletionPending));
  co_return co_await remove_pending_deletion(app, space);
}

namespace {

// The receipt of a clean-up that began and was never recorded as done, or none.
boost::asio::awaitable<std::optional<records::Receipt>> interrupted_cleanup(desktop::App& app, const std::string& space,
                                                                           const std::filesystem::path& dir) {
  auto read = co_await read_pending_deletion(app, space);
  // A failed read counts as nothing to finish, as nobody waits for an answer at start-up. The
  // first test is for the read, the second for the entry.
  if (!read || !*read) co_return std::nullopt;
  auto parsed = records::receipt_parse(**read);
  if (!parsed || !parsed->accepted || parsed->local_cleaned) co_return std::nullopt;
  // The tombstone is written only once the platform has reported the deletion complete: with it in
  // place, the clean-up had begun and may finish without asking the platform again.
  auto look = [tombstone = account_tombstone_path(dir, parsed->owner)]() -> Result<bool> {
    auto found = base::exists_no_follow(base::posix_file_system(), tombstone);
    if (!found) return fail(found.error().message);
    return *found;
  };
  auto found = co_await run_credential_task(app, std::move(look));
  // If the look itself fails, the clean-up is left to the status check, which does not depend on
  // the tombstone.
  if (!found || !*found) co_return std::nullopt;
  co_return std::move(*parsed);
}

}  // namespace

boost::asio::awaitable<void> finish_interrupted_local_cleanup(desktop::App& app) {
  auto store = app.managed<PlatformStore>();
  auto config = read_platform_config(app);
  auto dir = app.app_data_dir();
  // Without a store, a configuration or a data directory there is nothing to work on, so the start
  // goes on without a message.
  if (!store || !config || !dir) co_return;
  const std::string space = credential_space_of(app, *config);
  // Looked at without the session lock first: a start with nothing to finish holds nobody back.
  auto pending = interrupted_cleanup(app, space, *dir);
  if (!co_await std::move(pending)) co_return;
  auto session_guard = co_await store->session_lock.write();
  // The first look only decides whether to wait for the lock. A status check may have finished the
  // clean-up since, so the receipt used below is the one read now.
  auto again = co_await interrupted_cleanup(app, space, *dir);
  if (!again) co_return;
  records::Receipt receipt = std::move(*again);
  auto transcripts = co_await transcript_storage_lock().lock();
  auto ran = co_await run_local_deletion(app, receipt.owner);
  // Covers both layers: the task failed, or it ran and the deletion did not succeed. The receipt
  // keeps local_cleaned false, which leaves the work open for the status check or the next start.
  if (!ran || !*ran) {
    TOLVEK_LOG_DIAGNOSTIC("The interrupted clean-up of a deleted account's local data could not be finished");
    co_return;
  }
  receipt.local_cleaned = true;
  auto marked = co_await mark_account_deletion(app, *config, receipt);
  if (!marked) TOLVEK_LOG_DIAGNOSTIC("The finished clean-up of a deleted account's local data could not be recorded");
}

namespace {

// The awaitable is taken by value, so this coroutine owns the work it waits for. An empty status
// goes through the same writer and is an answer like any other, not an error.
boost::asio::awaitable<Result<desktop::JsonText>> status_text(
    boost::asio::awaitable<Result<std::optional<records::DeletionStatus>>> body) {
  auto status = co_await std::move(body);
  std::optional<records::DeletionStatus> answer = CO_TRY(std::move(status));
  co_return desktop::JsonText{records::deletion_status_response(answer)};
}

}  // namespace

// The handlers share one pattern: get the store or reply with its error, then hand a coroutine to
// answer_from_task. The shared pointer moves into that coroutine and keeps the store alive while
// it runs.
std::vector<desktop::CommandEntry> deletion_commands() {
  using desktop::CommandCall;
  using desktop::NoAnswer;
  using desktop::NoArgs;
  return {
      desktop::declare<OwnerArgs, NoAnswer>(
          "account_deletion_code", desktop::RunKind::async,
          [](CommandCall& call, OwnerArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, account_deletion_code(*call.app, std::move(*store), args.owner));
          },
          {.errors = error_codes(kSessionErrors, kAuthRequestErrors, std::array{kDeletionPending, kEmailRequired})}),
      desktop::declare<ConfirmDeletionArgs, NoAnswer>(
          "account_confirm_deletion", desktop::RunKind::async,
          [](CommandCall& call, ConfirmDeletionArgs args) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, confirm_account_deletion(*call.app, std::move(*store), args.owner, std::move(args.code)));
          },
          {.errors = error_codes(std::array{kInvalidCode, kDeletionPending, kEmailRequired, kDeletionFailed,
                                            kRandomSourceUnavailable},
                                 kSessionErrors, kAuthRequestErrors, kPlatformRequestErrors)}),
      desktop::declare<NoArgs, std::optional<records::DeletionStatus>>(
          "account_deletion_status", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, status_text(account_deletion_status(*call.app, std::move(*store))));
          },
          {.errors = {kPlatformNotConfigured, kNetworkUnavailable, kDeletionUnavailable, kInvalidPlatformResponse,
                      kPlatformResponseTooLarge, kInvalidPlatformPath, kDeletionFailed}}),
      desktop::declare<NoArgs, NoAnswer>(
          "account_dismiss_deletion", desktop::RunKind::async,
          [](CommandCall& call, NoArgs) {
            // The errors declared for this command name no network code, because
            // account_dismiss_deletion turns a failed status request into kDeletionPending.
            auto store = platform_store_arg(call);
            if (!store) return call.reply.fail(store.error());
            answer_from_task(call, account_dismiss_deletion(*call.app, std::move(*store)));
          },
          {.errors = {kPlatformNotConfigured, kDeletionPending, kInvalidSystemTime}}),
  };
}

}  // namespace tolvek::platform
