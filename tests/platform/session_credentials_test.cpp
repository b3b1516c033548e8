// The session's credential entries over an in-memory store that can refuse single operations.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/session_credentials.hpp"
#include "os/credentials/credential_store.hpp"

namespace {

using tolvek::os::CredentialBackend;
using tolvek::os::CredentialError;
using tolvek::os::CredentialFailure;
using tolvek::os::CredentialResult;

constexpr const char* space = "app.tolvek.desktop.auth.example.test";
constexpr const char* owner_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* owner_b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Lives in the fixture rather than in the back end, so a test can change entries and failures
// between two calls. There is no mutex: these tests make their calls directly, without an app or
// workers.
struct Store {
  std::map<std::string, std::string> entries;
  // The former value of such an entry stays, and the entry can still be read and removed.
  std::set<std::string> failing_writes;  // entry names whose writes fail
  // Fails the read of each entry, present or not, which differs from an absent entry: that is a
  // successful read of nullopt.
  bool fail_reads = false;
};

// Files entries by name alone and ignores the space, since the tests use a single one. Removal has
// no scripted failure and succeeds for absent names too.
class MemoryBackend final : public CredentialBackend {
 public:
  explicit MemoryBackend(Store& store) : s_(store) {}
  CredentialResult<void> open() override { return {}; }
  CredentialResult<void> write(const std::string&, const std::string& n, const std::string& v) override {
    if (s_.failing_writes.contains(n)) return std::unexpected(CredentialError{CredentialFailure::platform, "io"});
    s_.entries[n] = v;
    return {};
  }
  CredentialResult<std::optional<std::string>> read(const std::string&, const std::string& n) override {
    if (s_.fail_reads) return std::unexpected(CredentialError{CredentialFailure::platform, "io"});
    auto it = s_.entries.find(n);
    return it == s_.entries.end() ? std::optional<std::string>{} : std::optional<std::string>(it->second);
  }
  CredentialResult<void> remove(const std::string&, const std::string& n) override {
    s_.entries.erase(n);
    return {};
  }

