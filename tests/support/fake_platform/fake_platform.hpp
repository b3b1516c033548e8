#pragma once
// A fake of the maker's hosted backend on the fake-server kit, over HTTPS on 127.0.0.1 with an
// authority made when it starts: the authentication service (below "auth/v1/") and the platform API
// (below "functions/v1/platform/v1/"). It issues JWT access tokens ("sub" and "session_id" in the
// payload, any signature) and rotating refresh tokens whose reuse it refuses, logs every request
// and can be told to fail, delay, stall or cut off any route.
//
// Built: "authorize" (and the identity link's form of it, answering the provider page as JSON) with
// the browser's side of the provider (finish_provider), the pkce and refresh grants, "otp" and "verify" (one-time codes), GET/PUT "user", "logout", and on the platform
// API "me", "me/installation", "me/email-locale", deletions ("me/deletions" and the status of each
// one), cloud actions (the streamed start, then GET, recover and DELETE of each started action) and
// any document or handler set with set_api_answer or set_api_handler. Action ids that were never
// started (or were forgotten) are not routed (the kit answers 404 without a platform code) unless
// answer_unknown_actions is asked for; the actions, and the statuses of the deletions, are routed
// below one prefix each, so the server's routes do not grow with them. A request whose head is over
// the kit's limit is answered 414 or 431 with the platform's error shape ("URI_TOO_LONG",
// "REQUEST_HEADER_FIELDS_TOO_LARGE").

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server/fake_server.hpp"

namespace tolvek::test {

class FakePlatform {
 public:
  // Supabase's publishable-key prefix and 31 letters, digits and underscores.
  static constexpr const char* kPublishableKey = "sb_publishable_fake_platform_key_0123456";
  static constexpr const char* kApiPrefix = "/functions/v1/platform/v1/";

  FakePlatform();
  // A platform whose server has these options (a lasting certificate, a chosen port).
  explicit FakePlatform(const FakeServer::Options& options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "https://127.0.0.1:<port>/".
  std::string supabase_url() const;
  std::string ca_file() const;
  FakeServer& server() { return server_; }

  struct Account {
    std::string id;  // a UUID
    std::string email;
  };
  struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::string session_id;
  };
  // Starts a session for the account, as a completed sign-in would.
  Tokens open_session(const Account& account);
  // The "expires_in" of the token answers from now on (3600 at start).
  void set_expires_in(std::uint64_t seconds);
  // Every access token issued so far is refused with "AUTH_REQUIRED" from now on.
  void revoke_access_tokens();
  // The refresh token is refused as unknown from now on.
  void forget_refresh_token(const std::string& refresh_token);
  // Who signs in at a provider's page, and the code the next one-time-code mail carries.
  void set_provider_account(const std::string& provider, const Account& account);
  void set_next_otp_code(const std::string& code);
  // The browser's side of a provider page: the address "authorize" sent the browser to, finished
  // with the given outcome ("" for success, else an "error" value with its "error_code"); answers
  // the address the provider sends the browser back to (the redirect_to with its query).
  std::string finish_provider(const std::string& provider_page, const std::string& error = {},
                              const std::string& error_code = {});
  // The text a started cloud action streams (one delta) and completes with.
  void set_action_result(const std::string& text);
  // Cloud actions started from now on: stored with this status ("completed" at start; any other
  // status keeps no result and no source), and answered with the stream's answer instead of the
  // usual "action", one "delta" and "completed" (none: the usual). See fake_platform_actions.cpp.
  using ActionStream = std::function<ScriptedAnswer(const std::string& id, const boost::json::object& snapshot)>;
  void set_action_status(const std::string& status);
  void set_action_stream(ActionStream stream);
  // The stored snapshot of a started action, replaced (for settling an action later); false when
  // the action was never started.
  bool set_action_snapshot(const std::string& id, boost::json::object snapshot);
  // Every route below "ai/actions/" of an action that was never started (or was forgotten) answers
  // as the platform answers an action it does not know: 404 with the code "ACTION_NOT_FOUND", after
  // the checks of every platform route; a route the platform does not have of a known action
  // answers 404 "NOT_FOUND". A refused start leaves its id unknown.
  void answer_unknown_actions();
  // An event-stream piece: "event: <name>\ndata: <data>\n\n".
  static std::string sse_event(const std::string& name, const std::string& data);

