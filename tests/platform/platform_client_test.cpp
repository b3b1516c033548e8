// The platform client against the fake platform over TLS: answers and their codes, the body caps,
// the token refresh (rotation, reuse, rejection, expiry margin, unsaved tokens), the one renewal on
// "AUTH_REQUIRED", sign-outs while requests run, the start task, and a provider command end to end.
#include <boost/json.hpp>

#include "desktop/dispatch.hpp"
#include "http/program_clients.hpp"
#include "platform/token_refresh.hpp"
#include "platform_fixture.hpp"
#include "providers/platform_access.hpp"
#include "providers/providers.hpp"

namespace tolvek::platform::test {
namespace {

using Fault = tolvek::test::FakePlatform::Fault;
constexpr const char* kToken = "/auth/v1/token";

// Builds an answer that the fake gives in place of its own. With times at 1 the next request gets
// the normal answer again; the default of -1 lets the fault stand for repeated requests, as the
// tests with a resend need.
Fault answer(std::uint16_t status, std::string body, int times = -1) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  fault.times = times;
  return fault;
}

// Two GETs cost one refresh: the first finds no access token in memory and trades the stored
// refresh token for one, the second takes the token from memory.
TEST_F(PlatformTest, TheFirstRequestRefreshesAndLaterOnesReuseTheToken) {
  auto tokens = sign_in();
  auto first = get("me");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at_pointer("/profile/user_id"), kAccountA);
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(fake_.refresh_count(), 1u);
  EXPECT_EQ(fake_.count("GET", me_), 2u);

  // The refresh token rotated and the new one is what is stored now.
  auto stored = credential(std::string(kRefreshTokenEntry));
  ASSERT_TRUE(stored);
  EXPECT_NE(*stored, tokens.refresh_token);
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);

  // Every platform request carried the fixed headers in order and the account's token.
  auto requests = fake_.requests();
  const auto& me = requests.back();
  ASSERT_GE(me.headers.size(), 6u);
  std::vector<std::string> names;
  // Keeps the names in the order they were sent, so the comparison below also fixes the order.
  // Headers that the HTTP client adds itself are left out.
  for (const auto& [name, value] : me.headers)
    if (name.starts_with("X-Tolvek") || name == "apikey" || name == "x-region" || name == "Authorization")
      names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"X-Tolvek-API-Version", "X-Tolvek-App-Version", "X-Tolvek-Platform",
                                             "apikey", "x-region", "Authorization"}));
  EXPECT_EQ(me.header("X-Tolvek-App-Version"), "0.3.17");
  EXPECT_EQ(me.header("X-Tolvek-Platform"), "linux");
  EXPECT_EQ(me.header("x-region"), "eu-test-1");
  EXPECT_EQ(me.header("Authorization"), "Bearer " + cached()->access_token);
  // The refresh carried the key and no bearer token.
  for (const auto& r : requests)
    if (r.target.starts_with(kToken)) {
      EXPECT_EQ(r.target, "/auth/v1/token?grant_type=refresh_token");
      EXPECT_EQ(r.header("apikey"), tolvek::test::FakePlatform::kPublishableKey);
      EXPECT_FALSE(r.has_header("Authorization"));
      EXPECT_FALSE(r.has_header("X-Tolvek-Platform"));
      // The one refresh spent the token from sign_in(); the rotated token in the store has not
      // been sent yet.
      EXPECT_EQ(r.body, R"({"refresh_token":")" + tokens.refresh_token + R"("})");
    }
}

TEST_F(PlatformTest, AReusedRefreshTokenIsRefusedAndSignsOutLocally) {
  auto tokens = sign_in();
  ASSERT_TRUE(get("me"));
  // Put the spent token back, as a client that kept the old one would, and let the session expire.
  set_credential(std::string(kRefreshTokenEntry), tokens.refresh_token);
  // A clock one year ahead makes the cached access token due, so the next request has to refresh
  // with the spent token.
  store_->session_clock = [] { return SessionInstant(std::chrono::hours(24 * 365)); };
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_EQ(fake_.reused_refresh_tokens(), 1u);
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
  EXPECT_FALSE(cached());
  // Signed out: the next request sends nothing at all.
  const auto refreshes = fake_.refresh_count();
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_EQ(fake_.refresh_count(), refreshes);
}

