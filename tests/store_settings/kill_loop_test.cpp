// A process that saves settings.json in a loop is killed with SIGKILL at random moments; every time,
// settings.json must hold one whole record, and never an older one than the last acknowledged save.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "store/settings/settings_file.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::store {
namespace {

namespace stdfs = std::filesystem;

TEST(SettingsKillLoop, SettingsFileIsNeverTorn) {
  const tolvek::test::TempDir dir("kill-loop");
  const stdfs::path target = dir / "settings.json";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  long newest_seen = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    test::AckingChild child({TOLVEK_SAVE_LOOP_PROGRAM, target.string()});
    ASSERT_TRUE(child.started());
    // Wait until it has really started saving, then let it run for a random while.
    ASSERT_GE(child.read_acks(1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    EXPECT_TRUE(child.kill_and_reap()) << "the loop ended on its own";
    const long acked = child.last_ack();

    auto state = read_settings_file(target);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(*state);
    ASSERT_TRUE((*state)->focus_mode.position_x);
    const long stored = static_cast<long>(*(*state)->focus_mode.position_x);
    EXPECT_EQ((*state)->focus_mode.position_y, -static_cast<double>(stored));
    // The last acknowledged save, or the one in flight when the kill came.
    EXPECT_TRUE(stored == acked || stored == acked + 1) << stored << " vs " << acked;
    newest_seen = std::max(newest_seen, stored);
  }
  EXPECT_GT(newest_seen, 1);
}

}  // namespace
}  // namespace tolvek::store
