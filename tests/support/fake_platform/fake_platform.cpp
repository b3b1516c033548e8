/*
 * Plays a sign-in service and an application API from maps held in memory. Signing in through a
 * provider page or a mailed code ends in token_answer_locked, which issues an access and a refresh
 * token; API routes then look the access token up before they answer. Handlers registered through
 * route() pass through answer_route, which applies a fault set by the test before the real handler
 * runs. Handlers and test-side setters share the state under mutex_, and methods ending in _locked
 * expect the caller to hold it. Callers release it before calling methods that lock it themselves.
 */
#include "support/fake_platform/fake_platform.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "support/fake_platform/fake_platform_compression.hpp"

namespace tolvek::test {
namespace bj = boost::json;
namespace {

ScriptedAnswer json_answer(std::uint16_t status, const bj::value& body) {
  return text_answer(status, "application/json", bj::serialize(body));
}

// API routes carry the error code nested, as {"error":{"code":...}}, while the sign-in routes put
// error_code at the top level.
ScriptedAnswer platform_error(std::uint16_t status, const char* code) {
  return json_answer(status, bj::object{{"error", bj::object{{"code", code}}}});
}

// The count is of random bytes before encoding, so the text is longer: 18 bytes become 24
// characters.
std::string random_text(std::size_t bytes) {
  // The generator is shared and needs its own lock, because some callers hold mutex_
  // (issue_locked) and others do not (authorize).
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::string out(bytes, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xff);
  return base::base64url_encode(base::as_bytes(out));
}

std::string uuid_text() { return base::new_uuid_v4_string().value_or("00000000-0000-4000-8000-000000000000"); }

// Nothing for text that does not parse and for JSON that is no object, so handlers can treat both
// as a missing body.
std::optional<bj::object> json_object(const std::string& body) {
  boost::system::error_code error;
  bj::value value = bj::parse(body, error);
  if (error || !value.is_object()) return std::nullopt;
  return value.as_object();
}

const std::map<std::string, std::string> kProviderHosts = {
    {"apple", "appleid.apple.com"}, {"azure", "login.microsoftonline.com"}, {"google", "accounts.google.com"}};

// The decoded query pairs of a target or URL, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  // A request target starts with "/" and has no scheme or host, which parse_uri would require;
  // finish_provider passes a full URL instead.
  auto parsed = target.starts_with("/") ? boost::urls::parse_origin_form(target) : boost::urls::parse_uri(target);
  // Text that does not parse gives no pairs, so callers see it as missing parameters.
  if (!parsed) return out;
  for (auto param : parsed->params()) out.emplace_back(param.key, param.has_value ? param.value : "");
  return out;
}

// The first pair with the key wins. A missing key and an empty value look the same to the caller.
std::string query_value(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

// The S256 challenge of PKCE: the SHA-256 digest of the verifier, in base64url.
std::string challenge_of(const std::string& verifier) {
  return base::base64url_encode(base::sha256(verifier));
}

// The raw query, not decoded, for comparing it as a whole.
std::string query_of(const std::string& target) {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace

FakePlatform::FakePlatform() : FakePlatform(FakeServer::Options{FakeServer::Tls::on, {}, {}, {}, 0}) {}

FakePlatform::FakePlatform(const FakeServer::Options& options) : server_(options) {
  route("POST", "/auth/v1/token", [this](const RecordedRequest& r) {
    const std::string query = query_of(r.target);
    // The whole query is compared, so a further parameter beside grant_type leads to the 400
    // below.
    if (query == "grant_type=refresh_token") return refresh(r);
    if (query == "grant_type=pkce") return pkce(r);
    return json_answer(400, bj::object{{"error_code", "unsupported_grant_type"}});
  });
  route("GET", "/auth/v1/authorize", [this](const RecordedRequest& r) { return authorize(r); });
  route("GET", "/auth/v1/user", [this](const RecordedRequest& r) { return user(r); });
  route("PUT", "/auth/v1/user", [this](const RecordedRequest& r) {
    // Only the token is checked; the body is not read and the account stays as it was.
    std::lock_guard lock(mutex_);
    if (!bearer_locked(r)) return json_answer(401, bj::object{{"error_code", "bad_jwt"}});
    return json_answer(200, bj::object{});
  });
  route("POST", "/auth/v1/logout", [this](const RecordedRequest& r) { return logout(r); });
  route("POST", "/auth/v1/otp", [this](const RecordedRequest& r) { return otp(r); });
  route("POST", "/auth/v1/verify", [this](const RecordedRequest& r) { return verify(r); });
  route("GET", "/auth/v1/user/identities/authorize", [this](const RecordedRequest& r) { return link_identity(r); });
  for (const char* served : {"me", "me/installation", "me/email-locale"}) {
    // Copied into a string that the handler captures by value, since the handler outlives the
    // loop. Both methods are registered for each path, and api() answers 404 for a pair it has no
    // answer to.
    std::string api_path = served;
    for (const char* method : {"GET", "POST"})
      route(method, kApiPrefix + api_path, [this, api_path](const RecordedRequest& r) { return api(r, api_path); });
  }
  route("POST", kApiPrefix + std::string("ai/actions"), [this](const RecordedRequest& r) { return start_action(r); });
  // Every action below one prefix, so that the routes stay as many however many actions start.
  for (const char* method : {"GET", "POST", "DELETE", "PUT", "PATCH"})
    server_.set_prefix_handler(method, std::string(kApiPrefix) + "ai/actions/",
                               [this](const RecordedRequest& r) { return action_route(r); });
  server_.set_head_too_large_answer([](std::uint16_t status) {
    return platform_error(status, status == 414 ? "URI_TOO_LONG" : "REQUEST_HEADER_FIELDS_TOO_LARGE");
  });
  route("POST", kApiPrefix + std::string("me/deletions"), [this](const RecordedRequest& r) { return create_deletion(r); });
  // The status of every deletion below one prefix too.
  server_.set_prefix_handler("POST", std::string(kApiPrefix) + "me/deletions/",
                             [this](const RecordedRequest& r) { return deletion_route(r); });
  route_identities();
  route_updates();
}

FakePlatform::~FakePlatform() = default;

std::string FakePlatform::supabase_url() const { return server_.base_url() + "/"; }
std::string FakePlatform::ca_file() const { return server_.ca_file(); }

// The third part is random text, not a signature over the first two. Nothing here verifies it:
// bearer_locked accepts a token because it is in access_tokens_. The random part also keeps two
// tokens with equal claims apart.
std::string FakePlatform::make_jwt(const bj::object& claims) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  const std::string payload = bj::serialize(claims);
  return base::base64url_encode(base::as_bytes(header)) + "." + base::base64url_encode(base::as_bytes(payload)) +
         "." + random_text(32);
}

// An opened gate stays open: those waiting now go on, and a later wait() returns at once.
void FakePlatform::Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void FakePlatform::Gate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

// Wraps the handler so that a fault is looked up at each request under the method and path
// registered here; a fault set after the route was registered therefore works too.
void FakePlatform::route(const std::string& method, const std::string& path, Handler handler) {
  server_.set_handler(method, path, [this, method, path, handler = std::move(handler)](const RecordedRequest& r) {
    return answer_route(method, path, handler, r);
  });
}

ScriptedAnswer FakePlatform::answer_route(const std::string& method, const std::string& path, const Handler& handler,
                                          const RecordedRequest& request) {
  std::chrono::milliseconds extra{0};
  // A fault with an answer of its own replaces the handler entirely: the handler changes no state,
  // and after_request_ is not called.
  if (auto faulty = take_fault(method, path, extra)) return *faulty;
  ScriptedAnswer answer = handler(request);
  // Added to the delay the handler chose, not put in its place.
  answer.head_delay += extra;
  std::function<void()> after;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called without it, so the callback may itself use methods that
    // take mutex_.
    after = after_request_;
  }
  if (after) after();
  return answer;
}

// Gives either a complete answer to send instead of the handler's, or nothing. In the second case
// extra_delay may have been set for the real answer.
std::optional<ScriptedAnswer> FakePlatform::take_fault(const std::string& method, const std::string& path,
                                                       std::chrono::milliseconds& extra_delay) {
  std::unique_lock lock(mutex_);
  auto it = faults_.find({method, path});
  // A times of 0 is used up, a positive one counts down, and a negative one lasts until the fault
  // is replaced or cleared. With 2, two requests meet the fault and the third goes to the handler.
  if (it == faults_.end() || it->second.times == 0) return std::nullopt;
  Fault fault = it->second;
  if (it->second.times > 0) --it->second.times;
  // The fault was copied, so the wait at the gate can happen without the lock; otherwise the test
  // could not call the other methods while a request is held.
  lock.unlock();
  // The server answers one request at a time, so a closed gate holds every other answer back too.
  if (fault.gate) fault.gate->wait();
  // A fault with neither status nor stall only slows the route or holds it at the gate, and the
  // real handler still answers.
  if (fault.status == 0 && !fault.stall) {
    extra_delay = fault.delay;
    return std::nullopt;
  }
  // A stalling fault may leave its status at 0, and 200 is filled in for it.
  ScriptedAnswer answer = text_answer(fault.status ? fault.status : 200, fault.content_type, fault.body);
  answer.head_delay = fault.delay;
  answer.stall_before_head = fault.stall;
  // A chunked body marks its end with a last chunk, so a client can tell a cut body from a short
  // complete one.
  if (fault.cut_off) {
    answer.chunked = true;
    answer.cut_after_body = true;
  }
  return answer;
}

void FakePlatform::set_fault(const std::string& method, const std::string& route, Fault fault) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier fault of the same method and path together with its remaining count.
  faults_[{method, route}] = std::move(fault);
}

