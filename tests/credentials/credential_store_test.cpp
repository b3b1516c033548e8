// The entry operations' own rules, over a back end that can be told to misbehave.
#include <gtest/gtest.h>

#include <map>

#include "os/credentials/credential_store.hpp"

namespace tolvek::os {
namespace {

// Saves, reads and removes entries through the public credential functions while a scripted back
// end stores them in a map or fails on demand. The fixture owns the knobs and its factory hands
// every back end a reference to them, so a test can change the behaviour after the store has been
// opened. Each test arms a knob, calls an operation and checks the returned message, the number of
// opens or the removal reports.
struct Knobs {
  bool fail_open = false;
  bool fail_write = false;
  bool fail_read = false;
  bool lose_writes = false;     // writes "succeed" but store nothing
  bool corrupt_writes = false;  // writes store something else
  std::optional<CredentialFailure> fail_remove;
  int opens = 0;
  std::map<std::pair<std::string, std::string>, std::string> entries;
};

class ScriptedBackend final : public CredentialBackend {
 public:
  // Keeps a reference, not a copy, so the knobs must outlive the back end.
  explicit ScriptedBackend(Knobs& knobs) : k_(knobs) {}
  CredentialResult<void> open() override {
    // Counted before the failure check, so that failed attempts show up too.
    ++k_.opens;
    if (k_.fail_open) return std::unexpected(CredentialError{CredentialFailure::platform, "no bus"});
    return {};
  }
  CredentialResult<void> write(const std::string& s, const std::string& n, const std::string& v) override {
    if (k_.fail_write) return std::unexpected(CredentialError{CredentialFailure::platform, "write"});
    // A lost or altered write still reports success; only reading the entry back can reveal it.
    if (!k_.lose_writes) k_.entries[{s, n}] = k_.corrupt_writes ? v + "x" : v;
    return {};
  }
  CredentialResult<std::optional<std::string>> read(const std::string& s, const std::string& n) override {
    if (k_.fail_read) return std::unexpected(CredentialError{CredentialFailure::platform, "read"});
    auto it = k_.entries.find({s, n});
    // A missing entry is a successful read with an empty optional, unlike the error returned for
    // fail_read.
    if (it == k_.entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  CredentialResult<void> remove(const std::string& s, const std::string& n) override {
    if (k_.fail_remove) return std::unexpected(CredentialError{*k_.fail_remove, "denied by daemon"});
    // Erasing an absent key does nothing and still succeeds, which the second removal in the round
    // trip relies on.
    k_.entries.erase({s, n});
    return {};
  }

 private:
  Knobs& k_;
};

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_backend_factory([this] { return std::make_unique<ScriptedBackend>(knobs_); });
  }
  void TearDown() override {
    // A test's reporter may capture its local variables, which are already gone by now, so it must
    // not stay installed.
    set_credential_removal_reporter(nullptr);
    reset_credential_store_for_testing();
  }
  Knobs knobs_;
};

TEST_F(CredentialStoreTest, SaveReadRemoveRoundTrip) {
  ASSERT_TRUE(credential_store_save("ns", "refresh-token", "tok\xC3\xA9n"));
  auto value = credential_store_read("ns", "refresh-token");
  ASSERT_TRUE(value);
  // The outer result tells whether the read worked, the inner optional whether the entry exists.
  EXPECT_EQ(value->value_or(""), "tok\xC3\xA9n");
  EXPECT_FALSE(credential_store_read("other-ns", "refresh-token")->has_value());
  ASSERT_TRUE(credential_store_remove("ns", "refresh-token"));
  EXPECT_FALSE(credential_store_read("ns", "refresh-token")->has_value());
  EXPECT_TRUE(credential_store_remove("ns", "refresh-token")) << "removing a missing entry succeeds";
}

TEST_F(CredentialStoreTest, FailuresHaveTheirMessages) {
  struct Case {
    const char* what;
    void (*arm)(Knobs&);
    const char* save_error;
  };
  // A save passes through three stages, each with its own message: the write, the read-back, and
  // the comparison. With corrupt_writes, "value" is stored as "valuex", so the read-back works and
  // the comparison fails.
  const Case cases[] = {
      {"write fails", [](Knobs& k) { k.fail_write = true; }, "Could not save the system credential"},
      {"read-back fails", [](Knobs& k) { k.fail_read = true; }, "Could not verify the saved credential"},
      {"read-back finds nothing", [](Knobs& k) { k.lose_writes = true; }, "Could not verify the saved credential"},
      {"read-back differs", [](Knobs& k) { k.corrupt_writes = true; }, "System credential verification failed"},
  };
  for (const auto& c : cases) {
    // Assigning in place clears the previous case's failure and entries while the back end's
    // reference stays valid.
    knobs_ = Knobs{};
    c.arm(knobs_);
    auto saved = credential_store_save("ns", "name", "value");
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), c.save_error) << c.what;
  }
  knobs_ = Knobs{};
  // The same back-end failure gives a different message here than inside a save, where it counts
  // as failed verification.
  knobs_.fail_read = true;
  EXPECT_EQ(credential_store_read("ns", "name").error(), "Could not read the system credential storage");
}

TEST_F(CredentialStoreTest, AnUnopenableStoreIsRememberedAndNeverRetried) {
  knobs_.fail_open = true;
  EXPECT_EQ(credential_store_read("ns", "a").error(), "System credential storage is unavailable");
  knobs_.fail_open = false;  // even if it would work now, the process keeps the first verdict
  EXPECT_EQ(credential_store_save("ns", "a", "v").error(), "System credential storage is unavailable");
  EXPECT_EQ(credential_store_remove("ns", "a").error(), "System credential storage is unavailable");
  // Three operations but one open: the later two failed on the remembered verdict without trying
  // the back end again.
  EXPECT_EQ(knobs_.opens, 1);
}

TEST_F(CredentialStoreTest, OnlyPlatformRemovalFailuresAreReported) {
  std::vector<std::string> reports;
  set_credential_removal_reporter([&](const std::string& name, const std::string& error) {
    reports.push_back(name + ": " + error);
  });
  // The caller gets the same message for both kinds of failure; only the reporter tells them
  // apart.
  knobs_.fail_remove = CredentialFailure::refused;
  EXPECT_EQ(credential_store_remove("ns", "login-attempt").error(), "Could not remove the system credential");
  EXPECT_TRUE(reports.empty());
  knobs_.fail_remove = CredentialFailure::platform;
  EXPECT_EQ(credential_store_remove("ns", "login-attempt").error(), "Could not remove the system credential");
  // The report carries the entry's name and the back end's own text, which the returned error
  // leaves out.
  EXPECT_EQ(reports, std::vector<std::string>{"login-attempt: denied by daemon"});
}

}  // namespace
}  // namespace tolvek::os
