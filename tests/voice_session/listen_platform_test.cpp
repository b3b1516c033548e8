// A Listen session's platform side against the fake platform over TLS: the voice requests (owner
// check, lock, limits, strict answers), the control requests with their pending resend, the
// heartbeat task on a test clock, settling a left-over session and opening a new one.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <fstream>

#include "fake_listen_clock.hpp"
#include "listen_platform_ids.hpp"
#include "platform/platform_fixture.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_heartbeat.hpp"
#include "voice/session/listen_opening.hpp"
#include "voice/session/listen_recovery.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using platform::test::kAccountA;
using platform::test::kAccountB;
using tolvek::test::FakeListenPlatform;
using tolvek::test::FakePlatform;

using test::kApi;
using test::kSession;
using test::uuid;

// A second id that has to differ from kSession. Some tests use it as the session an earlier run
// left open, others as simply another session.
constexpr const char* kLeftOver = "9b2c1f6e-8d4a-4e3b-9c5d-1a2b3c4d5e6f";

// Sets up one signed-in account against the fake platform. The states a test opens share its test
// clock, lease clock and two flags, so a flag sent or time advanced reaches them all. The helpers
// run each coroutine to its end before they return; only the tests that spawn a task have work
// going on beside them.
class ListenPlatform : public platform::test::PlatformTest {
 protected:
  ListenPlatform() { sign_in(); }

  // The path depends on the account and not on the session, so records of different sessions of
  // kAccountA take the same place.
  std::filesystem::path recovery_path() {
    return listen_session_recovery_path(*app_.app_data_dir(), uuid(kAccountA));
  }
  // Gives the bodies in the order the platform received them, including requests whose answer was
  // dropped. It matches on the path alone, whatever the method, and every matching body has to be
  // a JSON object.
  std::vector<bj::object> bodies(const std::string& api_path) {
    std::vector<bj::object> out;
    for (const auto& r : fake_.requests())
      if (r.target == kApi + api_path) out.push_back(bj::parse(r.body).as_object());
    return out;
  }
  std::size_t sent(const std::string& api_path) { return fake_.count("POST", kApi + api_path); }

  // A live session's shared state, made from the platform's answer to its creation.
  std::shared_ptr<ListenSharedState> open_state(const char* session = kSession) {
    // The creation really goes to the fake platform, so the session exists there with control
    // number 0. No recovery record is written and no heartbeat task is started; a test that needs
    // either does so itself.
    auto lease = run(create_session_request(app_, uuid(kAccountA), uuid(session), std::nullopt));
    EXPECT_TRUE(lease) << lease.error();
    // Lease time is checked against the test clock, so the moment of receipt has to come from that
    // clock too.
    lease->received_at = clock_->now_ns();
    return std::make_shared<ListenSharedState>(*lease, recovery_path(), lease_clock_, stop_.first.subscribe(),
                                               finishing_.first.subscribe(), uuid(session), uuid(kAccountA), clock_);
  }
  Status apply(ListenSharedState& state, std::string action, bool lock_held = false) {
    return run(apply_session_response(app_, state, std::move(action), lock_held));
  }
  // Returns a copy taken under the lease's lock, so a later control request does not change what
  // the caller holds.
  records::Lease current(ListenSharedState& state) {
    // The state is passed as a parameter and not captured: a coroutine keeps its parameters in its
    // own frame, while captures stay in the closure object and die with it.
    auto read = [](ListenSharedState& s) -> boost::asio::awaitable<Result<records::Lease>> {
      auto reading = s.lease.with_locked([](const records::Lease& lease) { return lease; });
      co_return co_await std::move(reading);
    };
    return *run(read(state));
  }
  // Copies the control request that still lacks an accepted answer; empty when none is
  // outstanding.
  std::optional<PendingControl> pending(ListenSharedState& state) {
    auto read = [](ListenSharedState& s) -> boost::asio::awaitable<Result<std::optional<PendingControl>>> {
      auto held = co_await s.pending_control.lock();
      co_return *held;
    };
    return *run(read(state));
  }