void FakePlatform::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Issues an access and a refresh token for the session. Both are stored with the same new serial,
// which gives their age when old ones are pruned. The session id is kept, so a refresh continues
// the session it came from.
FakePlatform::Tokens FakePlatform::issue_locked(const SessionState& session) {
  ++serial_;
  SessionState issued = session;
  issued.serial = serial_;
  Tokens tokens;
  tokens.session_id = session.session_id;
  tokens.access_token = make_jwt(bj::object{{"sub", session.user_id},
                                            {"session_id", session.session_id},
                                            {"role", "authenticated"},
                                            {"serial", serial_}});
  tokens.refresh_token = random_text(18);
  access_tokens_[tokens.access_token] = issued;
  refresh_tokens_[tokens.refresh_token] = issued;
  // Runs after the new tokens are stored, so they count among the newest.
  prune_session_tokens_locked(session.session_id);
  return tokens;
}

// Keeps the maps from growing over a long session. Only the given session's access tokens and
// spent refresh tokens are thinned out; unspent refresh tokens are left alone.
void FakePlatform::prune_session_tokens_locked(const std::string& session_id) {
  const auto keep_newest = [&](std::map<std::string, SessionState>& tokens, std::size_t kept) {
    std::vector<std::pair<std::uint64_t, std::string>> of_session;
    for (const auto& [token, session] : tokens)
      if (session.session_id == session_id) of_session.emplace_back(session.serial, token);
    if (of_session.size() <= kept) return;
    // The serial comes first in the pair, so sorting puts the oldest token in front.
    std::sort(of_session.begin(), of_session.end());
    // With five tokens and kept at 3, i + 3 < 5 holds for 0 and 1, and the two oldest go. Adding
    // kept to i avoids a subtraction on unsigned numbers.
    for (std::size_t i = 0; i + kept < of_session.size(); ++i) tokens.erase(of_session[i].second);
  };
  // A spent token dropped here is no longer known as reused: presenting it again gives
  // refresh_token_not_found.
  keep_newest(used_refresh_tokens_, kSpentTokensKept);
  keep_newest(access_tokens_, kAccessTokensKept);
}