TEST_F(PlatformTest, RefreshAnswersGiveTheirCodesAndOnlyARejectionClearsTheSession) {
  struct Case {
    std::uint16_t status;
    std::string body;
    const char* code;
    bool cleared;
  };
  // The matching code comes first and the padding after it. The session must survive all the same:
  // an oversized error body is not taken as a rejection, even if its beginning would match.
  const std::string big_match =
      R"({"error_code":"refresh_token_not_found","pad":")" + std::string(70'000, 'p') + R"("})";
  // The session is cleared on 400 or 401 with a known error_code, or, without an error_code, on
  // "invalid_grant" whose description starts with "Invalid Refresh Token". An error_code of
  // "other" overrides that older pair. The same code under 402 or 503 clears nothing, and a 200
  // whose user id is no UUID is an invalid answer.
  const Case cases[] = {
      {400, R"({"error_code":"refresh_token_not_found"})", "AUTH_REQUIRED", true},
      {401, R"({"error_code":"session_expired"})", "AUTH_REQUIRED", true},
      {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Revoked"})", "AUTH_REQUIRED", true},
      {400, R"({"error":"invalid_grant","error_description":"expired"})", "AUTH_UNAVAILABLE", false},
      {400, R"({"error_code":"other","error":"invalid_grant","error_description":"Invalid Refresh Token"})",
       "AUTH_UNAVAILABLE", false},
      {403, "<html>forbidden</html>", "AUTH_UNAVAILABLE", false},
      {401, big_match, "AUTH_UNAVAILABLE", false},
      {402, R"({"error_code":"refresh_token_not_found"})", "AUTH_FAILED", false},
      {404, "", "AUTH_FAILED", false},
      {302, "", "AUTH_FAILED", false},
      {429, "", "RATE_LIMITED", false},
      {503, R"({"error_code":"refresh_token_not_found"})", "AUTH_UNAVAILABLE", false},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"id":"nobody"}})",
       "INVALID_AUTH_RESPONSE", false},
      {200, R"({"access_token":"a"})", "INVALID_AUTH_RESPONSE", false},
  };
  for (const auto& c : cases) {
    // Signs in again for each case, because a cleared case leaves no refresh token and the next
    // one would then fail without sending anything.
    auto tokens = sign_in();
    fake_.set_fault("POST", kToken, answer(c.status, c.body, 1));
    EXPECT_EQ(error_of(get("me")), c.code) << c.status << " " << c.body.substr(0, 80);
    EXPECT_EQ(!credential(std::string(kRefreshTokenEntry)), c.cleared) << c.status;
    EXPECT_EQ(!credential(std::string(kLocalHistoryOwnerEntry)), c.cleared) << c.status;
    if (!c.cleared) {
      EXPECT_EQ(credential(std::string(kRefreshTokenEntry)), tokens.refresh_token);
    }
    // No case leaves an access token in memory, whether or not the stored session was kept.
    EXPECT_FALSE(cached());
  }
  // Nothing but the refreshes reached the platform.
  EXPECT_EQ(fake_.count("GET", me_), 0u);
}

TEST_F(PlatformTest, ATokenAnswerPastTheCapIsRefused) {
  sign_in();
  // The two quotes bring the body to 16,777,218 bytes, two more than 16 MiB. The refresh fails,
  // but the stored refresh token stays.
  fake_.set_fault("POST", kToken, answer(200, "\"" + std::string(16'777'216, 'x') + "\"", 1));
  EXPECT_EQ(error_of(get("me")), "INVALID_AUTH_RESPONSE");
  EXPECT_TRUE(credential(std::string(kRefreshTokenEntry)));
}

TEST_F(PlatformTest, ATokenIsRefreshedWhenSixtySecondsOrLessRemain) {
  sign_in();
  std::atomic<std::int64_t> seconds{1000};
  // The test moves this clock by hand. A token fetched at 1000 with 61 s to live ends at 1061: at
  // 1000 it has 61 s left and is reused, at 1001 it has 60 s left and is replaced by one that ends
  // at 1062.
  store_->session_clock = [&seconds] { return SessionInstant(std::chrono::seconds(seconds.load())); };
  fake_.set_expires_in(61);
  ASSERT_TRUE(get("me"));
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(fake_.refresh_count(), 1u);  // 61 s left: from memory
  seconds += 1;
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(fake_.refresh_count(), 2u);  // exactly 60 s left: refreshed
  fake_.set_expires_in(0);
  // The clock is now 1003 and the token ends at 1062, so 59 s remain and the third refresh
  // follows. That one brings a token of 0 s, which makes the next request refresh a fourth time.
  seconds += 2;  // the token of 61 s is now due as well
  ASSERT_TRUE(get("me"));
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(fake_.refresh_count(), 4u);  // a token answer of 0 s is refreshed on every use
}

TEST_F(PlatformTest, AnUnsavedRefreshTokenIsUsedNextAndSavedAMinuteLater) {
  auto tokens = sign_in();
  std::atomic<std::int64_t> seconds{0};
  store_->session_clock = [&seconds] { return SessionInstant(std::chrono::seconds(seconds.load())); };
  // 30 s is under the margin of 60 s, so every request in this test refreshes and needs a valid
  // refresh token.
  fake_.set_expires_in(30);
  {
    // The tests change the credential store's settings under its mutex, because the application's
    // own tasks use the same store.
    std::lock_guard lock(credentials_.mutex);
    credentials_.refuse_write.insert(std::string(kRefreshTokenEntry));
  }
  ASSERT_TRUE(get("me"));
  auto session = cached();
  ASSERT_TRUE(session && session->refresh_token_unsaved);
  // The write failed at 0 s, so the next attempt to save is due at 60 s.
  EXPECT_EQ(session->save_retry_at, std::chrono::seconds(60));
  EXPECT_EQ(credential(std::string(kRefreshTokenEntry)), tokens.refresh_token);  // the spent one

  // The next refresh uses the unsaved token (the spent stored one would be refused).
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(fake_.reused_refresh_tokens(), 0u);
  {
    std::lock_guard lock(credentials_.mutex);
    credentials_.refuse_write.clear();
  }
  // The retry is due now and writes are accepted again, so this request leaves a newer token in
  // the store and clears the unsaved mark.
  seconds = 60;
  ASSERT_TRUE(get("me"));
  session = cached();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->refresh_token_unsaved);
  EXPECT_NE(credential(std::string(kRefreshTokenEntry)), tokens.refresh_token);
  EXPECT_EQ(fake_.reused_refresh_tokens(), 0u);
}

