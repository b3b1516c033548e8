// The fake platform's hooks for running on its own: its lasting state (accounts and sessions with
// their tokens) written out and read back, a hook after every request, the mailer of one-time codes,
// the answerer of cloud actions and the page that stands in for the sign-in providers.
#include <boost/json/array.hpp>

#include "base/uuid.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {
namespace bj = boost::json;
namespace {

// E-mail accounts and provider accounts are both written in this shape, which account_of reads
// back.
bj::object account_json(const FakePlatform::Account& account) {
  return bj::object{{"id", account.id}, {"email", account.email}};
}

// A missing member and one that is not a string both give nothing; an empty string is a value and
// is returned.
std::optional<std::string> text_of(const bj::object& object, const char* key) {
  const bj::value* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// Other members are ignored. Without both strings the account is unreadable, and
// restore_durable_state refuses the whole state for it.
std::optional<FakePlatform::Account> account_of(const bj::value& value) {
  const bj::object* object = value.if_object();
  if (!object) return std::nullopt;
  auto id = text_of(*object, "id");
  auto email = text_of(*object, "email");
  if (!id || !email) return std::nullopt;
  return FakePlatform::Account{*id, *email};
}

}  // namespace

// Reads everything under one lock, so tokens, records and codes belong to the same moment. Cloud
// actions and identity links still under way are left out. A key added here has to be read in
// restore_durable_state too, or it is lost on the way back.
bj::object FakePlatform::durable_state() const {
  std::lock_guard lock(mutex_);
  bj::array accounts;
  // Only the values are written, as restoring keys each account by its own e-mail again.
  for (const auto& [email, account] : accounts_by_email_) accounts.push_back(account_json(account));
  bj::object providers;
  for (const auto& [name, account] : provider_accounts_) providers[name] = account_json(account);
  // The three token maps share one layout, so a spent refresh token still names the session it
  // belonged to.
  const auto sessions = [](const std::map<std::string, SessionState>& tokens) {
    bj::array out;
    for (const auto& [token, session] : tokens)
      out.push_back(bj::object{{"token", token},
                               {"user_id", session.user_id},
                               {"email", session.email},
                               {"session_id", session.session_id},
                               {"serial", session.serial}});
    return out;
  };
  bj::object records;
  for (const auto& [id, record] : user_records_) {
    bj::array names;
    for (const auto& provider : record.providers) names.push_back(bj::value(provider));
    bj::object entry{{"email", record.email}, {"new_email", record.new_email}, {"providers", std::move(names)}};
    // A pending code is kept inside its user's record; a record without this member has no change
    // waiting for a code.
    if (auto code = email_change_codes_.find(id); code != email_change_codes_.end()) entry["email_change_code"] = code->second;
    records[id] = std::move(entry);
  }
  bj::array deletions;
  for (const auto& [id, digest] : deletions_) deletions.push_back(bj::object{{"id", id}, {"receipt_sha256", digest}});
  // A change of the layout needs a new number here and a branch for it in restore_durable_state,
  // which refuses versions it does not know.
  return bj::object{{"version", 2},
                    {"serial", serial_},
                    {"accounts", std::move(accounts)},
                    {"provider_accounts", std::move(providers)},
                    {"access_tokens", sessions(access_tokens_)},
                    {"refresh_tokens", sessions(refresh_tokens_)},
                    {"used_refresh_tokens", sessions(used_refresh_tokens_)},
                    {"user_records", std::move(records)},
                    {"deletions", std::move(deletions)}};
}

// Reads the whole state into local maps first and takes them over only at the end, so a false
// return leaves the platform as it was. On success the state replaces what was there; nothing is
// merged.
bool FakePlatform::restore_durable_state(const bj::value& state) {
  const bj::object* root = state.if_object();
  if (!root) return false;
  const bj::value* version = root->if_contains("version");
  const bj::value* serial = root->if_contains("serial");
  // Version 1 kept neither user records nor deletions, and its spent tokens named no session.
  const bool first_version = version && *version == bj::value(1);
  if (!version || (!first_version && *version != bj::value(2)) || !serial || (!serial->is_uint64() && !serial->is_int64()))
    return false;
  const auto list = [&](const char* key) -> const bj::array* {
    const bj::value* value = root->if_contains(key);
    return value ? value->if_array() : nullptr;
  };
  const auto object = [&](const char* key) -> const bj::object* {
    const bj::value* value = root->if_contains(key);
    return value ? value->if_object() : nullptr;
  };
  const bj::array* accounts = list("accounts");
  const bj::array* access = list("access_tokens");
  const bj::array* refresh = list("refresh_tokens");
  const bj::array* used = list("used_refresh_tokens");
  const bj::object* providers = object("provider_accounts");
  const bj::object* records = first_version ? nullptr : object("user_records");
  const bj::array* deletions = first_version ? nullptr : list("deletions");
  // The lists and objects must be present even when they are empty. For version 1 records and
  // deletions stay null, which the loops below take as none.
  if (!accounts || !access || !refresh || !used || !providers) return false;
  if (!first_version && (!records || !deletions)) return false;

  std::map<std::string, Account> by_email;
  for (const auto& entry : *accounts) {
    auto account = account_of(entry);
    if (!account) return false;
    // With two entries for one e-mail, the later one wins.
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
      // A session without a serial gets 0. One that is there must be a whole number of at least 0,
      // otherwise the state is refused.
      std::uint64_t issued = 0;
      if (const bj::value* at = object->if_contains("serial")) {
        if (!at->is_uint64() && !(at->is_int64() && at->as_int64() >= 0)) return false;
        issued = at->is_uint64() ? at->as_uint64() : static_cast<std::uint64_t>(at->as_int64());
      }
      into[*token] = SessionState{*user, *email, *session, issued};
    }
    return true;
  };
  std::map<std::string, SessionState> access_tokens, refresh_tokens, used_tokens;
  if (!sessions(*access, access_tokens) || !sessions(*refresh, refresh_tokens)) return false;
  // The plain strings of version 1 are checked but cannot be turned into sessions, so used_tokens
  // stays empty and the platform starts without spent tokens.
  if (first_version) {
    for (const auto& token : *used)
      if (!token.is_string()) return false;
  } else if (!sessions(*used, used_tokens)) {
    return false;
  }
  std::map<std::string, UserRecord> user_records;
  std::map<std::string, std::string> change_codes;
  if (records) {
    for (const auto& [id, entry] : *records) {
      const bj::object* fields = entry.if_object();
      if (!fields) return false;
      auto email = text_of(*fields, "email");
      auto new_email = text_of(*fields, "new_email");
      const bj::value* names = fields->if_contains("providers");
      // An empty new_email means that no change is pending; the member itself may not be missing.
      if (!email || !new_email || !names || !names->is_array()) return false;
      UserRecord record{*email, *new_email, {}};
      for (const auto& name : names->as_array()) {
        if (!name.is_string()) return false;
        record.providers.emplace_back(name.as_string());
      }
      // Asked with contains first, to tell a missing code, which is fine, from one of the wrong
      // type, which refuses the state.
      if (fields->contains("email_change_code")) {
        auto code = text_of(*fields, "email_change_code");
        if (!code) return false;
        change_codes[std::string(id)] = *code;
      }
      user_records[std::string(id)] = std::move(record);
    }
  }
  std::map<std::string, std::string> pending_deletions;
  if (deletions) {
    for (const auto& entry : *deletions) {
      const bj::object* fields = entry.if_object();
      auto id = fields ? text_of(*fields, "id") : std::nullopt;
      auto digest = fields ? text_of(*fields, "receipt_sha256") : std::nullopt;
      // A SHA-256 digest written in hex has 64 characters. Only the length is checked, not the
      // characters.
      if (!id || !digest || !base::parse_uuid(*id) || digest->size() != 64) return false;
      pending_deletions[*id] = *digest;
    }
  }