FakePlatform::Tokens FakePlatform::open_session(const Account& account) {
  std::lock_guard lock(mutex_);
  // Each call starts a session with an id of its own, even for the same account. The serial is
  // left out because issue_locked sets it.
  return issue_locked(SessionState{account.id, account.email, uuid_text()});
}

void FakePlatform::set_expires_in(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

void FakePlatform::revoke_access_tokens() {
  std::lock_guard lock(mutex_);
  // Refresh tokens stay, so a client that now gets 401 can still obtain a new access token.
  access_tokens_.clear();
}

void FakePlatform::forget_refresh_token(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  // The token is not noted as used, so the next refresh with it is answered as not found and not
  // as a reuse.
  refresh_tokens_.erase(refresh_token);
}

void FakePlatform::set_api_answer(const std::string& method, const std::string& api_path, bj::value answer) {
  {
    // The answer is stored before the route is registered, so the first request already finds it.
    // The lock ends before route() is called.
    std::lock_guard lock(mutex_);
    api_answers_[{method, api_path}] = std::move(answer);
  }
  route(method, kApiPrefix + api_path, [this, api_path](const RecordedRequest& r) { return api(r, api_path); });
}

// The handler is called only once the headers and the token have passed the check, and is given
// the account the token belongs to.
void FakePlatform::set_api_handler(const std::string& method, const std::string& api_path, ApiHandler handler) {
  route(method, kApiPrefix + api_path,
        [this, handler = std::move(handler)](const RecordedRequest& r) { return checked_api_answer(r, handler); });
}

void FakePlatform::set_api_routes_below(const std::string& method, const std::string& api_prefix, ApiRoutes find) {
  const std::string prefix = kApiPrefix + api_prefix;
  // Registered with the server directly, since the full path is known only when a request comes.
  // answer_route is then called with that path, so a fault can be set for a single path below the
  // prefix.
  server_.set_prefix_handler(method, prefix, [this, method, prefix, find = std::move(find)](const RecordedRequest& r) {
    const std::string path = r.path();
    // The finder gets what follows the prefix: below "items/", a request for "items/7" is looked
    // up as "7". Nothing found means the path is answered as one without a route.
    std::optional<ApiHandler> handler = find(path.substr(prefix.size()));
    if (!handler) return no_route_answer();
    // Capturing handler by reference is fine here, because answer_route has finished with it
    // before this function returns.
    return answer_route(method, path, [this, &handler](const RecordedRequest& q) { return checked_api_answer(q, *handler); },
                        r);
  });
}

ScriptedAnswer FakePlatform::checked_api_answer(const RecordedRequest& r, const ApiHandler& handler) {
  Account account;
  {
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_locked(r)) return *refused;
    // The session is there without another check: refuse_locked has just found it, under the same
    // lock.
    auto session = bearer_locked(r);
    account = Account{session->user_id, session->email};
  }
  // Called without the lock, so the test's handler may use this object's locking methods.
  return handler(r, account);
}

