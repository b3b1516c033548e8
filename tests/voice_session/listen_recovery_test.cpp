// Opening a Listen session while the platform misbehaves, against the fake platform on a test clock:
// a session an earlier run left open whose settle fails or is stopped, a creation refused by a busy
// or unavailable service, and a creation the platform never answers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fake_listen_clock.hpp"
#include "listen_recovery_probe.hpp"
#include "platform/platform_fixture.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_opening.hpp"
#include "voice/session/listen_recovery.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using platform::test::kAccountA;
using std::chrono::nanoseconds;
using tolvek::test::FakeListenPlatform;
using tolvek::test::FakePlatform;

constexpr const char* kSession = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kLeftOver = "9b2c1f6e-8d4a-4e3b-9c5d-1a2b3c4d5e6f";
const std::string kApi = FakePlatform::kApiPrefix;
const std::string kCreate = kApi + "sessions";
const std::string kLeftOverEnd = std::string("sessions/") + kLeftOver + "/end";

base::Uuid uuid(const char* text) { return *base::parse_uuid_hyphenated(text); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ListenRecoveryTest : public platform::test::PlatformTest {
 protected:
  ListenRecoveryTest() { sign_in(); }
  ~ListenRecoveryTest() override {
    if (gate_) gate_->open();
    stop_.first.send(true);  // ends the heartbeat task of an opened session
  }

  std::filesystem::path recovery_path() { return listen_session_recovery_path(*app_.app_data_dir(), uuid(kAccountA)); }
  std::string recorded() { return test::recorded_session(recovery_path()); }
  std::vector<std::string> bodies(const std::string& api_path) { return test::bodies_posted(fake_, api_path); }
  std::size_t creations() { return fake_.count("POST", kCreate); }

  // What an earlier run left behind: its session open on the platform, with a dozen control
  // requests accepted, and its record.
  void leave_session_over() {
    listen_.add_session(kLeftOver, {.owner = kAccountA, .status = "listening", .control_seq = 12});
    ASSERT_TRUE(write_listen_recovery(base::posix_file_system(), recovery_path(), {uuid(kLeftOver), std::nullopt}));
  }

  ListenOpening opening(const char* session = kSession) {
    ListenOpening o{.owner = uuid(kAccountA),
                    .session_id = session,
                    .demo_scenario_id = std::nullopt,
                    .stop_flag = stop_.first.subscribe(),
                    .finishing_flag = finishing_.first.subscribe(),
                    .lease_clock = lease_clock_,
                    .app_data_dir = *app_.app_data_dir(),
                    .clock = clock_,
                    .install = {},
                    .fail_session = [](std::string) -> boost::asio::awaitable<void> { co_return; }};
    o.install = [this](std::shared_ptr<ListenSharedState> state) -> boost::asio::awaitable<bool> {
      installed_ = state;
      co_return true;
    };
    return o;
  }
  Result<OpenedListenSession> open() { return run(open_listen_session(app_, opening())); }
  runtime::Task<Result<OpenedListenSession>> start_opening() {
    return runtime::spawn_on(app_.workers().executor(), open_listen_session(app_, opening()));
  }
  // The opening's outcome once it has ended by itself (within the bounded wait).
  static Result<OpenedListenSession> ended(runtime::Task<Result<OpenedListenSession>>& task) {
    if (!eventually([&] { return task.finished(); })) return fail(std::string("the opening did not end"));
    auto outcome = task.blocking_join();
    if (!outcome) return fail("task: " + outcome.error());
    return std::move(*outcome);
  }

  FakeListenPlatform listen_{fake_};
  std::shared_ptr<voice::test::FakeListenClock> clock_ = std::make_shared<voice::test::FakeListenClock>();
  std::shared_ptr<LeaseClock> lease_clock_ = std::make_shared<LeaseClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> finishing_ = runtime::make_watch(false);
  std::shared_ptr<FakePlatform::Gate> gate_;
  std::shared_ptr<ListenSharedState> installed_;
};

// ---- a left-over session whose settle fails ----

struct SettleFailure {
  const char* name;
  std::function<void(FakePlatform&, FakeListenPlatform&)> arrange;
  std::string code;
};
void PrintTo(const SettleFailure& failure, std::ostream* out) { *out << failure.name; }

class SettleFailureTest : public ListenRecoveryTest, public testing::WithParamInterface<SettleFailure> {};

TEST_P(SettleFailureTest, IsTriedOnceKeepsTheRecordAndTheNextOpeningSettlesIt) {
  leave_session_over();
  const std::string left_record = read_file(recovery_path());
  GetParam().arrange(fake_, listen_);

  auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GetParam().code);
  // One request, no pause and no retry: the settle is not the creation's back-off.
  EXPECT_EQ(creations(), 1u);
  EXPECT_TRUE(clock_->slept(SleepKind::pause).empty());
  EXPECT_TRUE(clock_->slept(SleepKind::limit).empty());
  // The record still names the left-over session, byte for byte; nothing new was recorded or made.
  EXPECT_EQ(read_file(recovery_path()), left_record);
  EXPECT_FALSE(listen_.session(kSession));
  EXPECT_TRUE(bodies(kLeftOverEnd).empty());
  EXPECT_EQ(listen_.session(kLeftOver)->status, "listening");
  EXPECT_FALSE(installed_);

  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(bodies(kLeftOverEnd), (std::vector<std::string>{R"({"seq":13})"}));
  EXPECT_EQ(listen_.session(kLeftOver)->status, "ended");
  EXPECT_EQ(recorded(), kSession);
  ASSERT_TRUE(listen_.session(kSession));
  EXPECT_EQ(listen_.session(kSession)->status, "listening");
  EXPECT_EQ(installed_, opened->state);
  EXPECT_EQ(creations(), 3u);  // the failed settle, the settle, the creation
}