TEST_F(PlatformTest, NoStoredTokenOrARecordedSignOutGivesAuthRequiredWithoutARequest) {
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  sign_in();
  ASSERT_TRUE(get("me"));
  // The refresh token is still stored and the access token still in memory; the recorded sign-out
  // overrides both and empties the memory.
  ASSERT_TRUE(write_sign_out_marker(*store_));
  EXPECT_TRUE(std::filesystem::exists(*app_.app_data_dir() / "signed-out"));
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_FALSE(cached());
  EXPECT_EQ(fake_.refresh_count(), 1u);
  EXPECT_EQ(fake_.count("GET", me_), 1u);
}

TEST_F(PlatformTest, APlatformAuthRequiredRenewsTheTokenOnceAndResends) {
  sign_in();
  ASSERT_TRUE(get("me"));
  const std::string before = cached()->access_token;
  fake_.revoke_access_tokens();
  // The renewal needs this handle; the next test shows the same request failing without it.
  set_global_app_handle(&app_);
  auto renewed = get("me");
  ASSERT_TRUE(renewed) << renewed.error();
  // One GET before the revocation, one that was refused and one resent with the new token make 3.
  EXPECT_EQ(fake_.count("GET", me_), 3u);
  EXPECT_EQ(fake_.refresh_count(), 2u);
  EXPECT_NE(cached()->access_token, before);

  // A second "AUTH_REQUIRED" reaches the caller: one renewal, one resend.
  fake_.set_fault("GET", me_, answer(401, R"({"error":{"code":"AUTH_REQUIRED"}})"));
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_EQ(fake_.count("GET", me_), 5u);
  EXPECT_EQ(fake_.refresh_count(), 3u);

  // A 401 without the code is a plain failure: no renewal.
  fake_.set_fault("GET", me_, answer(401, ""));
  EXPECT_EQ(error_of(get("me")), "PLATFORM_ERROR");
  EXPECT_EQ(fake_.count("GET", me_), 6u);
  EXPECT_EQ(fake_.refresh_count(), 3u);
}

TEST_F(PlatformTest, NoRenewalBeforeStartUpSetTheApplicationHandle) {
  sign_in();
  ASSERT_TRUE(get("me"));
  reset_global_app_handle_for_testing();
  // The fake now refuses the cached token with "AUTH_REQUIRED", which would lead to a renewal if
  // the handle were set.
  fake_.revoke_access_tokens();
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_EQ(fake_.refresh_count(), 1u);
  EXPECT_EQ(fake_.count("GET", me_), 2u);
}

TEST_F(PlatformTest, ARenewedTokenOfAnotherAccountIsNotUsed) {
  sign_in(kAccountA);
  ASSERT_TRUE(get("me"));
  // The stored session now belongs to another account.
  auto other = fake_.open_session({kAccountB, "other@example.test"});
  set_credential(std::string(kRefreshTokenEntry), other.refresh_token);
  fake_.revoke_access_tokens();
  EXPECT_EQ(error_of(get("me")), "ACCOUNT_CHANGED");
  EXPECT_EQ(fake_.count("GET", me_), 2u);
}

