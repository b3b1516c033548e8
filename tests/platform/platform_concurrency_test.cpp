// Concurrent users of one expiring session: ten requests at once cause a single refresh, all of them
// use its token, and a caller that stops waiting does not stop the refresh it started.
#include "platform_fixture.hpp"

namespace tolvek::platform::test {
namespace {

using Fault = tolvek::test::FakePlatform::Fault;

boost::asio::awaitable<Result<bj::value>> fetch_me(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto built = co_await platform_api_url(app, *store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  PlatformRequest request;
  request.path = "me";
  co_return co_await platform_request(context, std::move(request));
}

TEST_F(PlatformTest, TenConcurrentRequestsShareOneRefresh) {
  sign_in();
  Fault held;  // keeps the refresh in flight until all ten wait for a token
  held.gate = std::make_shared<tolvek::test::FakePlatform::Gate>();
  fake_.set_fault("POST", "/auth/v1/token", held);
  std::vector<StartTask> tasks;
  for (int i = 0; i < 10; ++i) tasks.push_back(runtime::spawn_on(app_.workers().executor(), fetch_me(app_, store_)));
  ASSERT_TRUE(eventually([&] { return store_->cached_session.waiting() == 9; }));
  held.gate->open();
  for (auto& task : tasks) {
    auto ended = task.blocking_join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(*ended) << ended->error();
    EXPECT_EQ((*ended)->at_pointer("/profile/user_id"), kAccountA);
  }
  EXPECT_EQ(fake_.refresh_count(), 1u);
  EXPECT_EQ(fake_.count("GET", me_), 10u);
  const std::string token = cached()->access_token;
  for (const auto& request : fake_.requests())
    if (request.method == "GET") {
      EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
    }
}

TEST_F(PlatformTest, ARefreshRunsToItsEndWhenItsCallerIsCancelled) {
  auto tokens = sign_in();
  Fault held;
  held.gate = std::make_shared<tolvek::test::FakePlatform::Gate>();
  fake_.set_fault("POST", "/auth/v1/token", held);
  auto task = runtime::spawn_on(app_.workers().executor(), fetch_me(app_, store_));
  ASSERT_TRUE(eventually([&] { return fake_.count("POST", "/auth/v1/token") == 1; }));
  task.cancel();
  auto ended = task.blocking_join();
  EXPECT_FALSE(ended);  // the caller is gone while the refresh still waits for its answer
  held.gate->open();
  // The refresh went on: its new session is stored and the next caller needs no refresh.
  ASSERT_TRUE(eventually([&] { return credential(std::string(kRefreshTokenEntry)) != tokens.refresh_token; }));
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(fake_.refresh_count(), 1u);
}

}  // namespace
}  // namespace tolvek::platform::test
