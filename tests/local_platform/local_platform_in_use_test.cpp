// The local backend as the lasting service it is, in-process on its own server: however many Listen
// sessions, account deletions and requests it serves, its routes stay as many and its server keeps
// no record of the requests, while every session and deletion still answers as before.
#include <fmt/format.h>

#include "local_platform/local_platform.hpp"
#include "local_platform/local_platform_fixture.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::local_platform::test {
namespace {

using tolvek::test::FakePlatform;

constexpr int kRounds = 12;

std::string numbered_id(const char* first, int n) { return fmt::format("{}-0000-4000-8000-{:012}", first, n); }
std::string receipt_of(int n) { return fmt::format("{:064}", n); }

class LocalBackendInUse : public testing::Test {
 protected:
  void SetUp() override {
    LocalPlatformOptions options;
    options.state_dir = dir_ / "state";
    // No AI provider, whatever the test's own environment says.
    options.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto started = LocalPlatform::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    FakePlatform& platform = backend_->platform_for_testing();
    token_ = platform.open_session(platform.account_for_email("in-use@example.test")).access_token;
  }

  FakePlatform& platform() { return backend_->platform_for_testing(); }

  Exchange post(const std::string& api_path, const bj::value& body, bool signed_in = true) {
    const auto& handoff = backend_->handoff();
    return exchange_at(handoff.supabase_url, handoff.ca_file, handoff.publishable_key, "POST",
                       "functions/v1/platform/v1/" + api_path, bj::serialize(body),
                       signed_in ? platform_headers(token_) : std::vector<std::pair<std::string, std::string>>{
                                                                  {"Content-Type", "application/json"}});
  }
  Exchange control(const std::string& session, const char* action, std::uint64_t seq) {
    return post("sessions/" + session + "/" + action, bj::object{{"seq", seq}});
  }
  Exchange deletion_status(const std::string& id, const std::string& receipt) {
    return post("me/deletions/" + id, bj::object{{"receipt", receipt}}, false);
  }
  static std::string lease_status(const Exchange& answer) {
    boost::system::error_code ec;
    bj::value lease = bj::parse(answer.body, ec);
    const bj::value* status = ec ? nullptr : lease.find_pointer("/status", ec);
    return status && status->is_string() ? std::string(status->as_string()) : answer.body;
  }

  tolvek::test::TempDir dir_{"local-backend-in-use"};
  std::unique_ptr<LocalPlatform> backend_;
  std::string token_;
};

TEST_F(LocalBackendInUse, ListenSessionsAndDeletionsAddNoRoutesAndEachStillAnswers) {
  const std::size_t routes = platform().server().route_count();
  for (int n = 0; n < kRounds; ++n) {
    const std::string session = numbered_id("5e55101a", n);
    ASSERT_EQ(post("sessions", bj::object{{"id", session}}).status, 200) << n;
    ASSERT_EQ(lease_status(control(session, "heartbeat", 1)), "listening") << n;
    ASSERT_EQ(lease_status(control(session, "end", 2)), "ended") << n;
    const std::string deletion = numbered_id("de1e7e00", n);
    auto made = post("me/deletions", bj::object{{"id", deletion}, {"receipt", receipt_of(n)}});
    ASSERT_EQ(made.status, 200) << made.body;
    ASSERT_EQ(deletion_status(deletion, receipt_of(n)).status, 200) << n;
  }
  EXPECT_EQ(platform().server().route_count(), routes);

  // The first of them answer as they did when they were new: the session's numbers follow on from
  // its end, the deletion answers its own receipt only.
  const std::string first_session = numbered_id("5e55101a", 0), first_deletion = numbered_id("de1e7e00", 0);
  EXPECT_EQ(lease_status(control(first_session, "heartbeat", 3)), "ended");
  EXPECT_EQ(error_code_of(control(first_session, "heartbeat", 9).body), "INVALID_SEQUENCE");
  auto status = deletion_status(first_deletion, receipt_of(0));
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(bj::parse(status.body).at("phase"), "queued");
  EXPECT_EQ(error_code_of(deletion_status(first_deletion, receipt_of(1)).body), "DELETION_NOT_FOUND");
  // Ids it never made stay unrouted.
  EXPECT_EQ(control(numbered_id("5e55101a", kRounds), "heartbeat", 1).status, 404);
  EXPECT_EQ(deletion_status(numbered_id("de1e7e00", kRounds), receipt_of(kRounds)).status, 404);
}

TEST_F(LocalBackendInUse, ItsServerKeepsNoRecordOfTheRequestsItServes) {
  // Bodies as large as those of captures and audio, among the plain requests of a running Tolvek.
  const std::string large(512 * 1024, 'x');
  const std::string session = numbered_id("5e55101a", 0);
  ASSERT_EQ(post("sessions", bj::object{{"id", session}}).status, 200);
  for (int n = 0; n < kRounds; ++n) {
    EXPECT_EQ(control(session, "heartbeat", static_cast<std::uint64_t>(n + 1)).status, 200) << n;
    EXPECT_EQ(post("ai/actions", bj::object{{"id", numbered_id("ac710000", n)}, {"input", large}}).status, 400) << n;
    EXPECT_EQ(post("sessions/" + session + "/transcribe", bj::object{{"audio", large}}).status, 400) << n;
  }
  EXPECT_EQ(platform().server().requests().size(), 0u);
  EXPECT_EQ(platform().server().count("POST", std::string(FakePlatform::kApiPrefix) + "ai/actions"), 0u);
}

}  // namespace
}  // namespace tolvek::local_platform::test