  // The phase the status of every deletion reports from now on ("queued" at start).
  void set_deletion_phase(const std::string& phase);
  // The platform API answers the JSON for method + path (relative to the API base).
  void set_api_answer(const std::string& method, const std::string& api_path, boost::json::value answer);
  // The platform API answers method + path with the handler, given the signed-in account, once the
  // request carries the platform headers and a valid token (refused like every platform route
  // otherwise). The handler runs without the platform's lock.
  using ApiHandler = std::function<ScriptedAnswer(const RecordedRequest& request, const Account& account)>;
  void set_api_handler(const std::string& method, const std::string& api_path, ApiHandler handler);
  // The platform API answers method + each path below `api_prefix` (relative to the API base, ending
  // in "/") that `find` routes, as set_api_handler's routes answer and with their faults: `find` is
  // given the rest of the path (without the query) and gives its handler, or none to leave the path
  // unrouted (the kit's 404 without a platform code, before any check). A route set for an exact
  // path below the prefix goes first; `find` runs without the platform's lock. One route for all of
  // them, so that the server's routes do not grow with what is routed there (each session's paths).
  using ApiRoutes = std::function<std::optional<ApiHandler>(const std::string& below)>;
  void set_api_routes_below(const std::string& method, const std::string& api_prefix, ApiRoutes find);
  // A path below such a prefix of the form "<id>/<action>", split in two; nothing for another form.
  struct IdAndAction {
    std::string id;
    std::string action;
  };
  static std::optional<IdAndAction> split_id_and_action(const std::string& below) {
    const std::size_t slash = below.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return IdAndAction{below.substr(0, slash), below.substr(slash + 1)};
  }

  // The user record GET "auth/v1/user" answers for an account (fake_platform_identities.cpp): made
  // from its session at first, with the one identity "email"; a PUT of "auth/v1/user" asks for an
  // e-mail change (its code is the next one-time code), confirmed by "verify" of type
  // "email_change", and a finished identity link adds its provider.
  struct UserRecord {
    std::string email;
    std::string new_email;  // empty: no change waits
    std::vector<std::string> providers;
  };
  std::optional<UserRecord> user_record(const std::string& account_id) const;
  void set_user_record(const std::string& account_id, UserRecord record);
  // Whether a confirmed e-mail change answers with a new session (true at start).
  void set_email_change_session(bool with_session);
  // The browser's side of an identity link, as finish_provider; on success the provider joins the
  // identities of the account that asked for the link.
  std::string finish_link(const std::string& provider_page, const std::string& error = {},
                          const std::string& error_code = {});

  // Holds answers back until it is opened (the request is already in the log meanwhile).
  class Gate {
   public:
    void open();
    void wait();

   private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
  };

  struct Fault {
    std::uint16_t status = 0;  // 0: the route answers as usual, after the delay
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool cut_off = false;  // close mid-body
    bool stall = false;    // never answer
    int times = -1;        // how many requests it applies to; -1: all
    std::shared_ptr<Gate> gate;  // when set, the answer waits for it
  };
  // `route` is the path as requested, without the query ("/auth/v1/token", "/functions/v1/...").
  void set_fault(const std::string& method, const std::string& route, Fault fault);
  void clear_faults();

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count(const std::string& method, const std::string& route) const { return server_.count(method, route); }
  std::size_t refresh_count() const;
  // Refresh tokens that were presented a second time (and refused).
  std::size_t reused_refresh_tokens() const;

  // header.payload.signature, each base64url without padding.
  static std::string make_jwt(const boost::json::object& claims);