  // Members are initialised before the constructor's body, so the Listen side has been set up on
  // fake_ by the time sign_in() runs.
  FakeListenPlatform listen_{fake_};
  std::shared_ptr<test::FakeListenClock> clock_ = std::make_shared<test::FakeListenClock>();
  // Its deadline is in nanoseconds on the scale of clock_->now_ns(), which is why tests can
  // compare the two directly.
  std::shared_ptr<LeaseClock> lease_clock_ = std::make_shared<LeaseClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> finishing_ = runtime::make_watch(false);
};

TEST_F(ListenPlatform, CreationBodiesAndTheOwnerCheck) {
  ASSERT_TRUE(run(create_session_request(app_, uuid(kAccountA), uuid(kSession), std::nullopt)));
  ASSERT_TRUE(run(create_session_request(app_, uuid(kAccountA), uuid(kLeftOver), "Interview #1")));
  // Comparing the serialized text also pins that a creation without a scenario carries no
  // scenario_id key at all, not even a null one.
  EXPECT_EQ(bj::serialize(bodies("sessions").at(0)), R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
  EXPECT_EQ(bj::serialize(bodies("listen-demo/sessions").at(0)),
            R"({"id":"9b2c1f6e-8d4a-4e3b-9c5d-1a2b3c4d5e6f","scenario_id":"Interview #1"})");
  EXPECT_EQ(listen_.session(kLeftOver)->scenario_id, "Interview #1");
  const auto platform_requests = fake_.requests().size();
  // The total number of requests is compared, not just the creations, so a refused owner may not
  // cause traffic of any other kind either.
  EXPECT_EQ(run(create_session_request(app_, uuid(kAccountB), uuid(kSession), std::nullopt)).error(), kAccountChanged);
  EXPECT_EQ(fake_.requests().size(), platform_requests);  // nothing sent
}

TEST_F(ListenPlatform, AnswersThatAreNotTheRecordOrTooLargeAreRefused) {
  // A success status is not enough: an empty object lacks the lease's fields and is refused.
  fake_.set_fault("POST", kApi + "sessions", FakePlatform::Fault{.status = 200, .body = "{}"});
  EXPECT_EQ(run(create_session_request(app_, uuid(kAccountA), uuid(kSession), std::nullopt)).error(),
            kInvalidPlatformResponse);
  fake_.clear_faults();
  auto lease = run(create_session_request(app_, uuid(kAccountA), uuid(kSession), std::nullopt));
  ASSERT_TRUE(lease);
  fake_.set_fault("POST", kApi + "sessions", FakePlatform::Fault{.status = 200, .body = "{\"seq\":1} trailing"});
  EXPECT_EQ(run(create_session_request(app_, uuid(kAccountA), uuid(kSession), std::nullopt)).error(),
            kInvalidPlatformResponse);
  fake_.clear_faults();
  // 16,777,217 bytes is 16 × 1024 × 1024 + 1, one byte more than 16 MiB.
  fake_.set_api_handler("POST", "sessions/big/heartbeat", [](const auto&, const auto&) {
    return tolvek::test::sized_answer(16'777'217, 1 << 20, "application/json");
  });
  // Reading 16 MiB over TLS can outlast the usual 10 s limit on a loaded machine; the size is tested.
  EXPECT_EQ(run(platform::send_platform_voice_request(app_, "sessions/big/heartbeat", bj::object{{"seq", 1}},
                                                      uuid(kAccountA), false, 120s))
                .error(),
            platform::kPlatformResponseTooLarge);
  // The body cannot be parsed here, so the error has to come from the status 429 alone.
  fake_.set_fault("POST", kApi + "sessions", FakePlatform::Fault{.status = 429, .body = "not json"});
  EXPECT_EQ(run(create_session_request(app_, uuid(kAccountA), uuid(kSession), std::nullopt)).error(), kRateLimited);
}

TEST_F(ListenPlatform, TheRequestLockIsWaitedForWithinTheLimitUnlessTheCallerHoldsIt) {
  // The test takes the store's request lock itself and keeps the guard, standing in for another
  // request under way.
  auto held = run([](platform::PlatformStore& store) -> boost::asio::awaitable<Result<runtime::SemaphoreGuard>> {
    co_return co_await store.request_lock.lock();
  }(*store_));
  ASSERT_TRUE(held);
  const auto before = sent("sessions");
  // The 300 ms cover the wait for the lock as well. The lock never comes free, so the request
  // gives up with the network error and nothing reaches the platform.
  EXPECT_EQ(run(platform::send_platform_voice_request(app_, "sessions", bj::object{{"id", kSession}},
                                                      uuid(kAccountA), false, 300ms))
                .error(),
            kNetworkUnavailable);
  EXPECT_EQ(sent("sessions"), before);
  // The argument true says that the caller already holds the lock. With false this call would wait
  // for the guard held a few lines above until its 10 s ran out.
  EXPECT_TRUE(run(platform::send_platform_voice_request(app_, "sessions", bj::object{{"id", kSession}},
                                                        uuid(kAccountA), true, 10s)));
  held->release();
  // An events attempt whose stop flag changes while it waits for the lock sends nothing and frees it.
  held = run([](platform::PlatformStore& store) -> boost::asio::awaitable<Result<runtime::SemaphoreGuard>> {
    co_return co_await store.request_lock.lock();
  }(*store_));
  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  auto events = runtime::spawn_on(app_.workers().executor(),
                                  platform::send_session_events_request(app_, std::string("sessions/") + kSession + "/events",
                                                                        bj::object{{"events", bj::array{}}},
                                                                        uuid(kAccountA), stop_rx));
  // The stop must come while the request is queued for the lock. Sent earlier, it could be seen
  // before the wait began, and the wait's own cancellation would go untested.
  ASSERT_TRUE(eventually([&] { return store_->request_lock.waiting() == 1; }));
  stop_tx.send(true);
  auto outcome = events.blocking_join();
  // There are two layers of result: whether the task ran to its end, and whether the request
  // failed. Being stopped is neither failure; it shows as an empty value inside.
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_FALSE(**outcome);  // stopped
  EXPECT_EQ(store_->request_lock.waiting(), 0u);
  held->release();
  // Had the abandoned wait kept its place, the release would have handed it the lock and later
  // requests would find it taken.
  EXPECT_FALSE(store_->request_lock.locked());
  EXPECT_EQ(sent(std::string("sessions/") + kSession + "/events"), 0u);
}

TEST_F(ListenPlatform, ALostControlAnswerIsResentWithItsNumberAndGetsTheSameLease) {
  auto state = open_state();
  listen_.drop_answers("pause", 1);
  // The platform performs the pause as number 1, but its answer is lost. The platform then stands
  // at 1 while the local lease is still at 0, and the pending request is what bridges the gap.
  EXPECT_EQ(apply(*state, "pause").error(), kNetworkUnavailable);
  ASSERT_TRUE(pending(*state));
  EXPECT_EQ(pending(*state)->control_seq, 1u);
  EXPECT_EQ(listen_.session(kSession)->control_seq, 1u);  // the platform acted on it
  // One call sends two requests: first the pending pause, again as number 1, then the heartbeat as
  // number 2. A fresh number for the pause would make the platform act on it twice.
  ASSERT_TRUE(apply(*state, "heartbeat"));
  const auto pauses = bodies(std::string("sessions/") + kSession + "/pause");
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[0], pauses[1]);
  EXPECT_EQ(bj::serialize(pauses[0]), R"({"seq":1})");
  EXPECT_EQ(bodies(std::string("sessions/") + kSession + "/heartbeat").at(0), (bj::object{{"seq", 2}}));
  // Two pauses arrived but one was acted on: the platform recognises the repeated number and only
  // answers it again.
  EXPECT_EQ(listen_.session(kSession)->actions, (std::vector<std::string>{"pause", "heartbeat"}));
  EXPECT_EQ(current(*state).control_seq, 2u);
  EXPECT_FALSE(pending(*state));

  // A lost end stands for the next end: nothing more is sent after its resend.
  listen_.drop_answers("end", 1);
  EXPECT_EQ(apply(*state, "end").error(), kNetworkUnavailable);
  ASSERT_TRUE(apply(*state, "end"));
  EXPECT_EQ(sent(std::string("sessions/") + kSession + "/end"), 2u);
  EXPECT_EQ(listen_.session(kSession)->actions, (std::vector<std::string>{"pause", "heartbeat", "end"}));
  // An end on an ended lease sends nothing.
  ASSERT_TRUE(apply(*state, "end"));
  // The resent end left the local lease ended, so the count stays at two.
  EXPECT_EQ(sent(std::string("sessions/") + kSession + "/end"), 2u);
}

TEST_F(ListenPlatform, ADroppedHeartbeatIsRetriedWithTheSameNumberAndRenewsTheLeaseClock) {
  // The retry waits on the test clock. Without the automatic advance nobody would move the time,
  // and apply() would never return.
  clock_->set_auto_advance_pauses(true);
  auto state = open_state();
  // Subscribed before the heartbeat, so that the receiver can tell a flag that was set and cleared
  // again from one that never changed.
  auto lost = state->lease_lost.subscribe();
  listen_.drop_answers("heartbeat", 1);
  ASSERT_TRUE(apply(*state, "heartbeat"));
  EXPECT_EQ(clock_->slept(SleepKind::pause), (std::vector<std::chrono::nanoseconds>{1s}));
  EXPECT_EQ(listen_.session(kSession)->actions, (std::vector<std::string>{"heartbeat"}));
  EXPECT_EQ(current(*state).control_seq, 1u);
  // The network failure marked the lease lost; the renewal gave it back with its time left.
  EXPECT_TRUE(lost.has_changed());
  // The flag went to true and back. The receiver reports a change although the value it now reads
  // is false.
  EXPECT_FALSE(lost.borrow_and_update());
  EXPECT_EQ(state->lease_renewals.borrow(), 1u);
  const std::uint64_t deadline = lease_clock_->deadline.load();
  // The lease lasts 60 s. A deadline between 50 and 60 s ahead rules out both one left at the
  // moment of the loss and one running longer than the lease.
  EXPECT_GT(deadline, clock_->now_ns() + 50'000'000'000ull);
  EXPECT_LE(deadline, clock_->now_ns() + 60'000'000'000ull);
}

TEST_F(ListenPlatform, AnAnswerForAnotherNumberIsRefusedAndTheRequestStaysPending) {
  auto state = open_state();
  listen_.set_control_seq_skew(1);
  // With a skew of 1 the platform answers request 1 with control number 2. The lease is refused
  // and the local number stays at 0.
  EXPECT_EQ(apply(*state, "pause").error(), kInvalidLease);
  EXPECT_EQ(current(*state).control_seq, 0u);
  listen_.set_control_seq_skew(0);
  ASSERT_TRUE(apply(*state, "pause"));
  const auto pauses = bodies(std::string("sessions/") + kSession + "/pause");
  // The second pause is the resend of the pending one and also serves as the new one: two requests
  // in all, both numbered 1, and no number 2.
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[1], (bj::object{{"seq", 1}}));
}

TEST_F(ListenPlatform, ADisconnectedLeaseMarksTheLeaseLostAfterAHeartbeat) {
  auto state = open_state();
  listen_.set_answer_status("disconnected");
  ASSERT_TRUE(apply(*state, "heartbeat"));
  // The heartbeat itself succeeds, since the platform accepted it. It is the status in the answer
  // that takes the lease away, and the deadline drops to the present moment.
  EXPECT_TRUE(state->lease_lost.borrow());
  EXPECT_EQ(lease_clock_->deadline.load(), clock_->now_ns());
}

TEST_F(ListenPlatform, EndClearsTheRecordOfItsSessionOnly) {
  auto state = open_state();
  // open_state() writes no record, so the test puts one there for the end to remove.
  ASSERT_TRUE(write_listen_recovery(base::posix_file_system(), recovery_path(), {uuid(kSession), std::nullopt}));
  ASSERT_TRUE(apply(*state, "end"));
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  auto other = open_state(kLeftOver);
  // The record names kSession while the session being ended is kLeftOver. Both use the same path,
  // so the end has to compare the id inside before it deletes; otherwise it would lose track of a
  // session that may still be open.
  ASSERT_TRUE(write_listen_recovery(base::posix_file_system(), recovery_path(), {uuid(kSession), std::nullopt}));
  ASSERT_TRUE(apply(*other, "end"));
  EXPECT_TRUE(std::filesystem::exists(recovery_path()));
}

// Sessions are routed below one prefix: however many come and go, the platform's routes stay as
// many, each session is still answered on its own paths, and an id never created on none.
TEST_F(ListenPlatform, SessionsAddNoRoutesToThePlatform) {
  const std::size_t routes = fake_.server().route_count();
  std::vector<std::string> ids;
  for (int n = 0; n < 12; ++n) {
    // The number is padded with zeros to twelve digits, so 7 gives
    // 00000000-0000-4000-8000-000000000007, which has the form of a version 4 UUID.
    ids.push_back(fmt::format("00000000-0000-4000-8000-{:012}", n));
    ASSERT_TRUE(run(create_session_request(app_, uuid(kAccountA), uuid(ids.back().c_str()), std::nullopt)));
    ASSERT_TRUE(run(end_session_request(app_, uuid(kAccountA), uuid(ids.back().c_str()), 1)));
  }
  EXPECT_EQ(fake_.server().route_count(), routes);
  // The first session is still reachable after eleven more were created. Number 2 is new to it, so
  // this counts as a second end and not as a repeat of the first.
  ASSERT_TRUE(run(end_session_request(app_, uuid(kAccountA), uuid(ids.front().c_str()), 2)));
  EXPECT_EQ(listen_.session(ids.front())->actions, (std::vector<std::string>{"end", "end"}));
  EXPECT_EQ(listen_.session(ids.back())->actions, std::vector<std::string>{"end"});
  // An end for an id never created fails, and asking does not create the session.
  EXPECT_FALSE(run(end_session_request(app_, uuid(kAccountA), uuid(kLeftOver), 1)));
  EXPECT_FALSE(listen_.session(kLeftOver));
}

TEST_F(ListenPlatform, TheHeartbeatTaskRenewsAtHalfTheLeaseAndEarlyWhenAsked) {
  auto state = open_state();
  std::vector<std::string> failures;
  // The failure callback runs on a worker thread while the test's thread goes on, so the list
  // needs a lock.
  std::mutex failures_mutex;
  ListenFailure fail_session = [&](std::string code) -> boost::asio::awaitable<void> {
    std::lock_guard lock(failures_mutex);
    failures.push_back(code);
    co_return;
  };
  auto task = runtime::spawn_on(app_.workers().executor(),
                                send_listen_heartbeat(app_, state, stop_.first.subscribe(),
                                                      finishing_.first.subscribe(), fail_session));
  const std::string heartbeat = std::string("sessions/") + kSession + "/heartbeat";
  // Thirty slices of a second, then the heartbeat.
  for (int i = 0; i < 30; ++i) {
    // The task must be asleep before the clock moves. Half of the 60 s lease is 30 slices of 1 s:
    // in rounds 0 to 29 nothing has been sent yet, and the last advance brings the heartbeat.
    ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s)) << i;
    EXPECT_EQ(sent(heartbeat), 0u) << i;
    clock_->advance(1s);
  }
  ASSERT_TRUE(eventually([&] { return sent(heartbeat) == 1; }));
  // The next one waits half the new lease again; a lost lease brings it forward at once.
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  mark_lease_lost(*state);
  ASSERT_TRUE(eventually([&] { return sent(heartbeat) == 2; }));
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  // A plain wake also ends the wait early, with the lease still good. The sleep awaited just
  // before shows that the task had gone back to waiting.
  state->worker_wake.notify_one();
  ASSERT_TRUE(eventually([&] { return sent(heartbeat) == 3; }));
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  // This flag ends the task in the middle of a wait; the join would otherwise not return. The
  // count after it shows that no parting heartbeat is sent.
  finishing_.first.send(true);
  EXPECT_TRUE(task.blocking_join());
  EXPECT_EQ(sent(heartbeat), 3u);
  std::lock_guard lock(failures_mutex);
  EXPECT_TRUE(failures.empty());
}

