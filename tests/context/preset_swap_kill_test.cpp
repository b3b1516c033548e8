// A process that replaces a preset's documents in a loop is killed with SIGKILL at random moments.
// After every kill, the next load must show the preset with either the set it had or the set it was
// getting (never a mix), every listed document in place, and no other file or directory left in the
// preset documents directory.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "context_fixture.hpp"
#include "support/process.hpp"

namespace tolvek::context::test {
namespace {

// The documents of the two source projects, by file name.
const std::map<std::string, std::string> kSourceA = {{"a1.txt", "alpha one"}, {"a2.txt", "alpha two"}};
const std::map<std::string, std::string> kSourceB = {
    {"b1.txt", "beta one"}, {"b2.txt", "beta two"}, {"b3.txt", std::string(200'000, 'b')}};

class PresetSwapKill : public ContextTest {
 protected:
  void SetUp() override {
    for (const auto& [project, docs] : {std::pair{"a", &kSourceA}, std::pair{"b", &kSourceB}}) {
      records::ProjectContext own;
      for (const auto& [name, content] : *docs) {
        auto added = add_project_material(root(), own, data() / "project-materials" / project, name,
                                          ValidatedDocument{content, "text/plain", "txt", content.size()});
        ASSERT_TRUE(added) << added.error();
      }
      ASSERT_TRUE(save_project_context(root(), project, own));
    }
    records::ContextPresetsState state;
    records::StoredContextPreset preset;
    preset.id = "preset-1";
    preset.name = "Swapped";
    preset.created_at = preset.updated_at = "1";
    preset.context.custom_instructions = "round 0";
    state.presets = {preset};
    ASSERT_TRUE(save_context_presets(root().files(), paths().presets_file, state));
  }

  // Loads (which repairs) and checks the preset's documents; gives the round the preset holds.
  long check_after_kill() {
    auto state = load_context_presets(root().files(), paths());
    EXPECT_TRUE(state) << state.error();
    if (!state) return -1;
    const records::StoredContextPreset* preset = nullptr;
    for (const auto& p : state->presets)
      if (p.id == "preset-1") preset = &p;
    EXPECT_NE(preset, nullptr);
    if (preset == nullptr) return -1;
    const long round = std::stol(preset->context.custom_instructions.substr(6));
    const auto& expected = round == 0 ? std::map<std::string, std::string>{} : (round % 2 == 1 ? kSourceA : kSourceB);
    const stdfs::path live = paths().materials_dir / "preset-1";
    std::vector<std::string> listed;
    EXPECT_EQ(preset->context.materials.size(), expected.size());
    for (const auto& m : preset->context.materials) {
      auto name = m.local_file_name();
      EXPECT_TRUE(name);
      if (!name) continue;
      listed.emplace_back(*name);
      EXPECT_TRUE(expected.contains(m.file_name)) << m.file_name;
      if (expected.contains(m.file_name)) {
        EXPECT_EQ(read_file(live / std::string(*name)), expected.at(m.file_name));
      }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(names_in(live), listed) << "documents no preset lists, or listed ones missing";
    const auto top = names_in(paths().materials_dir);
    EXPECT_TRUE(top.empty() || top == std::vector<std::string>{"preset-1"}) << "left over: " << ::testing::PrintToString(top);
    return round;
  }
};

TEST_F(PresetSwapKill, EveryKillLeavesTheOldOrTheNewSet) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 15000);
  long held = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    tolvek::test::AckingChild child({TOLVEK_SWAP_LOOP_PROGRAM, data().string()});
    ASSERT_TRUE(child.started());
    ASSERT_GE(child.read_acks(1), 1) << "the loop did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(child.kill_and_reap()) << "the loop ended on its own";
    const long acked = child.last_ack();

    const long now = check_after_kill();
    // Each run restarts its count at 1: the preset holds the last acknowledged round or the one after.
    EXPECT_TRUE(now == acked || now == acked + 1) << "acked " << acked << ", preset holds " << now;
    held = now;
    if (HasFailure()) break;
  }
  (void)held;
}

}  // namespace
}  // namespace tolvek::context::test