TEST_F(PlatformTest, ASignOutDuringARunningRequestStopsItsResend) {
  sign_in();
  ASSERT_TRUE(get("me"));
  Fault held = answer(401, R"({"error":{"code":"AUTH_REQUIRED"}})", 1);
  // The gate holds the answer back after the fake has counted the request, which leaves room to
  // sign out while the request is still running.
  held.gate = std::make_shared<tolvek::test::FakePlatform::Gate>();
  fake_.set_fault("GET", me_, held);
  set_global_app_handle(&app_);
  auto built = context();
  ASSERT_TRUE(built);
  auto send = [](PlatformRequestContext context) -> boost::asio::awaitable<Result<bj::value>> {
    PlatformRequest request;
    request.path = "me";
    co_return co_await platform_request(context, std::move(request));
  };
  // Spawned and not run to its end, so that this thread can sign out and open the gate in the
  // meantime.
  auto task = runtime::spawn_on(app_.workers().executor(), send(*built));
  ASSERT_TRUE(eventually([&] { return fake_.count("GET", me_) == 2; }));
  ASSERT_TRUE(write_sign_out_marker(*store_));
  // A context remembers the generation it was built under. Raising it tells running requests that
  // their session has ended, even if their answer arrives later.
  store_->sign_out_generation->fetch_add(1);
  held.gate->open();
  auto ended = task.blocking_join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(error_of(*ended), "AUTH_REQUIRED");
  // The released 401 would normally bring a refresh and a third GET; both counts staying put shows
  // that the sign-out is checked before the renewal.
  EXPECT_EQ(fake_.count("GET", me_), 2u);
  EXPECT_EQ(fake_.refresh_count(), 1u);

  // A context built before the sign-out sends nothing afterwards.
  fake_.clear_faults();
  // The faults are cleared, so a request that went out would reach the fake's normal handling. The
  // context's old generation stops it before that.
  auto again = runtime::spawn_on(app_.workers().executor(), send(*built)).blocking_join();
  ASSERT_TRUE(again);
  EXPECT_EQ(error_of(*again), "AUTH_REQUIRED");
  EXPECT_EQ(fake_.count("GET", me_), 2u);
}