INSTANTIATE_TEST_SUITE_P(
    Settle, SettleFailureTest,
    testing::Values(
        SettleFailure{"RateLimited", [](FakePlatform&, FakeListenPlatform& listen) { listen.fail_creation("RATE_LIMITED", 1); },
                      std::string(kRateLimited)},
        // The answer's head and the start of its body arrive, then the connection closes.
        SettleFailure{"CutOffMidBody",
                      [](FakePlatform& fake, FakeListenPlatform&) {
                        fake.set_fault("POST", kCreate,
                                       FakePlatform::Fault{.status = 200,
                                                           .body = std::string(R"({"session_id":")") + kLeftOver +
                                                                   R"(","status":"listen)",
                                                           .cut_off = true,
                                                           .times = 1});
                      },
                      std::string(kNetworkUnavailable)}),
    [](const testing::TestParamInfo<SettleFailure>& info) { return std::string(info.param.name); });

// ---- a stop while the left-over session is being settled ----

TEST_F(ListenRecoveryTest, AStopDuringTheSettleLetsItFinishAndCreatesNothing) {
  leave_session_over();
  gate_ = std::make_shared<FakePlatform::Gate>();
  fake_.set_fault("POST", kCreate, FakePlatform::Fault{.times = 1, .gate = gate_});
  auto task = start_opening();
  // The settle's request has reached the platform, which holds its answer back.
  ASSERT_TRUE(eventually([&] { return creations() == 1; }));
  stop_.first.send(true);
  gate_->open();

  auto outcome = ended(task);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kActionCancelled);
  // The settle ran to its end: the left-over session ended with the next number, its record gone.
  EXPECT_EQ(bodies(kLeftOverEnd), (std::vector<std::string>{R"({"seq":13})"}));
  EXPECT_EQ(listen_.session(kLeftOver)->status, "ended");
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  // And the new session was neither recorded nor created.
  EXPECT_EQ(creations(), 1u);
  EXPECT_FALSE(listen_.session(kSession));
  EXPECT_FALSE(installed_);
}

// ---- service failures of the creation ----

struct CreationFailure {
  const char* name;
  std::string code;
  int times;  // -1: every request
  std::vector<nanoseconds> pauses;
  std::size_t attempts;
  std::size_t creation_requests;  // the attempts and any settle after them
  std::string result;             // empty: the session opens
};
void PrintTo(const CreationFailure& failure, std::ostream* out) { *out << failure.name; }

class CreationFailureTest : public ListenRecoveryTest, public testing::WithParamInterface<CreationFailure> {};

