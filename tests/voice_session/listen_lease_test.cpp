// The pure parts of a Listen session's platform side: lease checks and their arithmetic at the
// edges, the rate-window instants, the session events of a batch, and the recovery record.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <limits>
#include <vector>

#include "base/fs_faulty.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "support/temp_dir.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_events.hpp"
#include "voice/session/listen_lease.hpp"
#include "voice/session/listen_recovery.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;
constexpr std::uint64_t kSecond = 1'000'000'000;
// Two clocks are kept apart here: the lease's span is the difference of two server times, while
// the time passed since then is measured on the local nanosecond clock from this reading. It is
// well above zero so that tests can also pass earlier readings.
constexpr std::uint64_t kT = 5'000 * kSecond;  // the clock reading the lease was read at
const base::UtcTime kServer{1'777'629'600, 0};

base::UtcTime at(std::int64_t seconds, std::uint32_t nanos = 0) { return {kServer.seconds + seconds, nanos}; }

// A regular "listening" lease of `span` seconds read at kT.
Lease lease(std::int64_t span = 60, std::string status = "listening") {
  Lease l;
  l.session_id = *base::parse_uuid_hyphenated("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  l.status = std::move(status);
  l.server_time = kServer;
  l.lease_until = at(span);
  l.listen_limit_minutes = 90;
  // Agrees with the 90 minute limit above: 5400 s after the server time, well beyond the lease's
  // own end.
  l.listen_expires_at = at(90 * 60);
  l.received_at = kT;
  return l;
}
// The scenario id is what makes a lease a demo one; it carries neither a limit nor an expiry, and
// the checks must accept their absence.
Lease demo(Lease l) {
  l.demo_scenario_id = "interview";
  l.listen_limit_minutes.reset();
  l.listen_expires_at.reset();
  return l;
}
TimeSpan secs(std::uint64_t s, std::uint32_t ns = 0) { return {s, ns}; }

TEST(LeaseChecks, HeartbeatDelayAndTimeLeftCountFromTheLeaseReading) {
  struct Case {
    const char* name;
    Lease lease;
    std::uint64_t now;
    // What check_listen_lease gives: the wait until the next heartbeat, or the code that ends the
    // session.
    Result<TimeSpan> delay;
    TimeSpan left;
  };
  Lease odd = lease(61);
  // Ends before it starts, which is an error while listening. A disconnected lease is due at once
  // whatever its span, so the status has to be judged before the span.
  Lease inverted_disconnected = lease(-5, "disconnected");
  // The delay is half the span less the time passed, the time left is the whole span less the
  // same: 10 s after the reading, a 60 s lease gives 30 - 10 = 20 and 60 - 10 = 50. Both stop at
  // zero, and a clock reading before the lease's own counts as no time passed.
  const std::vector<Case> cases{
      {"fresh", lease(), kT, secs(30), secs(60)},
      {"received 10 s ago", lease(), kT + 10 * kSecond, secs(20), secs(50)},
      {"odd span halves to a half second", odd, kT, secs(30, 500'000'000), secs(61)},
      {"past half the span", lease(), kT + 40 * kSecond, secs(0), secs(20)},
      {"past the whole span", lease(), kT + 70 * kSecond, secs(0), secs(0)},
      {"clock before the reading", lease(), kT - kSecond, secs(30), secs(60)},
      {"failed clock reading", lease(), 0, secs(30), secs(60)},
      {"disconnected: at once, no time left", lease(60, "disconnected"), kT, secs(0), secs(0)},
      {"disconnected with an inverted span", inverted_disconnected, kT, secs(0), secs(0)},
      {"listening with an inverted span", lease(-1), kT, fail(std::string(kInvalidLease)), secs(0)},
      {"zero span", lease(0), kT, fail(std::string(kInvalidLease)), secs(0)},
      {"ended regular lease", lease(60, "ended"), kT, fail(std::string(kInvalidLease)), secs(0)},
      {"ended demo lease", demo(lease(60, "ended")), kT, fail(std::string(kDemoInputLimit)), secs(0)},
      {"zero-span demo lease", demo(lease(0)), kT, fail(std::string(kDemoInputLimit)), secs(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_listen_lease(c.lease, c.now), c.delay) << c.name;
    EXPECT_EQ(lease_time_remaining(c.lease, c.now), c.left) << c.name;
    // listen_limit_error passes on the error of the lease check but otherwise answers the time
    // left, not the delay: a fresh lease gives 60 s here, not 30, and a zero span gives the error
    // although its time left is zero.
    const Result<TimeSpan> limit = c.delay ? Result<TimeSpan>(c.left) : fail(c.delay.error());
    EXPECT_EQ(listen_limit_error(c.lease, c.now), limit) << c.name;
  }
}

TEST(LeaseChecks, ListenLimitOfARegularSession) {
  Lease reached = lease();
  reached.listen_limit_reached = true;
  // The minutes of the limit are part of the code, so they must be valid before it can be built.
  EXPECT_EQ(check_listen_lease(reached, kT), Result<TimeSpan>(fail("LISTEN_SESSION_LIMIT:90")));
  EXPECT_EQ(listen_limit_error(reached, kT), Result<TimeSpan>(fail("LISTEN_SESSION_LIMIT:90")));

  Lease at_expiry = lease();
  at_expiry.listen_expires_at = kServer;  // equal to the nanosecond counts as reached
  EXPECT_EQ(check_listen_lease(at_expiry, kT), Result<TimeSpan>(fail("LISTEN_SESSION_LIMIT:90")));
  Lease just_before = lease();
  // One nanosecond before the expiry the session still counts as running and gets its usual delay
  // of half the span.
  just_before.listen_expires_at = at(0, 1);
  EXPECT_EQ(check_listen_lease(just_before, kT), Result<TimeSpan>(secs(30)));

  // The valid range is 1 to 1440 minutes. These leases also have the limit flag set, which shows
  // that a bad or absent number wins over the limit code.
  for (std::optional<std::uint64_t> minutes : {std::optional<std::uint64_t>(0), std::optional<std::uint64_t>(1441),
                                               std::optional<std::uint64_t>()}) {
    Lease bad = reached;
    bad.listen_limit_minutes = minutes;
    EXPECT_EQ(check_listen_lease(bad, kT), Result<TimeSpan>(fail(std::string(kInvalidLease))));
  }
  // A regular lease needs its expiry even when the flag already says that the limit is reached.
  Lease no_expiry = reached;
  no_expiry.listen_expires_at.reset();
  EXPECT_EQ(check_listen_lease(no_expiry, kT), Result<TimeSpan>(fail(std::string(kInvalidLease))));

  // A demo session has no listen limit: its delay is computed as usual.
  Lease demo_reached = demo(lease());
  demo_reached.listen_limit_reached = true;
  EXPECT_EQ(check_listen_lease(demo_reached, kT), Result<TimeSpan>(secs(30)));
}

TEST(LeaseChecks, LeaseExpiryOfRegularAndDemoLeases) {
  // The expiry is handed on as the minutes, the local reading and the time from the server time to
  // the end, here 90 * 60 = 5400 s, so it can be followed without comparing the local clock with
  // the server's.
  EXPECT_EQ(lease_expiry(lease()), (Result<std::optional<LeaseExpiry>>(LeaseExpiry{90, kT, secs(90 * 60)})));
  Lease passed = lease();
  passed.listen_expires_at = at(-30);
  // An expiry that has already passed is no error here: the time left is held at zero.
  EXPECT_EQ(lease_expiry(passed), (Result<std::optional<LeaseExpiry>>(LeaseExpiry{90, kT, secs(0)})));
  // A demo lease succeeds with no expiry, which callers must tell apart from a failure.
  EXPECT_EQ(lease_expiry(demo(lease())), (Result<std::optional<LeaseExpiry>>(std::nullopt)));
  for (std::uint64_t minutes : {0ull, 1441ull}) {
    Lease bad = lease();
    bad.listen_limit_minutes = minutes;
    EXPECT_EQ(lease_expiry(bad), (Result<std::optional<LeaseExpiry>>(fail(std::string(kInvalidLease)))));
  }
  Lease edge = lease();
  edge.listen_limit_minutes = 1440;
  EXPECT_TRUE(lease_expiry(edge));
}

TEST(LeaseChecks, WindowInstantsAndSaturatingArithmetic) {
  // Each number is the milliseconds already used of a 60 s window, and the result is the instant
  // at which the window ends: 1500 leaves 58.5 s. At 60000 and beyond nothing is left, so the
  // instant is the reading itself and never earlier.
  EXPECT_EQ(lease_window_expiries({0, 1500, 60000, 90000}, kT),
            (std::vector<std::uint64_t>{kT + 60 * kSecond, kT + 58'500'000'000, kT, kT}));
  EXPECT_TRUE(lease_window_expiries({}, kT).empty());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(add_span_saturating(kMax - 5, secs(1)), kMax);
  // Here turning the seconds into nanoseconds overflows before anything is added, so that step has
  // to saturate too.
  EXPECT_EQ(add_span_saturating(10, secs(kMax / 2)), kMax);
  EXPECT_EQ(add_span_saturating(10, secs(1, 5)), 10 + kSecond + 5);
  // Half of 3.999999999 s is 1.9999999995 s; the odd second is carried into the nanoseconds and
  // the rest is rounded down.
  EXPECT_EQ(half_span(secs(3, 999'999'999)), secs(1, 999'999'999));
}

records::SpokenTurn turn(std::uint64_t seq, std::string text = "hello",
                         records::TurnSource source = records::TurnSource::system) {
  records::SpokenTurn t;
  // The id is given in upper case so that the events can show it is written in lower case. Its
  // last digit repeats after ten turns, so longer batches contain equal ids; only the sequence
  // numbers are unique.
  t.id = *base::parse_uuid_hyphenated("A1B2C3D4-0000-4000-8000-00000000000" + std::to_string(seq % 10));
  t.seq = seq;
  t.source = source;
  t.start_ms = seq * 1000;
  t.end_ms = seq * 1000 + 500;
  t.text = std::move(text);
  return t;
}

TEST(SessionEvents, BuildsOneEventPerTurnWithTheDigestInPlaceOfTheText) {
  std::vector<records::SpokenTurn> turns{turn(6, "h\u00e9llo"), turn(7, "", records::TurnSource::microphone), turn(8)};
  // The first argument is the last sequence number already used, so the batch has to begin with 6.
  auto batch = build_session_events(5, turns);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->last_seq, 8u);
  ASSERT_EQ(batch->events.size(), 3u);
  const bj::object& first = batch->events[0].as_object();
  // Comparing the serialized text also fixes the order of the keys and proves that no further
  // field, such as the text itself, slipped in. The accented letter takes two bytes but counts as
  // one character, hence 5; the digest covers the bytes.
  EXPECT_EQ(bj::serialize(first),
            bj::serialize(bj::object{{"event_id", "a1b2c3d4-0000-4000-8000-000000000006"},
                                     {"seq", 6},
                                     {"source", "system"},
                                     {"content_hash", base::sha256_hex(std::string_view("h\u00e9llo"))},
                                     {"character_count", 5},
                                     {"start_ms", 6000},
                                     {"end_ms", 6500}}));
  // A turn without text is not dropped: it gets its event with a count of zero, so the sequence
  // has no gap.
  const bj::object& empty = batch->events[1].as_object();
  EXPECT_EQ(empty.at("source"), "microphone");
  EXPECT_EQ(empty.at("character_count"), 0);
  EXPECT_EQ(empty.at("content_hash"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SessionEvents, RefusesBatchesOutsideTheRulesWhole) {
  auto seqs = [](std::uint64_t first, std::size_t n) {
    std::vector<records::SpokenTurn> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(turn(first + i));
    return out;
  };
  EXPECT_EQ(build_session_events(5, {}).error(), kInvalidEvents);
  // A batch holds 1 to 32 turns; one more refuses the whole batch and is not cut down to size.
  EXPECT_EQ(build_session_events(0, seqs(1, 33)).error(), kInvalidEvents);
  EXPECT_EQ(build_session_events(0, seqs(1, 32)).value().last_seq, 32u);
  // Numbers must follow on without a gap: after 5 only 6 will do.
  EXPECT_EQ(build_session_events(5, seqs(7, 1)).error(), kInvalidSequence);
  std::vector<records::SpokenTurn> repeated{turn(6), turn(6)};
  EXPECT_EQ(build_session_events(5, repeated).error(), kInvalidSequence);
  std::vector<records::SpokenTurn> decreasing{turn(6), turn(5)};
  EXPECT_EQ(build_session_events(5, decreasing).error(), kInvalidSequence);
  // Nothing can follow the largest number. Plain addition would wrap to 0 and accept this turn.
  std::vector<records::SpokenTurn> at_max{turn(0)};
  EXPECT_EQ(build_session_events(std::numeric_limits<std::uint64_t>::max(), at_max).error(), kInvalidSequence);
}

class RecoveryRecord : public testing::Test {
 protected:
  const base::Uuid owner_ = *base::parse_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");
  const base::Uuid session_ = *base::parse_uuid_hyphenated("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  const base::Uuid other_ = *base::parse_uuid_hyphenated("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  tolvek::test::TempDir dir_;
  // Built from dir_ and owner_, so it must stay declared after both.
  std::filesystem::path path_ = listen_session_recovery_path(dir_.path(), owner_);
  base::FileSystem& fs_ = base::posix_file_system();

  void put(const std::string& text) {
    std::filesystem::create_directories(path_.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read. Writing directly lets a test store damaged text that write_listen_recovery would
    // not produce.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string content() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_.parent_path()))
      names.push_back(e.path().filename().string());
    // The directory iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RecoveryRecord, LivesInTheAccountsFolderAndReadsBackWhatWasWritten) {
  EXPECT_EQ(path_, dir_.path() / "cloud-actions" / "0f8fad5b-d9cb-469f-a165-70867728950e" / "listen-session.json");
  // Not even the folder exists yet: an absent record is a success without a value, not a storage
  // error. The write that follows has to create the folder.
  EXPECT_EQ(read_listen_recovery(fs_, path_), Result<std::optional<records::PendingSession>>(std::nullopt));
  ASSERT_TRUE(write_listen_recovery(fs_, path_, {session_, std::nullopt}));
  // The exact bytes are fixed: two spaces of indent, an explicit null for a regular session and no
  // newline at the end.
  EXPECT_EQ(content(), "{\n  \"id\": \"3f2504e0-4f89-41d3-9a0c-0305e82c3301\",\n  \"demo_scenario_id\": null\n}");
  EXPECT_EQ(read_listen_recovery(fs_, path_).value(), (records::PendingSession{session_, std::nullopt}));
  ASSERT_TRUE(write_listen_recovery(fs_, path_, {other_, "interview"}));
  EXPECT_EQ(read_listen_recovery(fs_, path_).value(), (records::PendingSession{other_, "interview"}));
}

TEST_F(RecoveryRecord, ClearRemovesOnlyTheNamedSessionsRecord) {
  EXPECT_TRUE(clear_listen_recovery(fs_, path_, session_));  // nothing there
  ASSERT_TRUE(write_listen_recovery(fs_, path_, {session_, "interview"}));
  const std::string before = content();
  // Clearing another session's record succeeds but changes nothing, so a late clean-up for an old
  // session can't remove the record of a newer one.
  EXPECT_TRUE(clear_listen_recovery(fs_, path_, other_));
  EXPECT_EQ(content(), before);
  EXPECT_TRUE(clear_listen_recovery(fs_, path_, session_));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(clear_listen_recovery(fs_, path_, session_));
}

TEST_F(RecoveryRecord, ADamagedRecordIsMovedAsideAndCountsAsNone) {
  // Valid JSON without the id, a record cut off in the middle, and a complete record followed by
  // other text: each counts as damaged.
  for (const std::string& text : {std::string("{}"), std::string("{\"id\":\"3f2504e0"),
                                 std::string("{\"id\":\"3f2504e0-4f89-41d3-9a0c-0305e82c3301\"} x")}) {
    std::filesystem::remove_all(path_.parent_path());
    put(text);
    EXPECT_EQ(read_listen_recovery(fs_, path_), Result<std::optional<records::PendingSession>>(std::nullopt)) << text;
    const auto names = entries();
    // A single entry shows that the file was renamed and not copied: the record's own name is free
    // again and the damaged text is kept under the new one.
    ASSERT_EQ(names.size(), 1u) << text;
    EXPECT_TRUE(names[0].starts_with("listen-session.json.corrupt-")) << names[0];
    std::ifstream kept(path_.parent_path() / names[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
  }
  // Trailing white space is part of a valid record.
  std::filesystem::remove_all(path_.parent_path());
  put("{\"id\":\"3f2504e0-4f89-41d3-9a0c-0305e82c3301\",\"demo_scenario_id\":null}\n \t");
  EXPECT_EQ(read_listen_recovery(fs_, path_).value(), (records::PendingSession{session_, std::nullopt}));
}

TEST_F(RecoveryRecord, StorageFailuresAreOneCodeAndLeaveTheFormerRecord) {
  std::filesystem::create_directories(path_);  // a directory in the record's place
  // Something that is there but can't be read must not pass for an absent record.
  EXPECT_EQ(read_listen_recovery(fs_, path_).error(), kListenRecoveryStorageError);
  EXPECT_EQ(clear_listen_recovery(fs_, path_, session_).error(), kListenRecoveryStorageError);
  std::filesystem::remove(path_);

  ASSERT_TRUE(write_listen_recovery(fs_, path_, {session_, std::nullopt}));
  const std::string before = content();
  base::FaultyFileSystem faulty;
  // Only the rename fails, so the new text is prepared elsewhere and put in place by that last
  // step; until then the former record stays whole.
  faulty.fail_always(base::FsOp::rename, ENOSPC);
  EXPECT_EQ(write_listen_recovery(faulty, path_, {other_, std::nullopt}).error(), kListenRecoveryStorageError);
  EXPECT_EQ(content(), before);
  faulty.clear();
  faulty.fail_always(base::FsOp::remove, EACCES);
  // The ids match, so the clear gets as far as the removal, and its failure must be reported while
  // the record is still there.
  EXPECT_EQ(clear_listen_recovery(faulty, path_, session_).error(), kListenRecoveryStorageError);
  EXPECT_EQ(content(), before);
  // A damaged record that cannot be moved aside is a storage error, and stays.
  put("not json");
  faulty.clear();
  faulty.fail_always(base::FsOp::rename, EACCES);
  // Answering "no record" here would hide the damaged file that still occupies the record's path.
  EXPECT_EQ(read_listen_recovery(faulty, path_).error(), kListenRecoveryStorageError);
  EXPECT_EQ(content(), "not json");
}

}  // namespace
}  // namespace tolvek::voice