 private:
  // Owned by the fixture, which resets the credential store before this object goes away.
  Store& s_;
};

class LoginState : public testing::Test {
 protected:
  void SetUp() override {
    // The factory keeps the fixture's address, so it must not survive the test; TearDown drops it.
    tolvek::os::set_credential_backend_factory([this] { return std::make_unique<MemoryBackend>(store_); });
  }
  void TearDown() override { tolvek::os::reset_credential_store_for_testing(); }
  // For the valid constants above only: a text that does not parse would dereference an empty
  // result.
  static tolvek::base::Uuid id(const char* text) { return *tolvek::base::parse_uuid(text); }
  Store store_;
};

// Two entries together make an identity, so either one alone reads as signed out and not as an
// error. With both present, an owner that is no UUID is an error, and so is a failed read.
TEST_F(LoginState, AnIdentityExistsOnlyWhileBothEntriesExist) {
  struct Case {
    std::map<std::string, std::string> entries;
    std::optional<std::string> owner;
    std::optional<std::string> error;
  };
  // An owner stored in capitals is accepted, and comes back in the lower-case form because it
  // passes through a UUID.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"refresh-token", "t"}}, std::nullopt, std::nullopt},
      {{{"local-history-owner", owner_a}}, std::nullopt, std::nullopt},
      {{{"refresh-token", "t"}, {"local-history-owner", owner_a}}, owner_a, std::nullopt},
      {{{"refresh-token", "t"}, {"local-history-owner", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, owner_a,
       std::nullopt},
      {{{"refresh-token", "t"}, {"local-history-owner", "not a uuid"}}, std::nullopt, "INVALID_LOCAL_IDENTITY"},
  };
  for (const auto& c : cases) {
    store_.entries = c.entries;
    auto identity = tolvek::platform::load_local_identity(space);
    if (c.error) {
      ASSERT_FALSE(identity);
      EXPECT_EQ(identity.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(identity) << identity.error();
    // There are two layers: the result says whether the entries could be read, the optional inside
    // it whether somebody is signed in.
    if (c.owner) {
      ASSERT_TRUE(*identity);
      EXPECT_EQ(tolvek::base::to_string(**identity), *c.owner);
    } else {
      EXPECT_FALSE(*identity);
    }
  }
  // The entries of the last case are still there; the failed read must be reported before their
  // content matters.
  store_.fail_reads = true;
  EXPECT_EQ(tolvek::platform::load_local_identity(space).error(), "Could not read the system credential storage");
}

// For the owner already stored, a failed token write is a success that holds false: the caller
// learns that the token is unsaved, and the stored identity stays usable.
TEST_F(LoginState, TheSameAccountRewritesOnlyItsTokenAndAFailedWriteAnswersNotSaved) {
  store_.entries = {{"refresh-token", "old"}, {"local-history-owner", owner_a}};
  auto saved = tolvek::platform::store_session_credentials(space, id(owner_a), "new");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(store_.entries, (std::map<std::string, std::string>{{"refresh-token", "new"}, {"local-history-owner", owner_a}}));

  store_.failing_writes = {"refresh-token"};
  // The entry still holds "new" after this, since the refused write changes nothing.
  saved = tolvek::platform::store_session_credentials(space, id(owner_a), "newer");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
  EXPECT_EQ(store_.entries.at("local-history-owner"), owner_a);
}

// With a change of account a failed token write is an error instead of false. The old owner has to
// be gone by then: an owner entry beside the other account's token would join two accounts in one
// identity.
TEST_F(LoginState, AnotherAccountNeverLeavesAnOwnerWithoutItsToken) {
  // An owner stored in upper case is another account's text: the entries are rewritten.
  store_.entries = {{"refresh-token", "old"}, {"local-history-owner", "0F8FAD5B-D9CB-469F-A165-70867728950E"}};
  auto saved = tolvek::platform::store_session_credentials(space, id(owner_a), "fresh");
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(store_.entries,
            (std::map<std::string, std::string>{{"refresh-token", "fresh"}, {"local-history-owner", owner_a}}));

  // The entries now belong to owner_a. Saving owner_b fails at its token, and without an owner
  // entry load_local_identity finds nobody signed in.
  store_.failing_writes = {"refresh-token"};
  auto failed = tolvek::platform::store_session_credentials(space, id(owner_b), "other");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not save the system credential");
  EXPECT_FALSE(store_.entries.contains("local-history-owner"));
}

// Whatever the callback brought, the stored attempt is used up by the first call. A repeated
// callback therefore finds LOGIN_ATTEMPT_MISSING and cannot use the same verifier again.
TEST_F(LoginState, ALoginAttemptIsConsumedWhateverTheCallbackSaid) {
  using tolvek::platform::CallbackCode;
  using tolvek::platform::CallbackError;
  tolvek::records::LoginAttempt attempt{"google", std::nullopt, "verifier", "tolvek://auth/callback", 1234};
  const std::string text = tolvek::records::login_attempt_to_json(attempt);

  store_.entries = {{"login-attempt", text}};
  auto taken = tolvek::platform::load_login_attempt(space, CallbackCode{"the-code"});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->attempt, attempt);
  EXPECT_EQ(taken->code, "the-code");
  EXPECT_FALSE(store_.entries.contains("login-attempt"));
  EXPECT_EQ(tolvek::platform::load_login_attempt(space, CallbackCode{"x"}).error(), "LOGIN_ATTEMPT_MISSING");

  store_.entries = {{"login-attempt", text}};
  // The callback's own error is handed on, although a valid attempt was stored.
  EXPECT_EQ(tolvek::platform::load_login_attempt(space, CallbackError{"ACCESS_DENIED"}).error(), "ACCESS_DENIED");
  EXPECT_FALSE(store_.entries.contains("login-attempt"));

  store_.entries = {{"login-attempt", "{not json"}};
  // An unreadable attempt is removed as well. The second call shows it: it reports a missing
  // attempt, not an invalid one again.
  EXPECT_EQ(tolvek::platform::load_login_attempt(space, CallbackCode{"x"}).error(), "INVALID_LOGIN_ATTEMPT");
  EXPECT_EQ(tolvek::platform::load_login_attempt(space, CallbackCode{"x"}).error(), "LOGIN_ATTEMPT_MISSING");
}

// The owner entry decides, and it is compared as text with the account's lower-case form. This is
// stricter than load_local_identity, which accepts capitals. The pending account-deletion entry
// survives even when the others go.
TEST_F(LoginState, ADeletedAccountLosesItsEntriesOnlyWhenItOwnsThem) {
  const std::map<std::string, std::string> stored = {
      {"refresh-token", "t"}, {"login-attempt", "{}"}, {"local-history-owner", owner_a}, {"account-deletion", "r"}};
  store_.entries = stored;
  ASSERT_TRUE(tolvek::platform::remove_deleted_account_credentials(space, id(owner_b)));
  // Another account is signed in by now, so success here means that nothing was touched.
  EXPECT_EQ(store_.entries, stored);
  store_.entries["local-history-owner"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";  // another text: kept
  ASSERT_TRUE(tolvek::platform::remove_deleted_account_credentials(space, id(owner_a)));
  EXPECT_EQ(store_.entries.size(), 4u);
  store_.entries = stored;
  ASSERT_TRUE(tolvek::platform::remove_deleted_account_credentials(space, id(owner_a)));
  EXPECT_EQ(store_.entries, (std::map<std::string, std::string>{{"account-deletion", "r"}}));
  // Without a readable owner nothing can be decided, so the failure is reported and not taken for
  // a foreign account.
  store_.fail_reads = true;
  EXPECT_EQ(tolvek::platform::remove_deleted_account_credentials(space, id(owner_a)).error(),
            "Could not read the system credential storage");
}

}  // namespace
