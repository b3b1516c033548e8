// Sign-out against the fake platform, an interrupted one, and its retry at the next start.
#include <fstream>

#include "base/text.hpp"
#include "diagnostics/report_client.hpp"

#include "platform/sign_in_checks.hpp"
#include "platform/sign_out.hpp"
#include "platform/sign_out_marker.hpp"
#include "logout_fixture.hpp"

namespace tolvek::platform::test {
namespace {

// Drives whole sign-outs through the application against the fake server and looks at each place
// that holds a trace of the account: credentials, cached session, files, flag and window events.
// The marker and its flag are what lets a broken sign-out be finished later, so some tests write
// them by hand or stop a sign-out half-way. The fixture collects account-changed events under a
// mutex, since they may arrive on another thread, and the tests read their count through the same
// lock.
class SignOutTest : public LogoutTest {
 protected:
  SignOutTest() {
    app_.observe_events([this](std::string_view event, const bj::value& payload) {
      std::lock_guard lock(events_mutex_);
      if (event == "account-changed") changed_.push_back(payload);
    });
  }
  std::filesystem::path data_file(const char* name) { return *app_.app_data_dir() / name; }
  void write_file(const char* name, const std::string& text) {
    std::filesystem::create_directories(*app_.app_data_dir());
    std::ofstream(data_file(name)) << text;
  }
  std::size_t changed_count() {
    std::lock_guard lock(events_mutex_);
    return changed_.size();
  }

  std::mutex events_mutex_;
  std::vector<bj::value> changed_;
};

TEST_F(SignOutTest, RevokesForgetsAndTellsTheWindows) {
  sign_in();
  ASSERT_TRUE(get("me"));
  // Written by hand so that there is something for the sign-out to delete.
  write_file("account-cache.json", "{}");
  write_file("login-provider.json", "{}");
  ASSERT_TRUE(logout());
  EXPECT_EQ(fake_.count("POST", "/auth/v1/logout"), 1u);
  auto requests = fake_.requests();
  for (const auto& r : requests)
    if (r.target.starts_with("/auth/v1/logout")) {
      // The local scope ends only this session and leaves the account's other devices signed in.
      EXPECT_EQ(r.target, "/auth/v1/logout?scope=local");
      EXPECT_TRUE(r.header("Authorization").starts_with("Bearer "));
    }
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
  EXPECT_FALSE(cached());
  EXPECT_FALSE(std::filesystem::exists(data_file("signed-out")));
  EXPECT_FALSE(std::filesystem::exists(data_file("account-cache.json")));
  EXPECT_FALSE(std::filesystem::exists(data_file("login-provider.json")));
  EXPECT_FALSE(store_->sign_out_recorded.load());
  ASSERT_EQ(changed_count(), 1u);
  // A null payload tells the windows that nobody is signed in.
  EXPECT_TRUE(changed_.front().is_null());
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
}

TEST_F(SignOutTest, NobodySignedInOrAnUnconfirmedRevocationStillSignsOut) {
  // With nobody signed in there is no session to revoke, so no request goes out, but the windows
  // are still told.
  ASSERT_TRUE(logout());
  EXPECT_EQ(fake_.count("POST", "/auth/v1/logout"), 0u);
  EXPECT_EQ(changed_count(), 1u);

  sign_in();
  fake_.set_fault("POST", "/auth/v1/logout", {.status = 401, .body = "{}"});
  // Bound before the sign-out so that its report is queued, and emptied before it is unbound
  // again.
  diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  ASSERT_TRUE(logout());
  auto reports = diagnostics::take_queued_reports();
  diagnostics::unbind_report_client();
  std::size_t unconfirmed = 0;
  for (const auto& report : reports)
    if (report.message == "The server did not confirm sign-out") {
      ++unconfirmed;
      EXPECT_EQ(report.contexts.at("operation").at("status"), 401);
    }
  EXPECT_EQ(unconfirmed, 1u);
  // The first sign-out sent nothing, so this one request belongs to the second: a 401 is not
  // retried.
  EXPECT_EQ(fake_.count("POST", "/auth/v1/logout"), 1u);
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_EQ(changed_count(), 2u);
}

TEST_F(SignOutTest, AnInterruptedSignOutIsFinishedAtTheNextStart) {
  sign_in();
  ASSERT_TRUE(get("me"));
  {
    std::lock_guard lock(credentials_.mutex);
    // Makes the credential store throw when this entry is touched, which stops the sign-out after
    // the marker is written and before everything is forgotten.
    credentials_.throw_on.insert(std::string(kLocalHistoryOwnerEntry));
  }
  EXPECT_EQ(logout().error(), "Credential storage task failed");
  std::ifstream in(data_file("signed-out"));
  std::string marker((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string(base::trim_white_space(marker)).size(), 36u) << marker;
  EXPECT_TRUE(store_->sign_out_recorded.load());
  // The windows hear of the sign-out even though it broke off.
  EXPECT_EQ(changed_count(), 1u);
  // Counted after the failed sign-out, so that the comparison below shows the refused call did not
  // try to refresh the session.
  const std::size_t refreshes = fake_.refresh_count();
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_EQ(fake_.refresh_count(), refreshes);

  {
    std::lock_guard lock(credentials_.mutex);
    credentials_.throw_on.clear();
  }
  // The breakdown poisoned this process's credential lock; the next start has a fresh one.
  store_->credential_lock = std::make_shared<runtime::PoisonableMutex>();
  // The next start finds the marker and finishes the sign-out in the background.
  ASSERT_TRUE(register_platform_handles(app_));
  // The flag is lowered before the file goes: wait for both.
  ASSERT_TRUE(eventually(
      [&] { return !store_->sign_out_recorded.load() && !std::filesystem::exists(data_file("signed-out")); }));
  EXPECT_FALSE(std::filesystem::exists(data_file("signed-out")));
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
}

// The marker file and the superseded entry hold the same identifier, which means that a sign-in
// came after that sign-out. Finishing it may then clear only the marker and the flag; deleting the
// credentials would sign out the newer session.
TEST_F(SignOutTest, ASupersededMarkerLeavesTheLaterSignInAlone) {
  sign_in();
  const std::string id = "5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b";
  write_file("signed-out", id);
  set_credential(std::string(kSignedOutSupersededEntry), id);
  store_->sign_out_recorded.store(true);
  auto config = read_platform_config(app_);
  ASSERT_TRUE(config);
  // Wraps the step in a coroutine that returns a result, for the runner to wait on. It captures
  // nothing and takes the configuration by value, so each of the two runs owns its copy while it
  // is suspended.
  auto body = [](desktop::App& app, records::PlatformConfig config) -> boost::asio::awaitable<Result<bool>> {
    co_await finish_previous_sign_out(app, std::move(config));
    co_return true;
  };
  ASSERT_TRUE(run(body(app_, *config)));
  EXPECT_FALSE(store_->sign_out_recorded.load());
  EXPECT_FALSE(std::filesystem::exists(data_file("signed-out")));
  EXPECT_TRUE(credential(std::string(kRefreshTokenEntry)));
  // The kept refresh token must still work, not merely exist.
  EXPECT_TRUE(get("me"));

  // Another identifier in the entry: the credentials go.
  write_file("signed-out", "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  store_->sign_out_recorded.store(true);
  ASSERT_TRUE(run(body(app_, *config)));
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(store_->sign_out_recorded.load());
}

}  // namespace
}  // namespace tolvek::platform::test
