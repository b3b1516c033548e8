// The fake platform's hooks for running on its own: its lasting state (accounts and sessions with
// their tokens) written out and read back, a hook after every request, the mailer of one-time codes,
// the answerer of cloud actions and the page that stands in for the sign-in providers.
#include <boost/json/array.hpp>

#include "base/uuid.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {
namespace bj = boost::json;
namespace {

bj::object account_json(const FakePlatform::Account& account) {
  return bj::object{{"id", account.id}, {"email", account.email}};
}

std::optional<std::string> text_of(const bj::object& object, const char* key) {
  const bj::value* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::optional<FakePlatform::Account> account_of(const bj::value& value) {
  const bj::object* object = value.if_object();
  if (!object) return std::nullopt;
  auto id = text_of(*object, "id");
  auto email = text_of(*object, "email");
  if (!id || !email) return std::nullopt;
  return FakePlatform::Account{*id, *email};
}

}  // namespace

bj::object FakePlatform::durable_state() const {
  std::lock_guard lock(mutex_);
  bj::array accounts;
  for (const auto& [email, account] : accounts_by_email_) accounts.push_back(account_json(account));
  bj::object providers;
  for (const auto& [name, account] : provider_accounts_) providers[name] = account_json(account);
  const auto sessions = [](const std::map<std::string, SessionState>& tokens) {
    bj::array out;
    for (const auto& [token, session] : tokens)
      out.push_back(bj::object{{"token", token},
                               {"user_id", session.user_id},
                               {"email", session.email},
                               {"session_id", session.session_id}});
    return out;
  };
  bj::array used;
  for (const auto& token : used_refresh_tokens_) used.push_back(bj::value(token));
  return bj::object{{"version", 1},
                    {"serial", serial_},
                    {"accounts", std::move(accounts)},
                    {"provider_accounts", std::move(providers)},
                    {"access_tokens", sessions(access_tokens_)},
                    {"refresh_tokens", sessions(refresh_tokens_)},
                    {"used_refresh_tokens", std::move(used)}};
}

bool FakePlatform::restore_durable_state(const bj::value& state) {
  const bj::object* root = state.if_object();
  if (!root) return false;
  const bj::value* version = root->if_contains("version");
  const bj::value* serial = root->if_contains("serial");
  if (!version || *version != bj::value(1) || !serial || (!serial->is_uint64() && !serial->is_int64())) return false;
  const auto list = [&](const char* key) -> const bj::array* {
    const bj::value* value = root->if_contains(key);
    return value ? value->if_array() : nullptr;
  };
  const bj::array* accounts = list("accounts");
  const bj::array* access = list("access_tokens");
  const bj::array* refresh = list("refresh_tokens");
  const bj::array* used = list("used_refresh_tokens");
  const bj::value* providers_value = root->if_contains("provider_accounts");
  const bj::object* providers = providers_value ? providers_value->if_object() : nullptr;
  if (!accounts || !access || !refresh || !used || !providers) return false;

  std::map<std::string, Account> by_email;
  for (const auto& entry : *accounts) {
    auto account = account_of(entry);
    if (!account) return false;
    by_email[account->email] = *account;
  }
  std::map<std::string, Account> by_provider;
  for (const auto& [name, entry] : *providers) {
    auto account = account_of(entry);
    if (!account) return false;
    by_provider[std::string(name)] = *account;
  }
  const auto sessions = [](const bj::array& from, std::map<std::string, SessionState>& into) {
    for (const auto& entry : from) {
      const bj::object* object = entry.if_object();
      if (!object) return false;
      auto token = text_of(*object, "token");
      auto user = text_of(*object, "user_id");
      auto email = text_of(*object, "email");
      auto session = text_of(*object, "session_id");
      if (!token || !user || !email || !session) return false;
      into[*token] = SessionState{*user, *email, *session};
    }
    return true;
  };
  std::map<std::string, SessionState> access_tokens, refresh_tokens;
  if (!sessions(*access, access_tokens) || !sessions(*refresh, refresh_tokens)) return false;
  std::set<std::string> used_tokens;
  for (const auto& token : *used) {
    if (!token.is_string()) return false;
    used_tokens.emplace(token.as_string());
  }

  std::lock_guard lock(mutex_);
  serial_ = serial->is_uint64() ? serial->as_uint64() : static_cast<std::uint64_t>(std::max<std::int64_t>(0, serial->as_int64()));
  accounts_by_email_ = std::move(by_email);
  provider_accounts_ = std::move(by_provider);
  access_tokens_ = std::move(access_tokens);
  refresh_tokens_ = std::move(refresh_tokens);
  used_refresh_tokens_ = std::move(used_tokens);
  return true;
}

void FakePlatform::set_after_request(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_request_ = std::move(hook);
}

void FakePlatform::set_otp_mailer(OtpMailer mailer) {
  std::lock_guard lock(mutex_);
  otp_mailer_ = std::move(mailer);
}

void FakePlatform::set_action_answerer(ActionAnswerer answerer) {
  std::lock_guard lock(mutex_);
  action_answerer_ = std::move(answerer);
}

bool FakePlatform::settle_running_action(const std::string& id, bj::object snapshot) {
  std::lock_guard lock(mutex_);
  auto found = actions_.find(id);
  if (found == actions_.end() || found->second.at("status") != "running") return false;
  found->second = std::move(snapshot);
  return true;
}

std::optional<bj::object> FakePlatform::action_snapshot(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = actions_.find(id);
  if (found == actions_.end()) return std::nullopt;
  return found->second;
}

void FakePlatform::set_provider_page(std::string page) {
  std::lock_guard lock(mutex_);
  provider_page_ = std::move(page);
}

FakePlatform::Account FakePlatform::account_for_email(const std::string& email) {
  std::lock_guard lock(mutex_);
  auto found = accounts_by_email_.find(email);
  if (found != accounts_by_email_.end()) return found->second;
  Account account{base::new_uuid_v4_string().value_or("00000000-0000-4000-8000-000000000000"), email};
  accounts_by_email_[email] = account;
  return account;
}

}  // namespace tolvek::test