TEST_F(ListenPlatform, TheHeartbeatTaskFailsTheSessionAtItsListenLimit) {
  auto state = open_state();
  ASSERT_TRUE(run([](ListenSharedState& s) -> boost::asio::awaitable<Status> {
    auto marking = s.lease.with_locked([](records::Lease& lease) { lease.listen_limit_reached = true; });
    co_await std::move(marking);
    co_return Status{};
  }(*state)));
  // No lock is needed here, because the string is read only after the join, when the task has
  // ended.
  std::string failure;
  ListenFailure fail_session = [&](std::string code) -> boost::asio::awaitable<void> {
    failure = code;
    co_return;
  };
  // Neither flag is set, so the task has to end by itself after reporting the limit. The 90 in the
  // code is the session's limit in minutes.
  EXPECT_TRUE(runtime::spawn_on(app_.workers().executor(),
                                send_listen_heartbeat(app_, state, stop_.first.subscribe(),
                                                      finishing_.first.subscribe(), fail_session))
                  .blocking_join());
  EXPECT_EQ(failure, "LISTEN_SESSION_LIMIT:90");
}

TEST_F(ListenPlatform, SettlingEndsALeftOverSessionAndRemovesItsRecord) {
  auto& fs = base::posix_file_system();
  EXPECT_TRUE(run(settle_listen_recovery(app_, recovery_path(), uuid(kAccountA))));  // nothing left over
  EXPECT_EQ(sent("sessions"), 0u);

  listen_.add_session(kLeftOver, {.owner = kAccountA, .status = "listening", .control_seq = 12});
  ASSERT_TRUE(write_listen_recovery(fs, recovery_path(), {uuid(kLeftOver), std::nullopt}));
  // Settling first repeats the creation to learn where the session stands. A rate limit says
  // nothing about the session, so the record has to stay for the next attempt.
  listen_.fail_creation("RATE_LIMITED", 1);
  EXPECT_EQ(run(settle_listen_recovery(app_, recovery_path(), uuid(kAccountA))).error(), kRateLimited);
  EXPECT_TRUE(std::filesystem::exists(recovery_path()));
  ASSERT_TRUE(run(settle_listen_recovery(app_, recovery_path(), uuid(kAccountA))));
  // The repeated creation reported control number 12, so the end goes out as 13.
  EXPECT_EQ(bodies(std::string("sessions/") + kLeftOver + "/end"), (std::vector<bj::object>{bj::object{{"seq", 13}}}));
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  EXPECT_EQ(listen_.session(kLeftOver)->status, "ended");

  // An ended session needs no end request; a refused one is over too.
  ASSERT_TRUE(write_listen_recovery(fs, recovery_path(), {uuid(kLeftOver), std::nullopt}));
  ASSERT_TRUE(run(settle_listen_recovery(app_, recovery_path(), uuid(kAccountA))));
  // The count is still one: the answer to the creation already said that the session had ended, so
  // only the record had to go.
  EXPECT_EQ(sent(std::string("sessions/") + kLeftOver + "/end"), 1u);
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  ASSERT_TRUE(write_listen_recovery(fs, recovery_path(), {uuid(kSession), "interview"}));
  // Unlike the rate limit, this refusal is final: there is no session to end, and keeping the
  // record would serve nothing.
  listen_.fail_creation("DEMO_EXHAUSTED", 1);
  ASSERT_TRUE(run(settle_listen_recovery(app_, recovery_path(), uuid(kAccountA))));
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
}