  {
    // One lock around all the assignments keeps a request from meeting new tokens beside old
    // accounts.
    std::lock_guard lock(mutex_);
    // A negative serial is raised to 0, as the cast would make a huge number of it: -3 becomes 0.
    serial_ = serial->is_uint64() ? serial->as_uint64()
                                  : static_cast<std::uint64_t>(std::max<std::int64_t>(0, serial->as_int64()));
    accounts_by_email_ = std::move(by_email);
    provider_accounts_ = std::move(by_provider);
    access_tokens_ = std::move(access_tokens);
    refresh_tokens_ = std::move(refresh_tokens);
    used_refresh_tokens_ = std::move(used_tokens);
    user_records_ = std::move(user_records);
    email_change_codes_ = std::move(change_codes);
    deletions_ = std::move(pending_deletions);
  }
  return true;
}

void FakePlatform::set_after_request(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_request_ = std::move(hook);
}

// change_email calls the mailer with mutex_ held and takes its return value as the code, so the
// mailer must not call platform functions that lock. An empty mailer brings back the fixed
// next_otp_code_.
void FakePlatform::set_otp_mailer(OtpMailer mailer) {
  std::lock_guard lock(mutex_);
  otp_mailer_ = std::move(mailer);
}

void FakePlatform::set_action_answerer(ActionAnswerer answerer) {
  std::lock_guard lock(mutex_);
  action_answerer_ = std::move(answerer);
}

