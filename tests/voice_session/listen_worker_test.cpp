// The session worker's event uploads and the diagnostics upload against the fake platform.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <set>

#include "fake_listen_clock.hpp"
#include "listen_platform_ids.hpp"
#include "platform/platform_fixture.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "voice/session/diagnostics_upload.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_worker.hpp"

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

// Builds a turn whose times and text follow from its number: turn(3) runs from 3000 to 3400 ms
// with the text "turn 3". The id is new on each call, so two calls with the same number give
// different turns.
records::SpokenTurn turn(std::uint64_t seq) {
  records::SpokenTurn t;
  t.id = *base::new_uuid_v4();
  t.seq = seq;
  t.start_ms = seq * 1000;
  t.end_ms = seq * 1000 + 400;
  t.text = "turn " + std::to_string(seq);
  return t;
}

// Signs in and opens a session on the fake platform, then builds the shared state from the lease
// it got, so uploads run against a session the platform knows. The senders of the stop and
// finishing flags stay in the fixture, and the state holds only receivers. state_ comes last
// because the constructor body needs the clocks and flags declared before it.
class ListenWorker : public platform::test::PlatformTest {
 protected:
  ListenWorker() {
    sign_in();
    auto lease = run(create_session_request(app_, uuid(kAccountA), uuid(kSession), std::nullopt));
    EXPECT_TRUE(lease) << lease.error();
    // Restamps the lease with the fake clock's time. The request above was given no such clock,
    // and the time left on the lease must be measured on the clock the tests move.
    lease->received_at = clock_->now_ns();
    state_ = std::make_shared<ListenSharedState>(*lease, "/nonexistent/listen-session.json", lease_clock_,
                                                 stop_.first.subscribe(), finishing_.first.subscribe(), uuid(kSession),
                                                 uuid(kAccountA), clock_);
  }
  Status upload(std::vector<records::SpokenTurn> turns) {
    return run(upload_event_batch(app_, *state_, std::move(turns)));
  }
  // The number of the last event the platform accepted, read under its lock.
  std::uint64_t event_seq() {
    // The state comes in as a parameter because a coroutine lambda's captures live in the closure,
    // not in the coroutine's own frame. The lock is held until the coroutine ends, after the
    // number has been copied out.
    auto read = [](ListenSharedState& s) -> boost::asio::awaitable<Result<std::uint64_t>> {
      auto held = co_await s.event_seq.lock();
      co_return *held;
    };
    return run(read(*state_)).value();
  }
  // Collects the body of each request sent to this session's events address, including those the
  // platform refused. The size is therefore a count of attempts, not of accepted batches.
  std::vector<bj::object> event_bodies() {
    std::vector<bj::object> out;
    for (const auto& r : fake_.requests())
      if (r.target == kApi + "sessions/" + kSession + "/events") out.push_back(bj::parse(r.body).as_object());
    return out;
  }

  FakeListenPlatform listen_{fake_};
  std::shared_ptr<test::FakeListenClock> clock_ = std::make_shared<test::FakeListenClock>();
  std::shared_ptr<LeaseClock> lease_clock_ = std::make_shared<LeaseClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> finishing_ = runtime::make_watch(false);
  std::shared_ptr<ListenSharedState> state_;
};

TEST_F(ListenWorker, BatchesAreSentInSequenceAndAdvanceTheEventNumber) {
  ASSERT_TRUE(upload({turn(1), turn(2)}));
  ASSERT_TRUE(upload({turn(3)}));
  EXPECT_EQ(event_seq(), 3u);
  EXPECT_EQ(listen_.session(kSession)->events.size(), 3u);
  const auto sent = event_bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("events").as_array().size(), 2u);
  // The spoken words are not part of what is uploaded.
  EXPECT_FALSE(sent[0].at("events").as_array()[0].as_object().contains("text"));
  // A gap is refused before anything is sent, and the number stays.
  EXPECT_EQ(upload({turn(5)}).error(), kInvalidSequence);
  EXPECT_EQ(event_bodies().size(), 2u);
  EXPECT_EQ(event_seq(), 3u);
}

// The number stays at 0 after the refusal: a short ack does not move it part of the way through
// the batch.
TEST_F(ListenWorker, AnAckBelowTheBatchIsRefused) {
  listen_.set_ack_shortfall(1);
  EXPECT_EQ(upload({turn(1), turn(2)}).error(), kInvalidSequence);
  EXPECT_EQ(event_seq(), 0u);
}