TEST_F(PlatformTest, AnswersAndBodiesGiveTheirCodes) {
  sign_in();
  struct Case {
    const char* what;
    Fault fault;
    const char* code;  // nullptr: success
  };
  Fault cut = answer(200, R"({"profile":{"user_id":")");
  cut.cut_off = true;
  Fault redirect = answer(302, "");
  // A code in lower case is not accepted, so the status decides and 429 gives "RATE_LIMITED". At
  // the cap, 16,777,214 characters and two quotes make exactly 16,777,216 bytes, which is allowed;
  // one more is not. The cap also holds for error bodies and then takes the place of the code the
  // status would give.
  const Case cases[] = {
      {"platform code", answer(404, R"({"error":{"code":"ACTION_NOT_FOUND"}})"), "ACTION_NOT_FOUND"},
      {"html page", answer(404, "<html></html>"), "PLATFORM_ERROR"},
      {"empty 503", answer(503, ""), "PLATFORM_UNAVAILABLE"},
      {"lower-case code", answer(429, R"({"error":{"code":"busy"}})"), "RATE_LIMITED"},
      {"redirect", redirect, "PLATFORM_ERROR"},
      {"empty success", answer(204, ""), "INVALID_PLATFORM_RESPONSE"},
      {"not JSON", answer(200, "{\"a\":1} x"), "INVALID_PLATFORM_RESPONSE"},
      {"cut off", cut, "NETWORK_UNAVAILABLE"},
      {"exactly the cap", answer(200, "\"" + std::string(16'777'214, 'x') + "\""), nullptr},
      {"one byte past the cap", answer(200, "\"" + std::string(16'777'215, 'x') + "\""), "PLATFORM_RESPONSE_TOO_LARGE"},
      {"error body past the cap", answer(500, std::string(16'777'217, ' ')), "PLATFORM_RESPONSE_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    fake_.set_fault("GET", me_, c.fault);
    // The client logs to standard error, so the capture has to begin before the request and end
    // before the checks.
    testing::internal::CaptureStderr();
    auto result = get("me");
    const std::string logged = testing::internal::GetCapturedStderr();
    if (c.code) {
      EXPECT_EQ(error_of(result), c.code) << c.what;
      // The log says which call failed and why, and never shows the token it carried.
      const std::string call = "Platform call GET " + fake_.supabase_url() + "functions/v1/platform/v1/me ";
      EXPECT_NE(logged.find(call), std::string::npos) << c.what << ": " << logged;
      EXPECT_NE(logged.find(c.code), std::string::npos) << c.what << ": " << logged;
      // None of these failures signs the account out. The token has to be in memory here, as the
      // next check searches the log for it.
      ASSERT_TRUE(cached());
      EXPECT_EQ(logged.find(cached()->access_token), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(logged.find("Platform call"), std::string::npos) << logged;
    }
  }
}

TEST_F(PlatformTest, ARedirectIsHandedBackNotFollowed) {
  sign_in();
  Fault redirect = answer(302, "");
  fake_.set_fault("GET", me_, redirect);
  fake_.server().add_answer("GET", "/elsewhere", tolvek::test::text_answer(200, "application/json", "{}"));
  // The fault kit has no Location header; a redirect with one is checked through the client itself.
  tolvek::test::ScriptedAnswer moved = tolvek::test::text_answer(302, "application/json", "");
  // The target exists and answers 200, so a client that followed the redirect would return 200 and
  // be counted there.
  moved.headers.emplace_back("Location", fake_.server().url("/elsewhere"));
  fake_.server().add_answer("GET", "/moved", moved);
  auto body = [](http::Client client, std::string url) -> boost::asio::awaitable<Result<int>> {
    http::Request request;
    request.url = std::move(url);
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return fail(sent.error().message);
    co_return int(sent->status());
  };
  auto status = run(body(store_->platform_client, fake_.server().url("/moved")));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 302);
  EXPECT_EQ(fake_.count("GET", "/elsewhere"), 0u);
}

TEST_F(PlatformTest, TheStartTaskFetchesTheAccountOnce) {
  sign_in();
  start_platform_initialization(app_);
  auto task = take_platform_start_task(*store_);
  // Taking the task hands it over, which is why a second take at the end finds nothing.
  ASSERT_TRUE(task);
  auto ended = task->blocking_join();
  // Two results are nested: the outer one tells whether the task ran to its end, the inner one
  // whether the request succeeded.
  ASSERT_TRUE(ended && *ended) << (ended ? ended->error() : ended.error());
  EXPECT_EQ((*ended)->at_pointer("/profile/user_id"), kAccountA);
  EXPECT_EQ(fake_.count("GET", me_), 1u);
  EXPECT_FALSE(take_platform_start_task(*store_));
}

TEST_F(PlatformTest, TheStartTaskOfASignedOutMachineSendsNothing) {
  start_platform_initialization(app_);
  start_platform_initialization(app_);  // the first handle is let go, the second kept
  auto task = take_platform_start_task(*store_);
  ASSERT_TRUE(task);
  auto ended = task->blocking_join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(error_of(*ended), "AUTH_REQUIRED");
  // The first task was let go without being joined and may still be running, so the lock is polled
  // until it is free.
  EXPECT_TRUE(eventually([&] { return store_->session_lock.try_write().has_value(); }));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(PlatformTest, SessionStatusAndOwnerComeFromTheStoredSession) {
  EXPECT_EQ(run(current_session_status(app_)).error(), "AUTH_REQUIRED");
  auto owner = run(local_history_owner(app_));
  ASSERT_TRUE(owner);
  // Without a session the owner is a success with no value, while the session status is an error;
  // callers have to handle the two differently.
  EXPECT_FALSE(*owner);
  sign_in();
  EXPECT_EQ(run(current_session_status(app_)), kAccountA);
  owner = run(local_history_owner(app_));
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ(base::to_string(**owner), kAccountA);
  // The stored entries are untouched, yet from here on both calls answer as if nobody were signed
  // in.
  ASSERT_TRUE(write_sign_out_marker(*store_));
  owner = run(local_history_owner(app_));
  ASSERT_TRUE(owner);
  EXPECT_FALSE(*owner);
  EXPECT_EQ(run(current_session_status(app_)).error(), "AUTH_REQUIRED");
}

TEST_F(PlatformTest, ProviderCommandsReachThePlatformThroughTheClient) {
  sign_in();
  const bj::value routing =
      bj::parse(R"({"revision":3,"editable":true,"catalog":[],"groups":[{"id":"g1","kinds":[],"routes":[]}]})");
  fake_.set_api_answer("GET", "ai/routing", routing);
  desktop::CommandTable table(providers::provider_commands());
  // The reply arrives on another thread. The reply function and the test share the box, so a reply
  // that comes after the wait has timed out still finds it alive.
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::pair<bool, std::string>> answer;
  };
  auto box = std::make_shared<Box>();
  desktop::CommandCall call;
  call.name = "ai_routing_settings";
  call.payload = bj::object{};
  call.window = "main";
  call.app = &app_;
  call.reply = desktop::CommandReply([box](bool ok, std::string text) {
    std::lock_guard lock(box->mutex);
    box->answer.emplace(ok, std::move(text));
    box->changed.notify_all();
  });
  ASSERT_TRUE(desktop::dispatch_ipc_command(table, app_.workers(), std::move(call)));
  std::unique_lock lock(box->mutex);
  // The predicate covers a reply that came before the wait began as well as a wake-up without a
  // reply.
  ASSERT_TRUE(box->changed.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); }));
  ASSERT_TRUE(box->answer->first) << box->answer->second;
  EXPECT_EQ(bj::parse(box->answer->second), routing);
  EXPECT_EQ(fake_.count("GET", std::string(tolvek::test::FakePlatform::kApiPrefix) + "ai/routing"), 1u);
}

// The call object returned by begin() holds the session lock shared, so a writer such as a
// sign-out has to wait until it is destroyed; reset() does that here.
TEST_F(PlatformTest, AProviderCallHoldsTheSessionLockWhileItLives) {
  sign_in();
  auto access = app_.managed<providers::PlatformAccess>();
  ASSERT_TRUE(access);
  auto begin = [](desktop::App& app, std::shared_ptr<providers::PlatformAccess> access)
      -> boost::asio::awaitable<Result<std::unique_ptr<providers::PlatformCall>>> { co_return co_await access->begin(app); };
  auto call = run(begin(app_, access));
  ASSERT_TRUE(call) << call.error();
  EXPECT_FALSE(store_->session_lock.try_write());
  call->reset();
  EXPECT_TRUE(store_->session_lock.try_write());
}

}  // namespace
}  // namespace tolvek::platform::test