void FakePlatform::set_action_check(ActionCheck check) {
  std::lock_guard lock(mutex_);
  action_check_ = std::move(check);
}

// Puts a scheduled snapshot in place once its time has come. The caller holds mutex_, so the
// change hook is not run from here: action_changed would lock the same mutex again.
void FakePlatform::apply_due_settle_locked(const std::string& id) const {
  auto scheduled = scheduled_settles_.find(id);
  if (scheduled == scheduled_settles_.end() || std::chrono::steady_clock::now() < scheduled->second.at) return;
  auto found = actions_.find(id);
  // Only a running action is settled; one that got another snapshot in the meantime keeps it. The
  // schedule is used up either way.
  if (found != actions_.end() && found->second.at("status") == "running") found->second = scheduled->second.snapshot;
  scheduled_settles_.erase(scheduled);
}

// Just stores the snapshot; no timer is started, and a read such as action_snapshot applies it
// once the time is reached. A second call for the same id replaces the first, and the id is not
// checked against the known actions.
void FakePlatform::settle_action_at(const std::string& id, bj::object snapshot,
                                    std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mutex_);
  scheduled_settles_[id] = ScheduledSettle{at, std::move(snapshot)};
}

// Unlike set_action_snapshot this leaves an action alone that is no longer running. Stored
// snapshots need a "status" member, since at() throws without one.
bool FakePlatform::settle_running_action(const std::string& id, bj::object snapshot) {
  {
    std::lock_guard lock(mutex_);
    // Dropped even when the call then returns false, so an earlier schedule cannot overwrite the
    // result later.
    scheduled_settles_.erase(id);
    auto found = actions_.find(id);
    if (found == actions_.end() || found->second.at("status") != "running") return false;
    found->second = std::move(snapshot);
  }
  // Called after the lock has ended, because action_changed locks mutex_ itself and the hook may
  // ask the platform for the new snapshot.
  action_changed(id);
  return true;
}

std::optional<bj::object> FakePlatform::action_snapshot(const std::string& id) const {
  std::lock_guard lock(mutex_);
  // Has to come before the lookup, or a read after the due time would still show the action as
  // running.
  apply_due_settle_locked(id);
  auto found = actions_.find(id);
  if (found == actions_.end()) return std::nullopt;
  return found->second;
}

void FakePlatform::set_provider_page(std::string page) {
  std::lock_guard lock(mutex_);
  provider_page_ = std::move(page);
}

// Finds or creates: repeated calls with the same spelling of an address give the same id. The
// lookup and the insert share one lock, so two threads cannot create two accounts for one address.
FakePlatform::Account FakePlatform::account_for_email(const std::string& email) {
  std::lock_guard lock(mutex_);
  auto found = accounts_by_email_.find(email);
  if (found != accounts_by_email_.end()) return found->second;
  // The fixed id only serves when no random one could be made.
  Account account{base::new_uuid_v4_string().value_or("00000000-0000-4000-8000-000000000000"), email};
  accounts_by_email_[email] = account;
  return account;
}

}  // namespace tolvek::test