std::size_t FakePlatform::refresh_count() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

std::size_t FakePlatform::reused_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return reuses_;
}

// Every call issues a new pair of tokens, so it is to be used only once a sign-in or refresh has
// been accepted.
ScriptedAnswer FakePlatform::token_answer_locked(const SessionState& session) {
  Tokens tokens = issue_locked(session);
  return json_answer(200, bj::object{{"access_token", tokens.access_token},
                                     {"token_type", "bearer"},
                                     {"expires_in", expires_in_},
                                     {"refresh_token", tokens.refresh_token},
                                     {"user", bj::object{{"id", session.user_id}, {"email", session.email}}}});
}

std::optional<FakePlatform::SessionState> FakePlatform::bearer_locked(const RecordedRequest& request) const {
  const std::string authorization = request.header("Authorization");
  if (!authorization.starts_with("Bearer ")) return std::nullopt;
  // Skips the seven characters of "Bearer ". The token counts only while it is in access_tokens_,
  // so revoking, pruning or signing out ends it at once.
  auto it = access_tokens_.find(authorization.substr(7));
  if (it == access_tokens_.end()) return std::nullopt;
  return it->second;
}

void FakePlatform::set_provider_account(const std::string& provider, const Account& account) {
  std::lock_guard lock(mutex_);
  provider_accounts_[provider] = account;
}

void FakePlatform::set_next_otp_code(const std::string& code) {
  std::lock_guard lock(mutex_);
  next_otp_code_ = code;
}

ScriptedAnswer FakePlatform::authorize(const RecordedRequest& r) {
  if (r.header("apikey") != kPublishableKey) return json_answer(401, bj::object{{"message", "Invalid API key"}});
  const auto pairs = query_pairs(r.target);
  const std::string provider = query_value(pairs, "provider");
  auto host = kProviderHosts.find(provider);
  // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding; a challenge
  // of another length cannot match a verifier later.
  if (host == kProviderHosts.end() || query_value(pairs, "code_challenge_method") != "s256" ||
      query_value(pairs, "code_challenge").size() != 43 || query_value(pairs, "redirect_to").empty())
    return json_answer(400, bj::object{{"error_code", "validation_failed"}});
  // The state is the one link between the provider page and this request: finish_provider reads it
  // back from the page's URL to find the redirect and the challenge.
  const std::string state = random_text(16);
  {
    std::lock_guard lock(mutex_);
    authorizations_[state] = {provider, query_value(pairs, "redirect_to"), query_value(pairs, "code_challenge")};
  }
  ScriptedAnswer answer = text_answer(302, "", "");
  std::string page;
  {
    std::lock_guard lock(mutex_);
    // Both forms end in "?" or "&", so that the state can be appended directly. A page set by the
    // test also gets the provider's name, which the default page shows by its host.
    page = provider_page_.empty() ? "https://" + host->second + "/authorize?" : provider_page_ + "?provider=" + provider + "&";
  }
  answer.headers.emplace_back("Location", page + "state=" + state);
  return answer;
}

// Stands for the user finishing, or failing, at the provider's page, and answers the URL the
// browser would be sent back to. The URL carries either a code for pkce() or the given error. A
// state that is unknown or already used gives an empty string.
std::string FakePlatform::finish_provider(const std::string& provider_page, const std::string& error,
                                          const std::string& error_code) {
  const std::string state = query_value(query_pairs(provider_page), "state");
  std::lock_guard lock(mutex_);
  auto it = authorizations_.find(state);
  if (it == authorizations_.end()) return {};
  PendingAuthorization pending = it->second;
  // Erased before the outcome is looked at, so a state works once, also when it ends in an error.
  authorizations_.erase(it);
  boost::urls::url back(pending.redirect_to);
  if (!error.empty()) {
    // Appending through params() escapes the value and keeps a query the redirect already has:
    // "?a=1" becomes "?a=1&error=...".
    back.params().append({"error", error});
    if (!error_code.empty()) back.params().append({"error_code", error_code});
    return std::string(back.buffer());
  }
  Account account;
  if (auto known = provider_accounts_.find(pending.provider); known != provider_accounts_.end()) {
    account = known->second;
  } else {
    // The first sign-in with a provider that has no account makes one up and keeps it, so later
    // sign-ins there reach the same user.
    account = {uuid_text(), pending.provider + "-user@example.test"};
    provider_accounts_[pending.provider] = account;
  }
  const std::string code = random_text(24);
  // The challenge is kept with the code, so that only the holder of the matching verifier can
  // exchange it.
  auth_codes_[code] = {pending.challenge, account};
  back.params().append({"code", code});
  return std::string(back.buffer());
}

