// Listen start-up timing on a settable clock: the marks and their "voice.startup" events, the start-up
// and first-turn records with their keys in order, the entries' lifetime, and a table lock left
// poisoned by a holder that failed inside it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <stdexcept>
#include <vector>

#include "diagnostics/report_client.hpp"
#include "voice/session/listen_timing.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;

// Nanoseconds in one millisecond: the settable clock counts in nanoseconds, while the tests and
// the records they check are in milliseconds.
constexpr std::uint64_t kMs = 1'000'000;
constexpr const char* kSession = "5b0c9d8e-1f2a-4b3c-8d4e-5f6a7b8c9d0e";

// Lists the keys in insertion order. Comparing two bj::object values with == ignores that order,
// so a check of key order has to go through these lists.
std::vector<std::string> keys_of(const bj::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// Watches the timing calls from two sides: records_ collects what the recorder is handed, and
// startup_events() filters the report client's breadcrumb trail. Clock, recorder and report client
// are installed through free functions, so each must be withdrawn when the test ends.
class ListenTimingTest : public testing::Test {
 protected:
  ListenTimingTest() {
    set_listen_timing_clock(&clock_);
    set_listen_performance_recorder([this](bj::object record) { records_.push_back(std::move(record)); });
    diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "test"});
  }
  // This body runs before the members are destroyed, so the recorder that captured `this` and the
  // pointer to clock_ are withdrawn while records_ and clock_ still exist.
  ~ListenTimingTest() override {
    diagnostics::unbind_report_client();
    set_listen_performance_recorder({});
    set_listen_timing_clock(nullptr);
  }
  // The data of every "voice.startup" event so far.
  static std::vector<bj::object> startup_events() {
    std::vector<bj::object> events;
    for (const auto& crumb : diagnostics::report_breadcrumb_trail())
      if (crumb.category == kStartupEvent) events.push_back(crumb.data);
    return events;
  }
  // Sets the time as an offset from the clock's starting value: at_ms(40) is 40,000,000 ns after
  // the start. It can also move the clock back, as the tests do with at_ms(0) before a new begin.
  void at_ms(std::uint64_t ms) { clock_.set_ns(1'000'000'000'000 + ms * kMs); }

  base::FakeMonotonicClock clock_{1'000'000'000'000};
  std::vector<bj::object> records_;
};

TEST_F(ListenTimingTest, ASessionNeverBegunIsNeitherMarkedNorRecorded) {
  mark_listen_startup_phase(kSession, "capture");
  mark_listen_activated(kSession);
  record_listen_first_turn(kSession, 100, std::nullopt);
  EXPECT_TRUE(startup_events().empty());
  EXPECT_TRUE(records_.empty());
}

TEST_F(ListenTimingTest, TheStartUpRecordHoldsEveryMarkInTheOrderFirstMarked) {
  struct Case {
    const char* name;
    bool demo;
    std::vector<std::string> marks;
  };
  const Case cases[] = {
      {"system audio", false, {"detectorMs", "captureMs", "admissionMs", "activatedMs"}},
      {"demo", true, {"captureMs", "admissionMs", "activatedMs"}},
  };
  for (const auto& c : cases) {
    records_.clear();
    at_ms(0);
    // The demo case begins the same session id again. Its record must not carry the first case's
    // detectorMs, so a begin has to replace the old entry and its marks.
    begin_listen_startup_timing(kSession);
    if (!c.demo) {
      at_ms(40);
      mark_listen_startup_phase(kSession, "detector");
    }
    at_ms(120);
    mark_listen_startup_phase(kSession, "capture");
    at_ms(300);
    mark_listen_startup_phase(kSession, "admission");
    at_ms(310);
    mark_listen_startup_phase(kSession, "capture");  // again: the new value, in its first place
    at_ms(900);
    mark_listen_activated(kSession);
    ASSERT_EQ(records_.size(), 1u) << c.name;
    const bj::object& record = records_[0];
    // The repeated capture mark makes captureMs 310, later than admissionMs at 300, yet captureMs
    // must still come first: the order is that of the first marks, not of the values.
    std::vector<std::string> keys{"schemaVersion", "eventType", "sessionId"};
    keys.insert(keys.end(), c.marks.begin(), c.marks.end());
    EXPECT_EQ(keys_of(record), keys) << c.name;
    EXPECT_EQ(record.at("schemaVersion"), 1);
    EXPECT_EQ(record.at("eventType"), "listen_startup");
    EXPECT_EQ(record.at("sessionId"), kSession);
    EXPECT_EQ(record.at("captureMs"), 310) << c.name;
    EXPECT_EQ(record.at("admissionMs"), 300);
    EXPECT_EQ(record.at("activatedMs"), 900);
  }
  const auto events = startup_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (bj::object{{"sessionId", kSession}, {"stage", "activated"}, {"elapsedMs", 900}}));
}