// Adds a complete opening to the fixture. The install callback keeps the state it is given in
// installed_ and answers with still_running_, so a test can see whether the opening got that far
// and can play a Listen that was stopped meanwhile.
class ListenOpeningTest : public ListenPlatform {
 protected:
  // The session id stays text, because the opening parses it itself and a test passes one that is
  // no UUID.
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
      co_return still_running_;
    };
    return o;
  }
  Result<OpenedListenSession> open(ListenOpening o) { return run(open_listen_session(app_, std::move(o))); }
  // A successful opening leaves its heartbeat task running. This destructor runs before the
  // members and the base class are destroyed, so the flag is sent while the app and the fake
  // platform still exist.
  ~ListenOpeningTest() override {
    stop_.first.send(true);  // ends the heartbeat task
  }

  std::shared_ptr<ListenSharedState> installed_;
  bool still_running_ = true;
};

TEST_F(ListenOpeningTest, OpensAfterSettlingTheSessionAnEarlierRunLeftOpen) {
  // An earlier run was killed after recording and creating its session: the record and the
  // platform's session are all that is left of it.
  listen_.add_session(kLeftOver, {.owner = kAccountA, .status = "listening", .control_seq = 3});
  ASSERT_TRUE(write_listen_recovery(base::posix_file_system(), recovery_path(), {uuid(kLeftOver), std::nullopt}));

  auto opened = open(opening());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(listen_.session(kLeftOver)->status, "ended");
  EXPECT_EQ(bodies(std::string("sessions/") + kLeftOver + "/end"), (std::vector<bj::object>{bj::object{{"seq", 4}}}));
  // There is one record for the account, and it now names the new session; the old one was settled
  // before it was replaced.
  EXPECT_EQ(read_listen_recovery(base::posix_file_system(), recovery_path()).value(),
            (records::PendingSession{uuid(kSession), std::nullopt}));
  ASSERT_EQ(installed_, opened->state);
  ASSERT_TRUE(opened->limit);
  EXPECT_EQ(opened->limit->limit_minutes, 90u);
  EXPECT_GT(lease_clock_->deadline.load(), clock_->now_ns());
  // The heartbeat task runs: it waits out half the lease on the session's clock.
  EXPECT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
}

