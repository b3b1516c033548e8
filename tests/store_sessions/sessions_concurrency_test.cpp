// Several windows sending batches at once to one store: each appends captures to one shared session
// from its own, possibly stale, copy, renames a session of its own and selects sessions. No capture
// may be lost, and every window sees the shared session's revision only grow.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.hpp"
#include "records/sessions_mutation.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using namespace records;

class SessionsConcurrencyTest : public SessionsDirTest {};

TEST_F(SessionsConcurrencyTest, ConcurrentWritersLoseNoCapture) {
  // 8 windows with 20 batches each make 160 captures, the number all totals at the end are checked
  // against.
  constexpr int kWriters = 8;
  constexpr int kBatches = 20;
  SessionsStore store(services());
  // The shared session must stay first: each window takes its starting copy from sessions[0].
  std::vector<StoredSession> initial = {session("shared")};
  for (int w = 0; w < kWriters; ++w) initial.push_back(session("own" + std::to_string(w)));
  auto first = initialize_sessions_store(store, state_of(initial));
  ASSERT_TRUE(first) << first.error();

  // The windows only count their failures; the check follows once all have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string writer = "w" + std::to_string(w);
      StoredSession copy = first->sessions[0];
      copy.revision = 0;  // the copy has seen no change yet
      std::uint64_t seen = 0;
      for (int b = 0; b < kBatches; ++b) {
        const std::string stamp = writer + "-" + std::to_string(b);
        // A capture starts where the text ended before it, in UTF-16 units, so this must come
        // before the append. From an empty text, "w0-0" and two newlines take 6 units, and a
        // capture appended next would start at 6.
        copy.capture_session_starts.push_back(base::count_utf16_units(copy.text));
        copy.text += stamp + "\n\n";
        copy.capture_session_timestamps.push_back(stamp);
        copy.capture_session_kinds.push_back("capture");
        // One batch mixes a change all windows compete for, one to a session no other window
        // renames, and a selection that wanders over all of them.
        std::vector<SessionsMutation> batch = {
            {UpdateSession{copy}},
            {RenameSession{"own" + std::to_string(w), stamp, "x"}},
            {SelectSession{"own" + std::to_string((w + b) % kWriters)}},
        };
        auto result = apply_batch(store, writer, std::move(batch), std::nullopt);
        if (!result) {
          ++failures;
          continue;
        }
        auto it = std::find_if(result->sessions.begin(), result->sessions.end(),
                               [](const auto& s) { return s.id == "shared"; });
        // Each batch adds a capture, so the revision must be strictly higher than the last one
        // seen; a missing revision counts as 0 and fails.
        if (it == result->sessions.end() || it->revision.value_or(0) <= seen) ++failures;
        seen = it->revision.value_or(0);
        copy = *it;  // the next copy starts from what this window last saw
        // Runs at batches 0, 5, 10 and 15, to mix in selections that go past the batch path.
        if (b % 5 == 0 && !sessions_select_active(store, "shared")) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Dropping the cache makes the load read what is on disk, not what the store left in memory.
  forget_sessions_cache();
  auto loaded = sessions_store_load_with_selection(services());
  ASSERT_TRUE(loaded && *loaded);
  const auto& sessions = (*loaded)->sessions;
  auto shared = std::find_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.id == "shared"; });
  ASSERT_NE(shared, sessions.end());
  // Each batch raises the revision by exactly one, so 160 batches give 160, and the renames and
  // selections add nothing to it.
  EXPECT_EQ(shared->revision, static_cast<std::uint64_t>(kWriters * kBatches));
  // The set finds a lost capture and the length of the list a doubled one; both must be 160.
  std::set<std::string> stamps(shared->capture_session_timestamps.begin(), shared->capture_session_timestamps.end());
  EXPECT_EQ(stamps.size(), static_cast<std::size_t>(kWriters * kBatches));
  EXPECT_EQ(shared->capture_session_timestamps.size(), static_cast<std::size_t>(kWriters * kBatches));
  for (const auto& stamp : stamps) EXPECT_NE(shared->text.find(stamp + "\n\n"), std::string::npos) << stamp;
  for (int w = 0; w < kWriters; ++w) {
    auto own = std::find_if(sessions.begin(), sessions.end(),
                            [&](const auto& s) { return s.id == "own" + std::to_string(w); });
    ASSERT_NE(own, sessions.end());
    // Only its own window renames this session, so the title is the stamp of the last batch, such
    // as "w0-19".
    EXPECT_EQ(own->title, "w" + std::to_string(w) + "-" + std::to_string(kBatches - 1));
  }
}

}  // namespace
}  // namespace tolvek::store::test