// Needs a signed-in caller, then reuses authorize() and hands its redirect target back as JSON
// instead of a 302. The lock is released in between because authorize() takes it itself.
ScriptedAnswer FakePlatform::link_identity(const RecordedRequest& r) {
  {
    std::lock_guard lock(mutex_);
    if (!bearer_locked(r)) return json_answer(401, bj::object{{"error_code", "bad_jwt"}});
  }
  ScriptedAnswer page = authorize(r);
  if (page.status != 302) return page;
  for (const auto& [name, value] : page.headers)
    if (name == "Location") return json_answer(200, bj::object{{"url", value}});
  return json_answer(500, bj::object{});
}

// Exchanges the code from finish_provider for tokens of a new session, provided the verifier
// hashes to the challenge that authorize() was given.
ScriptedAnswer FakePlatform::pkce(const RecordedRequest& r) {
  if (r.header("apikey") != kPublishableKey) return json_answer(401, bj::object{{"message", "Invalid API key"}});
  auto body = json_object(r.body);
  const bj::value* code = body ? body->if_contains("auth_code") : nullptr;
  const bj::value* verifier = body ? body->if_contains("code_verifier") : nullptr;
  if (!code || !code->is_string() || !verifier || !verifier->is_string())
    return json_answer(400, bj::object{{"error_code", "validation_failed"}});
  std::lock_guard lock(mutex_);
  auto it = auth_codes_.find(std::string(code->as_string()));
  if (it == auth_codes_.end()) return json_answer(400, bj::object{{"error_code", "flow_state_not_found"}});
  // The pair is copied out, since the next line destroys the entry.
  auto [challenge, account] = it->second;
  auth_codes_.erase(it);  // single use, whatever the verifier
  if (challenge_of(std::string(verifier->as_string())) != challenge)
    return json_answer(400, bj::object{{"error_code", "bad_code_verifier"}});
  return token_answer_locked(SessionState{account.id, account.email, uuid_text()});
}

ScriptedAnswer FakePlatform::otp(const RecordedRequest& r) {
  if (r.header("apikey") != kPublishableKey) return json_answer(401, bj::object{{"message", "Invalid API key"}});
  auto body = json_object(r.body);
  const bj::value* email = body ? body->if_contains("email") : nullptr;
  if (!email || !email->is_string()) return json_answer(400, bj::object{{"error_code", "validation_failed"}});
  const std::string address(email->as_string());
  // The body can be used without a check here: email would be null without one.
  const bj::value* create = body->if_contains("create_user");
  std::lock_guard lock(mutex_);
  if (!accounts_by_email_.contains(address)) {
    // An unknown address is registered only if the request says create_user is true; a missing or
    // non-boolean value counts as false.
    if (!create || !create->is_bool() || !create->as_bool())
      return json_answer(400, bj::object{{"error_code", "otp_disabled"}});
    accounts_by_email_[address] = Account{uuid_text(), address};
  }
  // Overwrites an earlier code, so only the latest one for an address is accepted. The mailer,
  // where set, chooses the code and runs while mutex_ is held.
  otp_codes_[address] = otp_mailer_ ? otp_mailer_(address) : next_otp_code_;
  return json_answer(200, bj::object{});
}

ScriptedAnswer FakePlatform::verify(const RecordedRequest& r) {
  if (r.header("apikey") != kPublishableKey) return json_answer(401, bj::object{{"message", "Invalid API key"}});
  auto body = json_object(r.body);
  const bj::value* email = body ? body->if_contains("email") : nullptr;
  const bj::value* token = body ? body->if_contains("token") : nullptr;
  const bj::value* type = body ? body->if_contains("type") : nullptr;
  if (!email || !email->is_string() || !token || !token->is_string() || !type || !type->is_string())
    return json_answer(400, bj::object{{"error_code", "validation_failed"}});
  std::lock_guard lock(mutex_);
  // This type needs a valid access token and issues no new ones; the account is left as it was.
  if (type->as_string() == "email_change") {
    if (!bearer_locked(r)) return json_answer(401, bj::object{{"error_code", "bad_jwt"}});
    return json_answer(200, bj::object{});
  }
  if (type->as_string() != "email") return json_answer(400, bj::object{{"error_code", "validation_failed"}});
  const std::string address(email->as_string());
  auto code = otp_codes_.find(address);
  // A wrong code leaves the stored one in place, so a further try with the right one still
  // succeeds.
  if (code == otp_codes_.end() || code->second != token->as_string())
    return json_answer(403, bj::object{{"error_code", "otp_expired"}, {"msg", "Token has expired or is invalid"}});
  otp_codes_.erase(code);
  // The account exists by now, since otp() stores it before it stores a code for the address.
  const Account account = accounts_by_email_.at(address);
  return token_answer_locked(SessionState{account.id, account.email, uuid_text()});
}

