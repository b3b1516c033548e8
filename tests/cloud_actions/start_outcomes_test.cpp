// How a start that does not end with a snapshot is answered: a refusal after which nothing runs on
// the platform is `rejected`, every other failure leaves the action possibly there (`rejected`
// false), and a snapshot that fails its check is never handed on.
#include <set>

#include "cloud_action_fixture.hpp"

namespace tolvek::cloud_actions::test {
namespace {

using StartOutcomes = CloudActionTest;

// Each refusal is answered from the POST alone, with no read of the action afterwards. What varies
// is `rejected`, which tells the caller whether the id can already be in use on the platform.
TEST_F(StartOutcomes, RefusalsOfTheStartTellWhetherTheActionCanExist) {
  sign_in();
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* code;
    bool rejected;
  };
  // The body "oops" carries no code, so the start reports PLATFORM_UNAVAILABLE and cannot rule the
  // action out. The 409 does carry a code, but that code says the action exists, so it is not
  // `rejected` either.
  const Case cases[] = {
      {413, R"({"error":{"code":"INPUT_TOO_LARGE"}})", "INPUT_TOO_LARGE", true},
      {400, R"({"error":{"code":"ROUTE_NOT_CONFIGURED"}})", "ROUTE_NOT_CONFIGURED", true},
      {503, R"({"error":{"code":"SERVICE_UNAVAILABLE"}})", "SERVICE_UNAVAILABLE", true},
      {500, "oops", "PLATFORM_UNAVAILABLE", false},
      {409, R"({"error":{"code":"ACTION_ALREADY_EXISTS"}})", "ACTION_ALREADY_EXISTS", false},
  };
  for (const Case& c : cases) {
    FakePlatform::Fault refusal;
    refusal.status = c.status;
    refusal.body = c.body;
    // The fault is used up by one POST. A silent second attempt would meet the fake's normal
    // answer and make the expected error fail, so this also shows that these refusals are not
    // retried.
    refusal.times = 1;
    fake_.set_fault("POST", kStartRoute, refusal);
    auto request = text_request();
    expect_error(start(request), c.code, c.rejected);
    EXPECT_EQ(fake_.count("GET", kStartRoute + "/" + base::to_string(request.id)), 0u) << c.code;
  }
  // No progress went out in any row, not even a waiting notice.
  EXPECT_EQ(messages().size(), 0u);
}

// Covers both ways a snapshot arrives, as a plain JSON answer and as the stream's completed event.
// A failed check ends the start with an error: the platform is not asked again and no file is
// written.
TEST_F(StartOutcomes, SnapshotsThatFailTheirCheckAreNeverHandedOn) {
  sign_in();
  const std::string stranger = base::to_string(*base::new_uuid_v4());
  struct Case {
    const char* name;
    std::function<tolvek::test::ScriptedAnswer(const std::string& id)> answer;
    const char* code;
  };
  const Case cases[] = {
      {"a JSON answer naming another action",
       [&](const std::string&) {
         return tolvek::test::text_answer(200, "application/json", R"({"id":")" + stranger + R"(","status":"failed"})");
       },
       "INVALID_PLATFORM_RESPONSE"},
      {"a JSON answer that is no snapshot",
       [](const std::string&) { return tolvek::test::text_answer(200, "application/json", "[1,2]"); },
       "INVALID_PLATFORM_RESPONSE"},
      {"a completed event with a blank result",
       [](const std::string& id) {
         // Id and status are right, so only the blank result can fail the check.
         const bj::object blank{{"id", id}, {"status", "completed"}, {"result", "  "}};
         return tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                          FakePlatform::sse_event("completed", bj::serialize(blank))});
       },
       "INVALID_PLATFORM_RESPONSE"},
  };
  for (const Case& c : cases) {
    fake_.set_action_stream([&](const std::string& id, const bj::object&) { return c.answer(id); });
    auto request = text_request();
    expect_error(start(request), c.code, false);
    // A completed event with a blank result ends here without a read, whereas one with no result
    // at all is settled by reading the platform's snapshot.
    EXPECT_EQ(fake_.count("GET", kStartRoute + "/" + base::to_string(request.id)), 0u) << c.name;
    auto dir = app_.app_data_dir();
    ASSERT_TRUE(dir);
    // A saved file would answer later gets, so a refused snapshot must not reach the disk.
    EXPECT_FALSE(std::filesystem::exists(cloud_actions_dir(*dir, owner_) / (base::to_string(request.id) + ".json")))
        << c.name;
  }
}

// The stream breaks off after naming the action, so the start reads the action to learn its state,
// and that read is refused as well. The action was announced, so it may be running and `rejected`
// stays false.
TEST_F(StartOutcomes, ASettlingReadThatFailsIsAnsweredWithItsCode) {
  sign_in();
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}}))});
    answer.cut_after_body = true;
    return answer;
  });
  auto request = text_request();
  FakePlatform::Fault down;
  down.status = 503;
  down.body = R"({"error":{"code":"PLATFORM_UNAVAILABLE"}})";
  fake_.set_fault("GET", kStartRoute + "/" + base::to_string(request.id), down);
  expect_error(start(request), "PLATFORM_UNAVAILABLE", false);
  // The read failed with a 503, not because the action was unknown, so no recover is sent.
  EXPECT_EQ(fake_.count("POST", kStartRoute + "/" + base::to_string(request.id) + "/recover"), 0u);
}

TEST_F(StartOutcomes, ASignOutDuringABusyWaitEndsTheStartBeforeTheNextAttempt) {
  sign_in();
  FakeTime time;
  actions_->timing = time.timing();
  FakePlatform::Fault busy;
  busy.status = 503;
  busy.body = R"({"error":{"code":"ACTION_SLOT_BUSY"}})";
  fake_.set_fault("POST", kStartRoute, busy);
  auto outcome = start(text_request(), [this](const ActionProgress&) {
    // The notice comes between the first refusal and the second attempt, so the sign-out lands
    // inside the wait. Returning true keeps the listener, so the start cannot end as cancelled
    // instead.
    store_->sign_out_generation->fetch_add(1);
    return true;
  });
  expect_error(outcome, "AUTH_REQUIRED", false);
  // Only the attempt before the sign-out was sent; the wait did not lead to another.
  EXPECT_EQ(fake_.count("POST", kStartRoute), 1u);
}

TEST_F(StartOutcomes, EveryRetryRenewsTheSessionFirst) {
  // Tokens that expire within a minute are renewed whenever the session is asked for.
  fake_.set_expires_in(30);
  sign_in();
  FakeTime time;
  actions_->timing = time.timing();
  FakePlatform::Fault busy;
  busy.status = 429;
  busy.body = R"({"error":{"code":"RATE_LIMITED"}})";
  // Two refusals and then the normal answer make three attempts.
  busy.times = 2;
  fake_.set_fault("POST", kStartRoute, busy);
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(start(text_request())));
  // Two waits of five seconds each, on the fake clock.
  EXPECT_DOUBLE_EQ(time.seconds(), 10.0);
  std::set<std::string> tokens;
  for (const auto& r : fake_.requests())
    if (r.method == "POST" && r.target == kStartRoute) tokens.insert(r.header("Authorization"));
  // The set drops repeated headers, so three entries mean that no two of the three attempts shared
  // a token.
  EXPECT_EQ(tokens.size(), 3u) << "each attempt after the first went out with a renewed token";
  EXPECT_EQ(fake_.refresh_count(), 3u);
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