  // ---- hooks for a platform that runs on its own (see fake_platform_durable.cpp) ----
  // What lasts across runs: accounts, provider accounts, sessions with their tokens (the spent
  // refresh tokens of live sessions only), the accounts' user records and the pending deletions.
  boost::json::object durable_state() const;
  // Replaces that state with a saved one; false, and nothing changed, when it does not read.
  bool restore_durable_state(const boost::json::value& state);
  // Called after every answered request, on the server's thread (to save the state, say).
  void set_after_request(std::function<void()> hook);
  // Makes (and delivers) the code of each one-time-code mail, in place of set_next_otp_code.
  using OtpMailer = std::function<std::string(const std::string& email)>;
  void set_otp_mailer(OtpMailer mailer);
  // Answers every cloud action start, once the action is stored as "running" without a result, in
  // place of the scripted stream.
  using ActionAnswerer = std::function<ScriptedAnswer(const RecordedRequest& request, const std::string& id)>;
  void set_action_answerer(ActionAnswerer answerer);
  // Checks every cloud action start before the action is stored: a code refuses the start with 400
  // and that platform code, and nothing is kept. Called under the platform's lock: it must not
  // call the platform.
  using ActionCheck = std::function<std::optional<std::string>(const RecordedRequest& request)>;
  void set_action_check(ActionCheck check);
  // Settles a running action with the snapshot; false when the action is unknown or no longer running.
  bool settle_running_action(const std::string& id, boost::json::object snapshot);
  // Settles a running action with the snapshot once `at` has come, as a platform finishes an action
  // whatever its client does meanwhile (reads it, drops its stream, goes away): every read from then
  // on sees it settled. A cancel before then cancels the action instead.
  void settle_action_at(const std::string& id, boost::json::object snapshot, std::chrono::steady_clock::time_point at);
  std::optional<boost::json::object> action_snapshot(const std::string& id) const;
  // ---- cloud actions kept across runs (fake_platform_kept_actions.cpp) ----
  // The account that started the action; none for an unknown one.
  std::optional<std::string> action_owner(const std::string& id) const;
  // Called, without the platform's lock, after a running action was settled, cancelled or given
  // another snapshot (to keep it, say).
  using ActionChanged = std::function<void(const std::string& id)>;
  void set_action_changed(ActionChanged changed);
  // An action of an earlier run, answered as a started one; false when the id is taken already.
  bool restore_action(const std::string& id, const std::string& owner, boost::json::object snapshot);
  // The action is known no more: every route of it answers as for an unknown one.
  void forget_action(const std::string& id);
  // ---- the update manifest and package on the public storage (fake_platform_updates.cpp) ----
  static constexpr const char* kUpdateManifestRoute = "/storage/v1/object/public/downloads/updates/linux-latest.json";
  static constexpr const char* kUpdatePackageRoute = "/storage/v1/object/public/downloads/updates/tolvek-update.tar.gz";
  // How the package is sent: whole with its length, chunked without one, cut off after half of it,
  // or stalled after half of it (the connection kept open, nothing more sent).
  enum class PackageServing { whole, without_length, cut_off, stalled };
  struct UpdateRelease {
    std::string version;
    std::string notes;
    std::string signature;  // base64 of the package's .minisig file
    std::string package;    // the bytes served
    PackageServing serving = PackageServing::whole;
    std::size_t piece = 64 * 1024;
    std::chrono::milliseconds piece_delay{0};  // before each piece
  };
  // What the manifest offers from now on; none (the start): it answers 204, nothing to offer.
  void set_update_release(std::optional<UpdateRelease> release);
  // The package address the manifest names.
  std::string update_package_url() const;

  // Where "authorize" sends the browser: "<page>?provider=<name>&state=<state>" in place of the
  // providers' own hosts.
  void set_provider_page(std::string page);
  // The account of the address, made when there is none yet.
  Account account_for_email(const std::string& email);

 private:
  struct SessionState {
    std::string user_id;
    std::string email;
    std::string session_id;
    std::uint64_t serial = 0;  // when the token was issued
  };
  // What one session keeps of its past: the latest spent refresh tokens (enough to tell a reused
  // token from an unknown one across a few rotations) and the latest access tokens (long expired
  // on a real platform by the time this many newer ones exist), so that neither grows for ever.
  static constexpr std::size_t kSpentTokensKept = 4;
  static constexpr std::size_t kAccessTokensKept = 16;
  void prune_session_tokens_locked(const std::string& session_id);
  // The status of each deletion, below one route ("me/deletions/<id>").
  ScriptedAnswer deletion_route(const RecordedRequest& request);
  ScriptedAnswer deletion_status(const RecordedRequest& request, const std::string& id);

  using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;
  void route(const std::string& method, const std::string& path, Handler handler);
  std::optional<ScriptedAnswer> take_fault(const std::string& method, const std::string& path,
                                           std::chrono::milliseconds& extra_delay);
  Tokens issue_locked(const SessionState& session);
  ScriptedAnswer token_answer_locked(const SessionState& session);
  // The session of a valid bearer token, or the refusal to answer.
  std::optional<SessionState> bearer_locked(const RecordedRequest& request) const;