TEST_F(ListenOpeningTest, RefusalsAndUsedSessionsEndTheOpening) {
  // The flag is set before the opening starts, so it must give up without leaving a record.
  stop_.first.send(true);
  EXPECT_EQ(open(opening()).error(), kActionCancelled);
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  // The same sender serves the next openings; left at true it would cancel them before they
  // reached the refusals tested below.
  stop_.first.send(false);
  EXPECT_EQ(open(opening("not-a-uuid")).error(), kInvalidSession);

  listen_.fail_creation("LISTEN_ALREADY_ACTIVE", 1);
  EXPECT_EQ(open(opening()).error(), kListenAlreadyActive);
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  EXPECT_FALSE(installed_);
}

// A refused creation once corrupted the heap, and the next opening crashed or was refused too.
TEST_F(ListenOpeningTest, ARefusedCreationDoesNotRefuseTheNextSession) {
  listen_.fail_creation("LISTEN_ALREADY_ACTIVE", 1);
  EXPECT_EQ(open(opening()).error(), kListenAlreadyActive);
  // The second opening uses another id, so its success owes nothing to the refused one.
  auto opened = open(opening(kLeftOver));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(listen_.session(kLeftOver)->owner, kAccountA);
}

TEST_F(ListenOpeningTest, AUsedSessionIsEndedAndNotContinued) {
  listen_.add_session(kSession, {.owner = kAccountA, .status = "listening", .control_seq = 4});
  // The creation answers with the existing session at control number 4. A number above 0 means
  // that it has been used, so the opening ends it with number 5 and reports an error.
  EXPECT_EQ(open(opening()).error(), kInvalidLease);
  EXPECT_EQ(bodies(std::string("sessions/") + kSession + "/end"), (std::vector<bj::object>{bj::object{{"seq", 5}}}));
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
  EXPECT_FALSE(installed_);
}

TEST_F(ListenOpeningTest, AListenStoppedDuringTheOpeningEndsTheNewSession) {
  still_running_ = false;
  // The install callback returns false only after the platform has made the session. Cancelling is
  // therefore not enough here: the session has to be ended and its record removed.
  EXPECT_EQ(open(opening()).error(), kActionCancelled);
  EXPECT_EQ(listen_.session(kSession)->status, "ended");
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
}

TEST_F(ListenOpeningTest, ALeaseWithoutTimeLeftIsRenewedOnce) {
  // The platform answers the creation with a session that waits for a reconnection; its heartbeat
  // brings a listening lease.
  listen_.add_session(kSession, {.owner = kAccountA, .status = "disconnected", .control_seq = 0});
  auto opened = open(opening());
  ASSERT_TRUE(opened) << opened.error();
  // Control number 0 keeps the session from being taken for a used one. Its disconnected status
  // leaves no lease time, and exactly one heartbeat puts that right.
  EXPECT_EQ(listen_.session(kSession)->actions, (std::vector<std::string>{"heartbeat"}));
  EXPECT_GT(lease_clock_->deadline.load(), clock_->now_ns());
}

}  // namespace
}  // namespace tolvek::voice