namespace tolvek::platform::test {
namespace {

TEST_F(PlatformTest, ASessionIsStoredUnderTheLowerCaseOwnerAndSupersedesAMarker) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto tokens = fake_.open_session({upper, "someone@example.test"});
  set_credential(std::string(kRefreshTokenEntry), tokens.refresh_token);
  set_credential(std::string(kLocalHistoryOwnerEntry), kAccountA);
  // A marker the sign-out could not delete (a directory stands in for an undeletable file).
  const auto marker = *app_.app_data_dir() / "signed-out";
  std::filesystem::create_directories(marker / "inside");
  // Clears the flag in memory, so that the request is let through with a marker still on disk.
  store_->sign_out_recorded = false;
  ASSERT_TRUE(get("me"));
  auto session = cached();
  ASSERT_TRUE(session);
  // The session in memory keeps the platform's spelling of the id, while the stored owner entry is
  // in lower case. Comparing the two as plain text would see a different account.
  EXPECT_EQ(session->user_id, upper);
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);
  // The same owner: only the token was rewritten, and an unreadable marker leaves nothing to record.
  EXPECT_FALSE(credential(std::string(kSignedOutSupersededEntry)));
  EXPECT_FALSE(store_->sign_out_recorded.load());

  // A readable marker goes with the next stored session.
  std::filesystem::remove_all(marker);
  ASSERT_TRUE(write_sign_out_marker(*store_));
  const std::string id = *read_sign_out_marker(*store_);
  // The marker holds an id as long as a UUID in text form.
  ASSERT_EQ(id.size(), 36u);
  // After write_sign_out_marker requests are refused, as an earlier test shows. Clearing the flag
  // lets this one reach the refresh, which stores a session and removes the marker.
  store_->sign_out_recorded = false;
  auto fresh = fake_.open_session({kAccountA, "someone@example.test"});
  set_credential(std::string(kRefreshTokenEntry), fresh.refresh_token);
  // Makes the session cached by the first half due, so that the fresh refresh token is used and a
  // new session stored.
  store_->session_clock = [] { return SessionInstant(std::chrono::hours(24 * 365)); };
  ASSERT_TRUE(get("me"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(credential(std::string(kSignedOutSupersededEntry)));
}

TEST_F(PlatformTest, ALongLivedContextRenewsItsTokenUnlessASignOutIntervened) {
  sign_in();
  set_global_app_handle(&app_);
  auto built = context();
  ASSERT_TRUE(built);
  const std::string first = built->access_token;
  // Takes the context by value and returns the token found in it after the check, so each run
  // starts from the same old token and generation.
  auto renew = [](PlatformRequestContext context) -> boost::asio::awaitable<Result<std::string>> {
    auto renewed = co_await require_signed_in_session(context);
    CO_TRY(std::move(renewed));
    co_return context.access_token;
  };
  // Unreachable authentication service: best effort, the old token stays.
  store_->session_clock = [] { return SessionInstant(std::chrono::hours(24 * 365)); };
  // Fails a single refresh: the first run keeps the old token and still succeeds, the second
  // refreshes normally and gets a new one.
  fake_.set_fault("POST", "/auth/v1/token", answer(503, "", 1));
  EXPECT_EQ(run(renew(*built)), first);
  auto renewed = run(renew(*built));
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(*renewed, first);
  // The tokens are still good; the changed generation alone ends the context.
  store_->sign_out_generation->fetch_add(1);
  EXPECT_EQ(run(renew(*built)).error(), "AUTH_REQUIRED");
}

TEST_F(PlatformTest, APoisonedCredentialLockRefusesEveryLockedStep) {
  sign_in();
  { store_->credential_lock->lock_ignoring_poison().poison(); }
  EXPECT_EQ(run(local_history_owner(app_)).error(), "Credential storage lock failed");
  // The refresh still reads the token (no lock) but cannot store the new session.
  EXPECT_EQ(error_of(get("me")), "Credential storage lock failed");
  // A poisoned lock discards the new session. A write that the credential store refuses is
  // different: there the session stays in memory with its token marked as unsaved.
  EXPECT_FALSE(cached());
}

}  // namespace
}  // namespace tolvek::platform::test

