// A program appending turns is killed with SIGKILL at random moments, over and over. After each kill
// every acknowledged turn is in its transcript, in order, no torn line is read, and the next session
// opens its own transcript beside the others.
#include <chrono>
#include <random>
#include <thread>

#include "support/process.hpp"
#include "transcript_fixture.hpp"

namespace tolvek::voice::test {
namespace {

TEST_F(TranscriptTest, KilledWritersLoseNoAcknowledgedTurn) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 4000);
  std::uniform_int_distribution<long> acks(0, 3);
  int kills = 0;
  for (int round = 0; round < 220; ++round) {
    SCOPED_TRACE(round);
    const base::Uuid session = *base::new_uuid_v4();
    tolvek::test::AckingChild child(
        {TOLVEK_TRANSCRIPT_APPEND_LOOP, data_.string(), base::to_string(kOwner), base::to_string(session)});
    ASSERT_TRUE(child.started());
    const long want = acks(random);
    if (want > 0) {
      ASSERT_GE(child.read_acks(want), want) << "the loop stopped early";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(child.kill_and_reap()) << "the loop ended on its own";
    ++kills;
    const long acked = child.last_ack();

    const stdfs::path path = transcript_file_path(data_, kOwner, session);
    if (!stdfs::exists(path)) {
      // Killed before the file was made: nothing can have been acknowledged.
      EXPECT_EQ(acked, 0);
      continue;
    }
    if (stdfs::file_size(path) == 0 || read_all(path).find('\n') == std::string::npos) {
      // Killed inside the header: no turn was acknowledged.
      EXPECT_EQ(acked, 0);
      continue;
    }
    auto turns = read_transcript_turns({path, session, kOwner, "project", UINT64_MAX, RecentTurns{UINT64_MAX}});
    ASSERT_TRUE(turns) << turns.error();
    ASSERT_GE(static_cast<long>(turns->size()), acked);
    // At most the turn being written when the kill came is there beyond the acknowledged ones.
    EXPECT_LE(static_cast<long>(turns->size()), acked + 1);
    for (std::size_t i = 0; i < turns->size(); ++i) {
      EXPECT_EQ((*turns)[i].seq, i + 1);
      EXPECT_TRUE((*turns)[i].text.starts_with("turn " + std::to_string(i + 1) + " "));
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(kills, 200);
}

}  // namespace
}  // namespace tolvek::voice::test