// At 2500 the session was never activated and no request time is given, so both derived values are
// null. The call at 2600 does pass a request time, but the first turn is already recorded and it
// adds nothing.
TEST_F(ListenTimingTest, OnlyTheFirstTurnIsRecordedWithNullsForWhatIsUnknown) {
  at_ms(0);
  begin_listen_startup_timing(kSession);
  at_ms(2500);
  record_listen_first_turn(kSession, 4200, std::nullopt);
  at_ms(2600);
  record_listen_first_turn(kSession, 5000, clock_.now_ns());
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0], (bj::object{{"schemaVersion", 1},
                                     {"eventType", "listen_first_turn"},
                                     {"sessionId", kSession},
                                     {"turnEndMs", 4200},
                                     {"deliveredAfterActivationMs", nullptr},
                                     {"recognitionMs", nullptr}}));
  // The object comparison above cannot see key order. This one does, and it shows that the newest
  // breadcrumb has the same keys in the same order as the record.
  EXPECT_EQ(keys_of(records_[0]), keys_of(startup_events().back()));

  // A new entry: activated at 1000, the turn requested at 1200 and delivered at 1750.
  records_.clear();
  at_ms(0);
  begin_listen_startup_timing(kSession);
  at_ms(1000);
  mark_listen_activated(kSession);
  // An absolute reading of the clock, not an offset: recognitionMs is 1750 - 1200 = 550, and
  // deliveredAfterActivationMs is 1750 - 1000 = 750.
  const std::uint64_t requested = 1'000'000'000'000 + 1200 * kMs;
  at_ms(1750);
  record_listen_first_turn(kSession, 900, requested);
  // The activation hands over the start-up record first, so the first-turn record is at index 1.
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[1].at("deliveredAfterActivationMs"), 750);
  EXPECT_EQ(records_[1].at("recognitionMs"), 550);

  discard_listen_startup_timing(kSession);
  record_listen_first_turn(kSession, 900, requested);
  mark_listen_activated(kSession);
  EXPECT_EQ(records_.size(), 2u);
}

TEST_F(ListenTimingTest, AnEntryIsDroppedByTheFirstBeginThatFindsItSixHundredSecondsOld) {
  const std::string other = "6c1d0e9f-2a3b-4c4d-9e5f-6a7b8c9d0e1f";
  at_ms(0);
  begin_listen_startup_timing(kSession);
  // One millisecond short of 600 s the first entry survives this begin. At 600,000 ms it is
  // exactly old enough and goes, while the second entry is 1 ms old and stays.
  at_ms(599'999);
  begin_listen_startup_timing(other);
  EXPECT_TRUE(listen_startup_timing_tracked(kSession));
  at_ms(600'000);
  begin_listen_startup_timing("7d2e1f0a-3b4c-4d5e-8f6a-7b8c9d0e1f2a");
  EXPECT_FALSE(listen_startup_timing_tracked(kSession));
  EXPECT_TRUE(listen_startup_timing_tracked(other));
}

TEST_F(ListenTimingTest, AHolderThatFailsInsideLeavesTheTableUnusedFromThenOn) {
  set_listen_performance_recorder([](bj::object) { throw std::runtime_error("the log broke"); });
  begin_listen_startup_timing(kSession);
  mark_listen_activated(kSession);  // its record's hand-over fails while the table is held
  // Counted after the failure, so whatever the failed activation itself left in the trail is
  // included and only later calls could change the number.
  const std::size_t events = startup_events().size();
  mark_listen_startup_phase(kSession, "capture");
  begin_listen_startup_timing("6c1d0e9f-2a3b-4c4d-9e5f-6a7b8c9d0e1f");
  EXPECT_EQ(startup_events().size(), events);
  EXPECT_FALSE(listen_startup_timing_tracked("6c1d0e9f-2a3b-4c4d-9e5f-6a7b8c9d0e1f"));
}

}  // namespace
}  // namespace tolvek::voice