namespace tolvek::platform::test {
namespace {

// Keeps the events apart from the error, so that a test can check what was delivered before the
// stream failed.
struct StreamOutcome {
  std::vector<std::string> data;
  std::string error;  // empty: the stream ended normally
};

// Sends a streaming request and reads it to the end. A failure before the stream opens is returned
// as this coroutine's own error; a failure while reading is put in the outcome together with the
// events so far.
boost::asio::awaitable<Result<StreamOutcome>> read_stream(desktop::App& app, std::shared_ptr<PlatformStore> store) {
  auto built = co_await platform_api_url(app, *store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  PlatformRequest request;
  request.method = "POST";
  request.path = "me";
  request.body = bj::object{{"stream", true}};
  auto sent = co_await send_platform_request(context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  PlatformEventStream stream(std::move(response));
  StreamOutcome outcome;
  for (;;) {
    auto item = co_await stream.next();
    if (!item) {
      outcome.error = item.error();
      break;
    }
    // An item without an event is the regular end of the stream, not an error.
    if (!*item) break;
    outcome.data.push_back((*item)->type + ":" + (*item)->data);
  }
  co_return outcome;
}

TEST_F(PlatformTest, EventStreamsAreReadUnderTheSameCap) {
  sign_in();
  struct Case {
    const char* what;
    std::string body;
    bool cut;
    std::optional<std::vector<std::string>> data;  // none: many events, not compared
    const char* error;
  };
  // Each event is 6 + 1,048,576 + 2 = 1,048,584 bytes. Fifteen of them make 15,728,760 and a
  // sixteenth would pass 16,777,216, so line feeds fill the rest; they add bytes but no events.
  const std::string filler = "data: " + std::string(1 << 20, 'x') + "\n\n";
  std::string at_cap, past_cap;
  while (at_cap.size() + filler.size() <= kPlatformBodyCap) at_cap += filler;
  past_cap = at_cap + std::string(kPlatformBodyCap - at_cap.size() + 1, '\n');
  at_cap += std::string(kPlatformBodyCap - at_cap.size(), '\n');
  // The first body has a byte order mark, which is skipped, an event with a type of its own, and
  // one without, which becomes "message" with its two data lines joined by a line feed. In the
  // cut-off body the unfinished event is dropped and the finished one kept.
  const Case cases[] = {
      {"events", "\xEF\xBB\xBF" "event: action\ndata: {\"id\":1}\n\ndata: a\ndata: b\n\n", false,
       std::vector<std::string>{"action:{\"id\":1}", "message:a\nb"}, ""},
      {"bad UTF-8 after an event", "data: ok\n\ndata: \xFF\n\n", false, std::vector<std::string>{"message:ok"},
       "EVENT_STREAM_NOT_UTF8"},
      {"cut off", "data: one\n\ndata: tw", true, std::vector<std::string>{"message:one"}, "NETWORK_UNAVAILABLE"},
      {"exactly the cap", at_cap, false, std::nullopt, ""},
      {"past the cap", past_cap, false, std::nullopt, "PLATFORM_RESPONSE_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    Fault stream = answer(200, c.body);
    stream.content_type = "text/event-stream";
    stream.cut_off = c.cut;
    fake_.set_fault("POST", me_, stream);
    auto outcome = run(read_stream(app_, store_));
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
    EXPECT_EQ(outcome->error, c.error) << c.what;
    if (c.data) {
      EXPECT_EQ(outcome->data, *c.data) << c.what;
    } else {
      EXPECT_FALSE(outcome->data.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tolvek::platform::test

namespace tolvek::platform::test {
namespace {

// Takes one cloud action through its life under a single context: start it, read its events, fetch
// the snapshot, then cancel it. The list returned holds the event types, the snapshot's result and
// the status of the cancel answer, in that order.
boost::asio::awaitable<Result<std::vector<std::string>>> run_action(desktop::App& app,
                                                                    std::shared_ptr<PlatformStore> store,
                                                                    std::string id) {
  auto built = co_await platform_api_url(app, *store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  PlatformRequest start;
  start.method = "POST";
  start.path = "ai/actions";
  start.body = bj::object{{"id", id}, {"kind", "capture"}, {"session_id", id}, {"text", "q"}};
  auto sent = co_await send_platform_request(context, std::move(start));
  http::Response response = CO_TRY(std::move(sent));
  std::vector<std::string> seen;
  PlatformEventStream stream(std::move(response));
  for (;;) {
    auto item = co_await stream.next();
    // Unlike read_stream, an error in the stream ends the whole run and the events seen so far are
    // dropped.
    auto event = CO_TRY(std::move(item));
    if (!event) break;
    seen.push_back(event->type);
  }
  PlatformRequest get;
  get.path = "ai/actions/" + id;
  auto snapshot = co_await platform_action_request(context, std::move(get));
  records::ActionSnapshot read = CO_TRY(std::move(snapshot));
  seen.push_back(read.result.value_or("<none>"));
  PlatformRequest cancel;
  cancel.method = "DELETE";
  cancel.path = "ai/actions/" + id;
  cancel.timeout = std::chrono::seconds(5);
  auto cancelled = co_await platform_request(context, std::move(cancel));
  bj::value answer = CO_TRY(std::move(cancelled));
  seen.push_back(std::string(answer.at("status").as_string()));
  co_return seen;
}

TEST_F(PlatformTest, TheFakeStreamsACloudActionAndKeepsItsSnapshot) {
  sign_in();
  fake_.set_action_result("forty-two");
  const std::string id = "3b241101-e2bb-4255-8caf-4136c566a962";
  auto seen = run(run_action(app_, store_, id));
  ASSERT_TRUE(seen) << seen.error();
  // The first three are event types and "forty-two" is the snapshot's result. The last "completed"
  // answers the DELETE: cancelling an action that has finished reports its final status.
  EXPECT_EQ(*seen, (std::vector<std::string>{"action", "delta", "completed", "forty-two", "completed"}));
  // A second start of the same id is refused with the platform's code.
  EXPECT_EQ(run(run_action(app_, store_, id)).error(), "ACTION_ALREADY_EXISTS");
}

}  // namespace
}  // namespace tolvek::platform::test

namespace tolvek::platform::test {
namespace {

TEST_F(PlatformTest, TheFakeAnswersADeletionsStatusToItsReceiptOnly) {
  sign_in();
  const std::string id = "9a2c5f4e-1b3d-4e6f-8a9b-0c1d2e3f4a5b";
  const std::string secret(64, 'a');
  auto create = [](desktop::App& app, std::shared_ptr<PlatformStore> store, std::string id,
                   std::string secret) -> boost::asio::awaitable<Result<bj::value>> {
    auto built = co_await platform_api_url(app, *store);
    PlatformRequestContext context = CO_TRY(std::move(built));
    PlatformRequest request;
    request.method = "POST";
    request.path = "me/deletions";
    request.body = bj::object{{"id", id}, {"receipt", secret}};
    co_return co_await platform_request(context, std::move(request));
  };
  ASSERT_TRUE(run(create(app_, store_, id, secret)));
  // Asks through the bare client with the publishable key and the receipt but no account token,
  // since a deletion has to be traceable after its account can no longer sign in.
  auto status = [](http::Client client, std::string url, std::string secret) -> boost::asio::awaitable<Result<int>> {
    http::Request request =
        http::json_request("POST", std::move(url), bj::serialize(bj::object{{"receipt", std::move(secret)}}));
    request.headers.emplace_back("apikey", tolvek::test::FakePlatform::kPublishableKey);
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return fail(sent.error().message);
    co_return int(sent->status());
  };
  const std::string url = fake_.supabase_url() + "functions/v1/platform/v1/me/deletions/" + id;
  EXPECT_EQ(run(status(store_->platform_client, url, secret)), 200);
  // The id exists, but the receipt is a different one of the same length, and the answer is 404.
  EXPECT_EQ(run(status(store_->platform_client, url, std::string(64, 'b'))), 404);
}

}  // namespace
}  // namespace tolvek::platform::test

namespace tolvek::platform::test {
namespace {

TEST_F(PlatformTest, AServerOutsideTheTrustStoreIsNotReached) {
  auto body = [](http::Client client, std::string url) -> boost::asio::awaitable<Result<int>> {
    http::Request request;
    request.url = std::move(url);
    auto answer = co_await execute_platform_request(std::move(client), std::move(request));
    if (!answer) co_return fail(answer.error());
    co_return int(answer->status());
  };
  // Built without the fixture's set-up for the fake server's certificate, so the TLS handshake
  // fails and no request is counted.
  http::Client untrusting = http::build_platform_client(app_.workers().executor());
  EXPECT_EQ(run(body(untrusting, fake_.supabase_url() + "auth/v1/user")).error(), "NETWORK_UNAVAILABLE");
  EXPECT_EQ(fake_.count("GET", "/auth/v1/user"), 0u);
  // The same address through the fixture's client does reach the server and gets an error status.
  // This shows that the failure above came from the certificate and not from the address.
  EXPECT_EQ(run(body(store_->platform_client, fake_.supabase_url() + "auth/v1/user")).error(), "PLATFORM_ERROR");
}

}  // namespace
}  // namespace tolvek::platform::test

namespace tolvek::platform::test {
namespace {

TEST_F(PlatformTest, CredentialTasksPassResultsOnAndNameAFailedWorker) {
  // An entry that does not exist is a success without a value, not an error.
  auto missing = run(read_credential_task(app_, space_, "login-attempt"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto saved = [](desktop::App& app, std::string space) -> boost::asio::awaitable<Result<bool>> {
    auto done = co_await save_credential_task(app, space, "account-deletion", "{}");
    CO_TRY(std::move(done));
    co_return true;
  };
  ASSERT_TRUE(run(saved(app_, space_)));
  EXPECT_EQ(credential("account-deletion"), "{}");
  auto removed = [](desktop::App& app, std::string space) -> boost::asio::awaitable<Result<bool>> {
    auto done = co_await remove_credential_task(app, space, "account-deletion");
    CO_TRY(std::move(done));
    co_return true;
  };
  ASSERT_TRUE(run(removed(app_, space_)));
  EXPECT_FALSE(credential("account-deletion"));

  {
    std::lock_guard lock(credentials_.mutex);
    // Makes the credential store throw inside the worker. The caller gets a fixed message in place
    // of the exception, both from the task itself and from a request whose refresh has to read the
    // token.
    credentials_.throw_on.insert("login-attempt");
    credentials_.throw_on.insert(std::string(kRefreshTokenEntry));
  }
  EXPECT_EQ(run(read_credential_task(app_, space_, "login-attempt")).error(), "Credential storage task failed");
  EXPECT_EQ(error_of(get("me")), "Credential storage task failed");
}

}  // namespace
}  // namespace tolvek::platform::test