// Trades a refresh token for a new pair within the same session. Each token works once; the spent
// one is remembered so that a second use can be told from an unknown token.
ScriptedAnswer FakePlatform::refresh(const RecordedRequest& r) {
  if (r.header("apikey") != kPublishableKey) return json_answer(401, bj::object{{"message", "Invalid API key"}});
  auto body = json_object(r.body);
  const bj::value* token = body ? body->if_contains("refresh_token") : nullptr;
  // The body must hold refresh_token and nothing else, and no Authorization header may come along.
  if (!token || !token->is_string() || body->size() != 1 || r.has_header("Authorization"))
    return json_answer(400, bj::object{{"error_code", "validation_failed"}, {"msg", "refresh_token is required"}});
  const std::string presented(token->as_string());
  std::lock_guard lock(mutex_);
  // Counts well-formed refreshes whatever their outcome, including reused and unknown tokens;
  // requests refused above are not counted.
  ++refreshes_;
  if (used_refresh_tokens_.contains(presented)) {
    ++reuses_;
    return json_answer(400, bj::object{{"code", 400}, {"error_code", "refresh_token_already_used"},
                                       {"msg", "Invalid Refresh Token: Already Used"}});
  }
  auto it = refresh_tokens_.find(presented);
  if (it == refresh_tokens_.end())
    return json_answer(400, bj::object{{"code", 400}, {"error_code", "refresh_token_not_found"},
                                       {"msg", "Invalid Refresh Token: Refresh Token Not Found"}});
  SessionState session = it->second;
  refresh_tokens_.erase(it);
  // Moved among the used ones before new tokens are issued, so the pruning during issue already
  // counts it. It keeps its own older serial.
  used_refresh_tokens_[presented] = session;
  return token_answer_locked(session);
}

ScriptedAnswer FakePlatform::user(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  auto session = bearer_locked(r);
  if (!session) return json_answer(401, bj::object{{"error_code", "bad_jwt"}});
  return json_answer(200, bj::object{{"id", session->user_id},
                                     {"email", session->email},
                                     {"new_email", ""},
                                     {"identities", bj::array{bj::object{{"provider", "email"}}}}});
}

ScriptedAnswer FakePlatform::logout(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  auto session = bearer_locked(r);
  if (!session) return json_answer(401, bj::object{{"error_code", "bad_jwt"}});
  // Matches by session id, so tokens from earlier refreshes of this session end too, while the
  // same user's other sessions go on.
  std::erase_if(access_tokens_, [&](const auto& entry) { return entry.second.session_id == session->session_id; });
  std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second.session_id == session->session_id; });
  // The session is over: its spent tokens need no reuse check any more.
  std::erase_if(used_refresh_tokens_, [&](const auto& entry) { return entry.second.session_id == session->session_id; });
  return text_answer(204, "", "");
}

// Nothing means the request may go on, and that bearer_locked will find a session as long as the
// lock is held. The headers are checked first, so a request lacking both headers and token gets
// 400, not 401.
std::optional<ScriptedAnswer> FakePlatform::refuse_locked(const RecordedRequest& r) const {
  if (r.header("apikey") != kPublishableKey || r.header("X-Tolvek-API-Version") != "1" ||
      r.header("X-Tolvek-Platform") != "linux" || r.header("x-region").empty() ||
      r.header("X-Tolvek-App-Version").empty())
    return platform_error(400, "INVALID_PLATFORM_HEADERS");
  if (!bearer_locked(r)) return platform_error(401, "AUTH_REQUIRED");
  return std::nullopt;
}

std::optional<ScriptedAnswer> FakePlatform::refuse_action_locked(const RecordedRequest& r, const std::string& id) const {
  if (auto refused = refuse_locked(r)) return refused;
  // Another account's action is answered as one that does not exist: its id tells nothing.
  auto owner = action_owners_.find(id);
  if (owner == action_owners_.end() || owner->second != bearer_locked(r)->user_id)
    return platform_error(404, "ACTION_NOT_FOUND");
  return std::nullopt;
}

void FakePlatform::set_action_result(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Read when an action starts, so actions already stored keep their result.
  action_result_ = text;
}

void FakePlatform::set_deletion_phase(const std::string& phase) {
  std::lock_guard lock(mutex_);
  // Read when a status is asked for, so it applies to earlier deletions as well, and to all of
  // them alike.
  deletion_phase_ = phase;
}

