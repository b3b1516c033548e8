// The capture slot, the active capture and the active-analysis slot of the capture-analysis store.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <string>

#include "autopilot/store/autopilot_store.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::autopilot {
namespace {

using namespace std::chrono_literals;

// The guard is a shared handle: copying it adds a holder of the same slot, and the slot comes free
// when the last copy is reset. The slot is claimed without a store, so it is shared by the whole
// process, and a test that kept a handle would block the next one.
TEST(CaptureSlot, OneCaptureAtATimeUntilTheLastSharerLetsGo) {
  auto first = begin_capture_guard();
  ASSERT_TRUE(first) << first.error();
  auto job_share = *first;  // the capture job's share of the guard
  auto second = begin_capture_guard();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "CAPTURE_IN_PROGRESS");
  // This resets the handle inside the result and leaves `job_share` alone, so one of two holders
  // is gone.
  first->reset();
  EXPECT_EQ(begin_capture_guard().error(), "CAPTURE_IN_PROGRESS") << "the job still holds the slot";
  job_share.reset();
  auto third = begin_capture_guard();
  ASSERT_TRUE(third) << third.error();
  EXPECT_GT((*third)->id(), 0u);
}

// The simulated ages add up: at 299 s the holder still keeps the slot, and one second more makes
// 300 s, at which the next claim takes it over. The two guards carry different ids.
TEST(CaptureSlot, AStaleHolderIsTakenOverAndItsLateReleaseChangesNothing) {
  auto stale = begin_capture_guard();
  ASSERT_TRUE(stale);
  age_capture_slot_for_test(299s);
  EXPECT_EQ(begin_capture_guard().error(), "CAPTURE_IN_PROGRESS");
  age_capture_slot_for_test(1s);
  auto taker = begin_capture_guard();
  ASSERT_TRUE(taker) << taker.error();
  EXPECT_NE((*taker)->id(), (*stale)->id());
  stale->reset();  // the old holder's release must not free the new holder's slot
  EXPECT_EQ(begin_capture_guard().error(), "CAPTURE_IN_PROGRESS");
}

class StoreTest : public ::testing::Test {
 protected:
  // The runtime must stay declared before the store: the store is built from its executor, and
  // members are destroyed in reverse order, so the executor outlives the store.
  runtime::Runtime rt{{.workers = 1, .blocking_threads = 1}};
  AutopilotStore store{rt.worker_executor()};

  // Writes the record straight into the locked state, replacing what is there, so a test can pick
  // the capture time.
  void hold(std::string id, Clock::time_point at) {
    CaptureRecord record;
    record.id = std::move(id);
    record.captured_at = at;
    store.state.with_locked_ignoring_poison(
        [&record](AutopilotState& state) { state.active_capture = std::move(record); });
  }
  // The id of the active capture; nothing when none is held.
  std::optional<std::string> active_id() {
    // The id is returned as a copy, so nothing refers to the state once the lock is released. The
    // return type is spelled out because the two returns have different types.
    return store.state.with_locked_ignoring_poison([](const AutopilotState& state) -> std::optional<std::string> {
      if (!state.active_capture) return std::nullopt;
      return state.active_capture->id;
    });
  }
};

// The current time is an argument, so ages are tested without waiting: 599 s is accepted, 600 s is
// too old. A wrong id leaves the capture in place, which is why the next take succeeds, while a
// successful take removes it.
TEST_F(StoreTest, TakingTheActiveCaptureChecksItsIdAndAge) {
  const auto now = Clock::now();
  hold("capture-1", now);
  EXPECT_EQ(take_active_capture(store, "capture-2", now).error(), kCaptureMismatch);
  auto taken = take_active_capture(store, "capture-1", now + 599s);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->id, "capture-1");
  EXPECT_EQ(take_active_capture(store, "capture-1", now).error(), kCaptureUnavailable);

  hold("capture-3", now);
  EXPECT_EQ(take_active_capture(store, "capture-3", now + 600s).error(), kCaptureUnavailable);
  EXPECT_EQ(active_id(), std::nullopt) << "a capture found too old is removed";
}

// Expiry names the capture it was meant for, so a late expiry of a replaced capture does nothing
// to its successor.
TEST_F(StoreTest, AnOldCapturesExpiryLeavesANewerOne) {
  hold("capture-new", Clock::now());
  expire_active_capture(store, "capture-old");
  EXPECT_EQ(active_id(), "capture-new");
  expire_active_capture(store, "capture-new");
  EXPECT_EQ(active_id(), std::nullopt);
}

TEST_F(StoreTest, CancellingAndTakingOverTheAnalysisSlot) {
  EXPECT_FALSE(cancel_capture_analysis(store));
  AnalysisSlotGuard first = register_capture_analysis(store);
  AnalysisSlotGuard second = register_capture_analysis(store);
  EXPECT_TRUE(first.receiver.has_changed()) << "a newer run cancels the older one";
  EXPECT_FALSE(second.receiver.has_changed());
  release_capture_analysis_slot(store, first);  // leaves the newer registration in place
  // True shows that releasing `first` left the second registration in the slot. This cancel also
  // empties the slot, so the one below finds nothing and answers false.
  EXPECT_TRUE(cancel_capture_analysis(store));
  EXPECT_TRUE(second.receiver.has_changed());
  EXPECT_FALSE(cancel_capture_analysis(store));
}

TEST(CaptureIds, NameTheProcessAndTheTime) {
  const std::string id = new_capture_id();
  const std::string prefix = "capture-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(id.starts_with(prefix)) << id;
  // `stoull` throws when no digits follow the prefix, which the test framework reports as a
  // failure.
  EXPECT_GT(std::stoull(id.substr(prefix.size())), 1'700'000'000'000'000'000ull);
}

}  // namespace
}  // namespace tolvek::autopilot