  ScriptedAnswer authorize(const RecordedRequest& request);
  ScriptedAnswer link_identity(const RecordedRequest& request);
  ScriptedAnswer pkce(const RecordedRequest& request);
  ScriptedAnswer otp(const RecordedRequest& request);
  ScriptedAnswer verify(const RecordedRequest& request);
  ScriptedAnswer refresh(const RecordedRequest& request);
  ScriptedAnswer user(const RecordedRequest& request);
  ScriptedAnswer logout(const RecordedRequest& request);
  ScriptedAnswer api(const RecordedRequest& request, const std::string& api_path);
  // The handler's answer once the request passed the checks of every platform route.
  ScriptedAnswer checked_api_answer(const RecordedRequest& request, const ApiHandler& handler);
  ScriptedAnswer start_action(const RecordedRequest& request);
  // Every route below "ai/actions/": the GET, recover and DELETE of a stored action, and the
  // answer to anything else there.
  ScriptedAnswer action_route(const RecordedRequest& request);
  ScriptedAnswer read_action(const RecordedRequest& request, const std::string& id);
  ScriptedAnswer cancel_action(const RecordedRequest& request, const std::string& id);
  // A route's answer: its fault when one is set for method + path, else the handler's, and then the
  // after-request hook.
  ScriptedAnswer answer_route(const std::string& method, const std::string& path, const Handler& handler,
                              const RecordedRequest& request);
  void action_changed(const std::string& id);
  ScriptedAnswer create_deletion(const RecordedRequest& request);
  // The refusal of a platform request without the platform headers or a valid token, or none.
  std::optional<ScriptedAnswer> refuse_locked(const RecordedRequest& request) const;
  // The same, and for an action of another account than the token's the platform's not-found answer.
  std::optional<ScriptedAnswer> refuse_action_locked(const RecordedRequest& request, const std::string& id) const;

  void route_updates();
  std::optional<UpdateRelease> update_release_;

  // Identities and e-mail change (fake_platform_identities.cpp).
  void route_identities();
  UserRecord& user_record_locked(const SessionState& session);
  ScriptedAnswer user_record_answer(const RecordedRequest& request);
  ScriptedAnswer change_email(const RecordedRequest& request);
  ScriptedAnswer verify_with_email_change(const RecordedRequest& request);
  ScriptedAnswer otp_for_known_accounts(const RecordedRequest& request);
  ScriptedAnswer link_identity_of_user(const RecordedRequest& request);
  std::map<std::string, UserRecord> user_records_;                          // by account id
  std::map<std::string, std::string> email_change_codes_;                   // account id -> code
  std::map<std::string, std::pair<std::string, std::string>> link_states_;  // state -> account id, provider
  bool email_change_session_ = true;

  FakeServer server_;
  mutable std::mutex mutex_;
  std::uint64_t expires_in_ = 3600;
  std::uint64_t serial_ = 0;
  std::map<std::string, SessionState> access_tokens_;   // valid ones
  std::map<std::string, SessionState> refresh_tokens_;  // unused ones
  std::map<std::string, SessionState> used_refresh_tokens_;  // spent ones of live sessions
  std::size_t refreshes_ = 0;
  std::size_t reuses_ = 0;
  std::map<std::pair<std::string, std::string>, boost::json::value> api_answers_;
  struct PendingAuthorization {
    std::string provider, redirect_to, challenge;
  };
  std::map<std::string, PendingAuthorization> authorizations_;  // by state
  std::map<std::string, std::pair<std::string, Account>> auth_codes_;  // code -> challenge, account
  std::map<std::string, Account> provider_accounts_;
  std::map<std::string, std::string> otp_codes_;  // e-mail -> code
  std::map<std::string, Account> accounts_by_email_;
  std::string next_otp_code_ = "123456";
  std::string action_result_ = "fake answer";
  // A settlement whose time has come replaces the running snapshot (under the lock; reads apply it).
  void apply_due_settle_locked(const std::string& id) const;
  struct ScheduledSettle {
    std::chrono::steady_clock::time_point at;
    boost::json::object snapshot;
  };
  mutable std::map<std::string, boost::json::object> actions_;  // id -> snapshot
  mutable std::map<std::string, ScheduledSettle> scheduled_settles_;  // id -> its later settlement
  std::map<std::string, std::string> action_owners_;  // id -> account id of the starter
  std::string action_status_ = "completed";
  bool answer_unknown_actions_ = false;
  ActionStream action_stream_;
  std::string deletion_phase_ = "queued";
  std::map<std::string, std::string> deletions_;  // id -> SHA-256 of the receipt secret (hex)
  std::map<std::pair<std::string, std::string>, Fault> faults_;
  std::function<void()> after_request_;
  OtpMailer otp_mailer_;
  ActionAnswerer action_answerer_;
  ActionCheck action_check_;
  ActionChanged action_changed_;
  std::string provider_page_;
};

}  // namespace tolvek::test