TEST_P(CreationFailureTest, IsRetriedWithinTheBudget) {
  const CreationFailure& c = GetParam();
  clock_->set_auto_advance_pauses(true);
  listen_.fail_creation(c.code, c.times);
  const std::uint64_t started = clock_->now_ns();

  auto outcome = open();
  EXPECT_EQ(clock_->slept(SleepKind::pause), c.pauses);
  EXPECT_EQ(clock_->slept(SleepKind::limit).size(), c.attempts);
  EXPECT_EQ(creations(), c.creation_requests);
  nanoseconds waited{0};
  for (nanoseconds pause : c.pauses) waited += pause;
  EXPECT_EQ(clock_->now_ns() - started, static_cast<std::uint64_t>(waited.count()));
  // The record names the new session whatever the outcome: only the platform's refusal or a
  // confirmed end removes it.
  EXPECT_EQ(recorded(), kSession);
  if (c.result.empty()) {
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(listen_.session(kSession));
    EXPECT_EQ(listen_.session(kSession)->status, "listening");
    EXPECT_EQ(installed_, outcome->state);
    EXPECT_GT(lease_clock_->deadline.load(), clock_->now_ns());
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.result);
    EXPECT_FALSE(listen_.session(kSession));
    EXPECT_FALSE(installed_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Creation, CreationFailureTest,
    testing::Values(
        // Attempts at 0, 1, 3, 7 and 10 s: the fourth pause is cut from 8 s to the 3 s of budget left,
        // and the fifth failure finds the budget spent.
        CreationFailure{"RateLimitedAlways", std::string(kRateLimited), -1, {1s, 2s, 4s, 3s}, 5, 5,
                        std::string(kRateLimited)},
        // The same retries; then the session may exist without our knowing, so one settle is tried
        // (and refused too, which keeps the record).
        CreationFailure{"PlatformUnavailableAlways", std::string(kPlatformUnavailable), -1, {1s, 2s, 4s, 3s}, 5, 6,
                        std::string(kPlatformUnavailable)},
        CreationFailure{"ServiceUnavailableTwice", std::string(kServiceUnavailable), 2, {1s, 2s}, 3, 3, ""}),
    [](const testing::TestParamInfo<CreationFailure>& info) { return std::string(info.param.name); });

// ---- a creation the platform never answers ----

TEST_F(ListenRecoveryTest, AnUnansweredCreationIsANetworkFailureAtEachLimitAndIsSettledAfterAStop) {
  // The platform makes the session at the first attempt and answers none of the first five.
  listen_.hold_answers("create", 5);
  const std::uint64_t started = clock_->now_ns();
  auto task = start_opening();
  // Doubling from 1 s, capped at 10 s.
  const std::vector<nanoseconds> pauses{1s, 2s, 4s, 8s, 10s};
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(eventually([&] { return creations() == i + 1; }));
    ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::limit, 10s));
    ASSERT_FALSE(task.finished());
    lease_clock_->deadline.store(clock_->now_ns() + 60'000'000'000ull);  // as if a lease were held
    clock_->advance(10s);
    // Given up at the limit as a network failure: the lease is marked gone, then the pause.
    ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::pause, pauses[i]));
    EXPECT_EQ(lease_clock_->deadline.load(), 0u);
    if (i + 1 < pauses.size()) clock_->advance(pauses[i]);
  }
  // A stop in the last pause ends it at once, with no time passing.
  stop_.first.send(true);
  auto outcome = ended(task);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kActionCancelled);
  EXPECT_EQ(clock_->now_ns() - started, static_cast<std::uint64_t>(nanoseconds(5 * 10s + 1s + 2s + 4s + 8s).count()));
  EXPECT_EQ(clock_->slept(SleepKind::pause), pauses);
  EXPECT_EQ(clock_->slept(SleepKind::limit).size(), 5u);

  // The session the unanswered attempts made was asked for once more and ended, and its record removed.
  EXPECT_EQ(creations(), 6u);
  const auto made = listen_.session(kSession);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, "ended");
  EXPECT_EQ(made->actions, (std::vector<std::string>{"end"}));
  EXPECT_EQ(bodies(std::string("sessions/") + kSession + "/end"), (std::vector<std::string>{R"({"seq":1})"}));
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  EXPECT_FALSE(installed_);
}

}  // namespace
}  // namespace tolvek::voice
