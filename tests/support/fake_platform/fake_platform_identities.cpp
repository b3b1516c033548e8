// The fake platform's user records: what "auth/v1/user" answers for an account, the e-mail change
// (PUT "auth/v1/user", then "verify" of type "email_change" with the code), the identity link (the
// provider page answered as JSON, the provider added once the browser's side finished), and the
// one-time code of an account that signed in some other way (the deletion code).
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {
namespace bj = boost::json;
namespace {

ScriptedAnswer json_reply(std::uint16_t status, const bj::value& body) {
  return text_answer(status, "application/json", bj::serialize(body));
}

// Unparsable text and JSON that is not an object both give nothing, so callers need a single
// check.
std::optional<bj::object> object_of(const std::string& body) {
  boost::system::error_code error;
  bj::value value = bj::parse(body, error);
  if (error || !value.is_object()) return std::nullopt;
  return value.as_object();
}

// Merges missing, wrongly typed and empty into an empty string; callers treat all three as not
// given.
std::string string_member(const bj::object& object, const char* key) {
  const bj::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Takes an absolute URL. The value comes back percent-decoded, and link_identity_of_user and
// finish_link both go through here, so their keys into link_states_ match.
std::string state_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  for (auto param : parsed->params())
    if (param.key == "state") return param.value;
  return {};
}

// Each provider of the record becomes one identity carrying the user's own id; a record with two
// providers lists two identities.
bj::object user_object(const std::string& id, const FakePlatform::UserRecord& record) {
  bj::array identities;
  for (const auto& provider : record.providers) identities.push_back(bj::object{{"provider", provider}, {"user_id", id}});
  return bj::object{{"id", id},
                    {"aud", "authenticated"},
                    {"email", record.email},
                    {"new_email", record.new_email},
                    {"identities", std::move(identities)},
                    {"user_metadata", bj::object{}}};
}

ScriptedAnswer bad_jwt() { return json_reply(401, bj::object{{"error_code", "bad_jwt"}}); }

}  // namespace

// The handlers for verify and otp are wrappers: they do their extra work and otherwise pass the
// request on to verify and otp.
void FakePlatform::route_identities() {
  route("GET", "/auth/v1/user", [this](const RecordedRequest& r) { return user_record_answer(r); });
  route("PUT", "/auth/v1/user", [this](const RecordedRequest& r) { return change_email(r); });
  route("POST", "/auth/v1/verify", [this](const RecordedRequest& r) { return verify_with_email_change(r); });
  route("POST", "/auth/v1/otp", [this](const RecordedRequest& r) { return otp_for_known_accounts(r); });
  route("GET", "/auth/v1/user/identities/authorize", [this](const RecordedRequest& r) { return link_identity_of_user(r); });
}

// The caller holds mutex_. A record is made at first use from the session's e-mail, with "email"
// as its only provider; an existing one is returned untouched, so an address changed since the
// token was issued is not set back.
FakePlatform::UserRecord& FakePlatform::user_record_locked(const SessionState& session) {
  auto [it, made] = user_records_.try_emplace(session.user_id);
  if (made) it->second = UserRecord{session.email, "", {"email"}};
  return it->second;
}

// Creates nothing, so it is empty until a route, a finished link or set_user_record has made the
// record.
std::optional<FakePlatform::UserRecord> FakePlatform::user_record(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  auto it = user_records_.find(account_id);
  if (it == user_records_.end()) return std::nullopt;
  return it->second;
}

// Replaces the whole record; a code waiting for an e-mail change is kept apart and stays.
void FakePlatform::set_user_record(const std::string& account_id, UserRecord record) {
  std::lock_guard lock(mutex_);
  user_records_[account_id] = std::move(record);
}

// Decides whether a confirmed e-mail change is answered with new tokens or with the user alone.
void FakePlatform::set_email_change_session(bool with_session) {
  std::lock_guard lock(mutex_);
  email_change_session_ = with_session;
}

// Needs a known bearer token as well as the publishable key. Reading already creates the record if
// there was none.
ScriptedAnswer FakePlatform::user_record_answer(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  auto session = bearer_locked(r);
  if (!session || r.header("apikey") != kPublishableKey) return bad_jwt();
  return json_reply(200, user_object(session->user_id, user_record_locked(*session)));
}

// Only notes the new address and a code; the record keeps its old e-mail until
// verify_with_email_change sees that code.
ScriptedAnswer FakePlatform::change_email(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  auto session = bearer_locked(r);
  if (!session || r.header("apikey") != kPublishableKey) return bad_jwt();
  auto body = object_of(r.body);
  const std::string address = body ? string_member(*body, "email") : std::string();
  if (address.empty() || address.find('@') == std::string::npos)
    return json_reply(400, bj::object{{"error_code", "validation_failed"}});
  UserRecord& record = user_record_locked(*session);
  // Compared with the account's own current address alone; other accounts are not looked up.
  if (address == record.email) return json_reply(422, bj::object{{"error_code", "email_exists"}});
  record.new_email = address;
  // A second request overwrites address and code together, so the code of the first one no longer
  // fits.
  email_change_codes_[session->user_id] = otp_mailer_ ? otp_mailer_(address) : next_otp_code_;
  return json_reply(200, user_object(session->user_id, record));
}

// Handles type "email_change" and hands every other type to verify before taking the lock.
ScriptedAnswer FakePlatform::verify_with_email_change(const RecordedRequest& r) {
  auto body = object_of(r.body);
  if (!body || string_member(*body, "type") != "email_change") return verify(r);
  std::lock_guard lock(mutex_);
  auto session = bearer_locked(r);
  if (!session || r.header("apikey") != kPublishableKey) return bad_jwt();
  UserRecord& record = user_record_locked(*session);
  const std::string address = string_member(*body, "email");
  auto code = email_change_codes_.find(session->user_id);
  // Either the old or the new address may accompany the code. A wrong attempt changes nothing, so
  // the right code still works afterwards.
  if (record.new_email.empty() || code == email_change_codes_.end() || code->second != string_member(*body, "token") ||
      (address != record.email && address != record.new_email))
    return json_reply(403, bj::object{{"error_code", "otp_expired"}, {"msg", "Token has expired or is invalid"}});
  // Erased before the change is made final, so a code works once.
  email_change_codes_.erase(code);
  record.email = record.new_email;
  record.new_email.clear();
  if (!email_change_session_) return json_reply(200, bj::object{{"user", user_object(session->user_id, record)}});
  // The session id is carried over: the tokens belong to the same session, now with the new
  // address.
  return token_answer_locked(SessionState{session->user_id, record.email, session->session_id});
}

ScriptedAnswer FakePlatform::otp_for_known_accounts(const RecordedRequest& r) {
  // An account that signed in through a provider or an earlier code may ask for a code without
  // being created again.
  if (auto body = object_of(r.body)) {
    const std::string address = string_member(*body, "email");
    std::lock_guard lock(mutex_);
    if (!address.empty() && !accounts_by_email_.contains(address)) {
      for (const auto& [token, session] : access_tokens_) {
        auto record = user_records_.find(session.user_id);
        // The record goes before the session, because tokens issued before an e-mail change still
        // carry the old address.
        const std::string& email = record != user_records_.end() ? record->second.email : session.email;
        if (email == address) {
          // Entered under the user's existing id. This is also how a changed address becomes known
          // here, as verify_with_email_change updates only the record.
          accounts_by_email_[address] = Account{session.user_id, address};
          break;
        }
      }
    }
  }
  // The lock ended with the block above, so otp runs without it.
  return otp(r);
}

// Works in three steps: it binds the provider to the account under the lock, lets authorize build
// the provider page without it, then notes the page's state under the lock so that finish_link can
// recognise it.
ScriptedAnswer FakePlatform::link_identity_of_user(const RecordedRequest& r) {
  std::string provider;
  {
    std::lock_guard lock(mutex_);
    auto session = bearer_locked(r);
    if (!session) return bad_jwt();
    auto parsed = boost::urls::parse_origin_form(r.target);
    if (parsed)
      for (auto param : parsed->params())
        if (param.key == "provider") provider = param.value;
    const UserRecord& record = user_record_locked(*session);
    // The provider signs in as the account that asked: the code exchange gives its own session.
    provider_accounts_[provider] = Account{session->user_id, record.email};
    if (parsed) {
      bool skip = false;
      for (auto param : parsed->params()) skip = skip || (param.key == "skip_http_redirect" && param.value == "true");
      // The page's URL is answered as JSON and not as a redirect, so the request has to ask for
      // that with skip_http_redirect=true.
      if (!skip) return json_reply(400, bj::object{{"error_code", "validation_failed"}});
    }
  }
  ScriptedAnswer page = authorize(r);
  // Anything but a redirect is authorize's own refusal and is passed on as it is.
  if (page.status != 302) return page;
  for (const auto& [name, value] : page.headers) {
    if (name != "Location") continue;
    std::string account;
    {
      std::lock_guard lock(mutex_);
      account = provider_accounts_.at(provider).id;
      // The state in the page's URL is the only tie between this request and the later
      // finish_link.
      link_states_[state_of(value)] = {account, provider};
    }
    return json_reply(200, bj::object{{"url", value}});
  }
  return json_reply(500, bj::object{});
}

// Plays the browser's side and returns where it is sent back to. A page that did not come from an
// identity link is simply finished, with no provider added.
std::string FakePlatform::finish_link(const std::string& provider_page, const std::string& error,
                                      const std::string& error_code) {
  std::optional<std::pair<std::string, std::string>> link;
  {
    std::lock_guard lock(mutex_);
    auto it = link_states_.find(state_of(provider_page));
    if (it != link_states_.end()) {
      link = it->second;
      // Removed whatever the outcome, so one page can add its provider once at most.
      link_states_.erase(it);
    }
  }
  // Called without the lock, like authorize above; the link was copied out for that reason.
  std::string back = finish_provider(provider_page, error, error_code);
  // A sign-in that ended in an error, or gave no address to return to, adds no identity.
  if (link && error.empty() && !back.empty()) {
    std::lock_guard lock(mutex_);
    auto& providers = user_records_[link->first].providers;
    providers.push_back(link->second);
  }
  return back;
}

}  // namespace tolvek::test