// Stores the action under the id the client chose, then answers with a stream of events. The first
// block checks and records under the lock; the second copies what the answer needs, so that the
// test's hooks run without it.
ScriptedAnswer FakePlatform::start_action(const RecordedRequest& r) {
  std::string id, result;
  {
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_locked(r)) return *refused;
    auto body = json_object(r.body);
    const bj::value* given = body ? body->if_contains("id") : nullptr;
    if (!given || !given->is_string() || !base::parse_uuid(given->as_string()))
      return platform_error(400, "INVALID_ACTION_REQUEST");
    id = std::string(given->as_string());
    // An id in use is refused whoever started it, so the stored action and its owner are not
    // overwritten.
    if (actions_.contains(id)) return platform_error(409, "ACTION_ALREADY_EXISTS");
    // A refused start leaves nothing behind: the id stays unknown.
    if (action_check_) {
      if (auto refused = action_check_(r)) return json_answer(400, bj::object{{"error", bj::object{{"code", *refused}}}});
    }
    action_owners_[id] = bearer_locked(r)->user_id;
    result = action_result_;
    // A result computed from the request body takes precedence over the one set by the test.
    if (auto compressed = compression_result_for(*body)) result = *compressed;
    // With an answerer the action starts as running, without result or source, since the answer is
    // then left to that hook.
    const std::string status = action_answerer_ ? "running" : action_status_;
    const bool completed = status == "completed";
    actions_[id] = bj::object{{"id", id},
                              {"status", status},
                              {"result", completed ? bj::value(result) : bj::value(nullptr)},
                              {"error_code", nullptr},
                              {"source", completed ? bj::value(bj::object{{"provider", "openai"}, {"model", "fake-model"}})
                                                   : bj::value(nullptr)},
                              {"expires_at", "2099-01-01T00:00:00Z"}};
  }
  bj::object completed;
  ActionStream stream;
  ActionAnswerer answerer;
  {
    std::lock_guard lock(mutex_);
    completed = actions_.at(id);
    stream = action_stream_;
    answerer = action_answerer_;
  }
  // The answerer comes before the stream hook, and the built-in events are used only when neither
  // is set.
  if (answerer) return answerer(r, id);
  if (stream) return stream(id, completed);
  // The default stream gives the whole result in a single delta and ends with the snapshot as
  // stored. The blank line after each event is what ends it in the event-stream format.
  return sse_answer({"event: action\ndata: " + bj::serialize(bj::object{{"id", id}}) + "\n\n",
                     "event: delta\ndata: " + bj::serialize(bj::object{{"text", result}, {"reset", false}}) + "\n\n",
                     "event: completed\ndata: " + bj::serialize(completed) + "\n\n"});
}

ScriptedAnswer FakePlatform::action_route(const RecordedRequest& r) {
  const std::string prefix = std::string(kApiPrefix) + "ai/actions/";
  const std::string path = r.path();
  const std::string rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  // Splits off the id: "ID/recover" gives "ID" and "/recover". Without a slash, substr up to npos
  // takes the whole rest and below stays empty.
  const std::string id = rest.substr(0, slash);
  const std::string below = slash == std::string::npos ? std::string() : rest.substr(slash);
  // The routes a stored action has: its snapshot (GET, and POST of "recover") and its cancel.
  const bool read = (r.method == "GET" && below.empty()) || (r.method == "POST" && below == "/recover");
  const bool cancel = r.method == "DELETE" && below.empty();
  // Looked up in a block of its own, because the handlers called next take the lock again.
  bool known = false, answer_unknown = false;
  {
    std::lock_guard lock(mutex_);
    known = actions_.contains(id);
    answer_unknown = answer_unknown_actions_;
  }
  // Passing the full path lets a test set a fault for one action alone.
  if (known && read) return answer_route(r.method, path, [this, id](const RecordedRequest& q) { return read_action(q, id); }, r);
  if (known && cancel)
    return answer_route(r.method, path, [this, id](const RecordedRequest& q) { return cancel_action(q, id); }, r);
  // Left are unknown ids and operations an action does not have. By default both look like a
  // missing route; once answer_unknown_actions() was called, the caller's own action gives
  // NOT_FOUND and anything else ACTION_NOT_FOUND.
  if (!answer_unknown) return no_route_answer();
  std::lock_guard lock(mutex_);
  if (auto refused = refuse_locked(r)) return *refused;
  auto owner = action_owners_.find(id);
  const bool owned = owner != action_owners_.end() && owner->second == bearer_locked(r)->user_id;
  return owned ? platform_error(404, "NOT_FOUND") : platform_error(404, "ACTION_NOT_FOUND");
}

ScriptedAnswer FakePlatform::read_action(const RecordedRequest& r, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuse_action_locked(r, id)) return *refused;
  // Runs before the snapshot is read, so whatever it changes in the action already shows in this
  // answer.
  apply_due_settle_locked(id);
  return json_answer(200, actions_.at(id));
}