TEST_F(ListenWorker, LeaseRequiredRenewsTheLeaseAndSendsTheSameBatchAgainAtOnce) {
  listen_.fail_events("LISTEN_LEASE_REQUIRED", 1);
  // Subscribed before the upload, because the loss is over by the time upload() returns.
  // has_changed() then still tells that the flag moved, although its value is false again.
  auto lost = state_->lease_lost.subscribe();
  ASSERT_TRUE(upload({turn(1)}));
  EXPECT_EQ(event_bodies().size(), 2u);
  // Equal bodies mean the resend carries the same events with the same ids, not a batch built
  // anew.
  EXPECT_EQ(event_bodies()[0], event_bodies()[1]);
  EXPECT_EQ(listen_.session(kSession)->actions, (std::vector<std::string>{"heartbeat"}));
  EXPECT_TRUE(lost.has_changed());
  EXPECT_FALSE(state_->lease_lost.borrow());  // the heartbeat brought the lease back
  EXPECT_TRUE(clock_->slept(SleepKind::pause).empty());
}

TEST_F(ListenWorker, RateLimitsArePausedWithinTheLeaseTimeLeft) {
  // Each pause moves the fake clock forward by itself, so the whole minute of retries passes
  // without real waiting.
  clock_->set_auto_advance_pauses(true);
  listen_.fail_events("RATE_LIMITED");
  EXPECT_EQ(upload({turn(1)}).error(), kRateLimited);
  // A fresh 60 s lease: 1, 2, 4, 8, 10, 10, 10, 10 and the 5 s that remain.
  EXPECT_EQ(clock_->slept(SleepKind::pause),
            (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 10s, 10s, 10s, 10s, 5s}));
}

// Runs the uploader twice over the same refused batch. In the first run the code reaches
// fail_session after a single request, with no retry. In the second the finishing flag is set, and
// the same refusal must not be reported.
TEST_F(ListenWorker, TheUploaderFailsTheSessionUnlessItIsStopping) {
  listen_.fail_events("PROVIDER_RATE_LIMITED");
  std::vector<records::SpokenTurn> queue{turn(1), turn(2), turn(3)};
  std::size_t next = 0;
  CommittedTurnFeed feed{
      .next = [&]() -> boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>> {
        // An empty optional marks the end of the feed and lets the uploader finish. `ready` tells
        // whether another turn is there already, which is how the three turns come to share one
        // batch.
        if (next == queue.size()) co_return std::optional<records::SpokenTurn>{};
        co_return std::optional<records::SpokenTurn>(queue[next++]);
      },
      .ready = [&] { return next < queue.size(); }};
  std::string failure;
  ListenFailure fail_session = [&](std::string code) -> boost::asio::awaitable<void> {
    failure = code;
    co_return;
  };
  EXPECT_TRUE(runtime::spawn_on(app_.workers().executor(),
                                upload_session_events(app_, state_, feed, stop_.first.subscribe(), fail_session))
                  .blocking_join());
  EXPECT_EQ(failure, "PROVIDER_RATE_LIMITED");
  // The three ready turns went as one batch.
  ASSERT_EQ(event_bodies().size(), 1u);
  EXPECT_EQ(event_bodies()[0].at("events").as_array().size(), 3u);

  failure.clear();
  next = 0;
  // The uploader is not handed this flag as an argument; it sees it through the receiver that
  // state_ was built with.
  finishing_.first.send(true);
  EXPECT_TRUE(runtime::spawn_on(app_.workers().executor(),
                                upload_session_events(app_, state_, feed, stop_.first.subscribe(), fail_session))
                  .blocking_join());
  EXPECT_TRUE(failure.empty());
}

class DiagnosticsUpload : public ListenWorker {
 protected:
  std::filesystem::path dir() { return session_telemetry_dir(*app_.app_data_dir(), uuid(kAccountA)); }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before an upload or a change of its write time.
  void put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir())) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir())) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to let tests compare by
    // position.
    std::sort(out.begin(), out.end());
    return out;
  }
  Status upload_run(base::FileSystem& fs = base::posix_file_system(), std::chrono::steady_clock::duration limit = 10s) {
    return run(upload_telemetry_run(app_, dir(), uuid(kAccountA), fs, limit));
  }
};