ScriptedAnswer FakePlatform::cancel_action(const RecordedRequest& r, const std::string& id) {
  ScriptedAnswer answer;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_action_locked(r, id)) return *refused;
    // Comes before the status is looked at and before the entry is erased: an action whose
    // settling is already due is settled first, not cancelled.
    apply_due_settle_locked(id);
    scheduled_settles_.erase(id);  // cancelled before it finished
    bj::object& action = actions_.at(id);
    // Only a running action becomes cancelled. A finished one keeps its status, and the answer is
    // still 200 with the snapshot as it stands.
    cancelled = action.at("status") == "running";
    if (cancelled) action["status"] = "cancelled";
    answer = json_answer(200, bj::object{{"id", id}, {"status", action.at("status")}, {"snapshot", action}});
  }
  // Called after the lock is released, and only if this request changed the status, so a repeated
  // cancel does not report a change again.
  if (cancelled) action_changed(id);
  return answer;
}

void FakePlatform::answer_unknown_actions() {
  std::lock_guard lock(mutex_);
  answer_unknown_actions_ = true;
}

// Accepts a deletion with an id and a receipt chosen by the client; the same receipt is needed
// later to ask for the status.
ScriptedAnswer FakePlatform::create_deletion(const RecordedRequest& r) {
  std::string id, receipt;
  {
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_locked(r)) return *refused;
    auto body = json_object(r.body);
    const bj::value* given = body ? body->if_contains("id") : nullptr;
    const bj::value* secret = body ? body->if_contains("receipt") : nullptr;
    // The id must be a UUID and the receipt exactly 64 characters long; the characters themselves
    // are not checked.
    if (!given || !given->is_string() || !base::parse_uuid(given->as_string()) || !secret || !secret->is_string() ||
        secret->as_string().size() != 64)
      return platform_error(400, "INVALID_DELETION_REQUEST");
    id = std::string(given->as_string());
    receipt = std::string(secret->as_string());
    // Only the receipt's digest is kept: whoever reads the kept state cannot ask for the status.
    deletions_[id] = base::sha256_hex(receipt);
  }
  return json_answer(200, bj::object{{"id", id}, {"accepted", true}});
}

ScriptedAnswer FakePlatform::deletion_route(const RecordedRequest& r) {
  const std::string path = r.path();
  const std::string id = path.substr(std::string(kApiPrefix).size() + std::string("me/deletions/").size());
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    known = deletions_.contains(id);
  }
  // An id never created (or a path below one) is not routed.
  if (!known) return no_route_answer();
  // The id was looked up under a lock that has since been released, so deletion_status searches
  // for it again.
  return answer_route(r.method, path, [this, id](const RecordedRequest& q) { return deletion_status(q, id); }, r);
}

ScriptedAnswer FakePlatform::deletion_status(const RecordedRequest& r, const std::string& id) {
  // The status of the deletion is asked without a token, with the receipt's secret.
  auto body = json_object(r.body);
  const bj::value* secret = body ? body->if_contains("receipt") : nullptr;
  std::lock_guard lock(mutex_);
  auto deletion = deletions_.find(id);
  // An unknown id, a wrong key, a token sent along and a wrong receipt all get the same 404, so
  // the answer does not tell which one it was.
  if (deletion == deletions_.end() || r.header("apikey") != kPublishableKey || r.has_header("Authorization") ||
      !secret || !secret->is_string() || base::sha256_hex(std::string_view(secret->as_string())) != deletion->second)
    return platform_error(404, "DELETION_NOT_FOUND");
  return json_answer(200, bj::object{{"id", id}, {"phase", deletion_phase_}, {"error_code", nullptr}});
}

ScriptedAnswer FakePlatform::api(const RecordedRequest& r, const std::string& api_path) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuse_locked(r)) return *refused;
  auto session = bearer_locked(r);
  // An answer set by the test wins over the built-in ones below, but only for its own method, and
  // only after the headers and token were accepted.
  if (auto it = api_answers_.find({r.method, api_path}); it != api_answers_.end()) return json_answer(200, it->second);
  if (api_path == "me" && r.method == "GET")
    return json_answer(200, bj::object{{"profile", bj::object{{"user_id", session->user_id}, {"email", session->email}}},
                                       {"plan", "free"}});
  if (api_path == "me/installation" && r.method == "POST") return json_answer(200, bj::object{{"recorded", true}});
  if (api_path == "me/email-locale" && r.method == "POST") {
    auto body = json_object(r.body);
    // Sends the posted object back as it came; a body that is no JSON object gives an empty one.
    return json_answer(200, body ? bj::value(*body) : bj::value(bj::object{}));
  }
  // Reached for a registered path asked with the other method, such as GET of "me/installation",
  // unless the test has set an answer for it.
  return platform_error(404, "NOT_FOUND");
}

}  // namespace tolvek::test