// A torn file does not fail the run or stop the others: it is renamed and kept. Trailing white
// space in c.json is still valid JSON, and d.JSON is passed over because the extension must match
// in lower case.
TEST_F(DiagnosticsUpload, SendsEachSnapshotOnceAndMovesAnInvalidOneAside) {
  put("a.json", R"({"sessionId":"a","phase":"ended"})");
  put("b.json", "{torn");
  put("c.json", R"({"sessionId":"c"} )");
  put("d.JSON", R"({"sessionId":"d"})");
  put("e.txt", "other");
  ASSERT_TRUE(upload_run());
  std::vector<std::string> sent;
  for (const auto& body : listen_.telemetry()) sent.emplace_back(body.at("sessionId").as_string());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "c"}));
  const auto left = names();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_TRUE(left[0].starts_with("b.invalid-")) << left[0];
  EXPECT_EQ(left[1], "d.JSON");
  EXPECT_EQ(left[2], "e.txt");
}

TEST_F(DiagnosticsUpload, AnotherAccountOrAFailedPostKeepsTheFiles) {
  put("a.json", R"({"sessionId":"a"})");
  // Called directly because upload_run() passes account A. Here the folder belongs to the
  // signed-in account A but the run is for B, so it is refused and the file stays.
  EXPECT_EQ(run(upload_telemetry_run(app_, dir(), uuid(kAccountB), base::posix_file_system())).error(),
            kAccountChanged);
  fake_.set_fault("POST", kApi + "session-telemetry", FakePlatform::Fault{.status = 503, .body = ""});
  EXPECT_EQ(upload_run().error(), "PLATFORM_UNAVAILABLE");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.json"}));
  fake_.clear_faults();
  ASSERT_TRUE(upload_run());
  EXPECT_TRUE(names().empty());
}

TEST_F(DiagnosticsUpload, TheFolderKeepsAtMost200SnapshotsNoneOlderThan30Days) {
  put("old.json", R"({"sessionId":"old"})");
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 31);
  std::filesystem::last_write_time(dir() / "old.json", long_ago);
  for (int i = 0; i < 203; ++i) {
    put("s" + std::to_string(i) + ".json", "{\"sessionId\":\"s" + std::to_string(i) + "\"}");
    // One second apart, so the age order is definite: s0 is 300 s old and s202 is 98 s old. Of
    // these 203 files the cap of 200 leaves out s0, s1 and s2.
    std::filesystem::last_write_time(dir() / ("s" + std::to_string(i) + ".json"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(300 - i));
  }
  ASSERT_TRUE(upload_run());
  std::set<std::string> sent;
  for (const auto& body : listen_.telemetry()) sent.insert(std::string(body.at("sessionId").as_string()));
  EXPECT_EQ(sent.size(), 200u);
  EXPECT_FALSE(sent.contains("old"));
  EXPECT_FALSE(sent.contains("s2"));  // the three oldest beyond the cap
  EXPECT_TRUE(sent.contains("s3"));
}

TEST_F(DiagnosticsUpload, ASlowUploadDoesNotHoldAHeartbeatBack) {
  put("a.json", R"({"sessionId":"a"})");
  // Limits far apart, so that a loaded machine cannot blur them: the heartbeat's 8 s could not wait
  // out the 20 s answer behind the lock, and the upload's own post limit lets that answer arrive.
  listen_.set_telemetry_delay(20s);
  auto uploading = runtime::spawn_on(app_.workers().executor(),
                                     upload_telemetry_run(app_, dir(), uuid(kAccountA), base::posix_file_system(), 60s));
  // The heartbeat may go out only once the upload's post has reached the platform; sent earlier,
  // it could pass without ever overlapping the slow upload.
  ASSERT_TRUE(eventually([&] { return fake_.count("POST", kApi + "session-telemetry") == 1; }));
  auto lease = run(platform::send_platform_voice_request(app_, std::string("sessions/") + kSession + "/heartbeat",
                                                         bj::object{{"seq", 1}}, uuid(kAccountA), false, 8s));
  EXPECT_TRUE(lease) << lease.error();
  // Shows that the heartbeat was answered while the upload was still waiting, not after it.
  EXPECT_FALSE(uploading.finished());
  EXPECT_TRUE(uploading.blocking_join().value());
}

TEST_F(DiagnosticsUpload, APostIsBoundedInTime) {
  put("a.json", R"({"sessionId":"a"})");
  listen_.set_telemetry_delay(5s);
  // The answer would take 5 s, so the 300 ms limit ends the post first. The snapshot stays in the
  // folder, where a later run can send it.
  EXPECT_EQ(upload_run(base::posix_file_system(), 300ms).error(), kNetworkUnavailable);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.json"}));
}

}  // namespace
}  // namespace tolvek::voice
