// A process that adds and removes project and preset documents and makes and deletes presets is
// killed with SIGKILL at random moments. After every kill the start-up sweep must leave exactly the
// documents the saved contexts list, each in place, and no folder of a preset that does not exist.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/atomic_file.hpp"
#include "context_fixture.hpp"
#include "support/process.hpp"

namespace tolvek::context::test {
namespace {

std::vector<std::string> stored_names(const std::vector<records::ProjectMaterial>& materials) {
  std::vector<std::string> out;
  for (const auto& m : materials) {
    if (auto name = m.local_file_name()) out.emplace_back(*name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DocumentChurnKill : public ContextTest {
 protected:
  void SetUp() override {
    records::ContextPresetsState state;
    records::StoredContextPreset preset;
    preset.id = "preset-1";
    preset.name = "Churned";
    preset.created_at = preset.updated_at = "1";
    state.presets = {preset};
    ASSERT_TRUE(save_context_presets(root().files(), paths().presets_file, state));
  }

  // What the next start does: the cut-short writes' temporary files go, then the unlisted documents.
  void check_after_sweep() {
    ASSERT_TRUE(base::remove_temporary_files(root().files(), data(), true));
    (void)sweep_unlisted_documents(root());
    auto own = load_project_context(root(), "p");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(names_in(data() / "project-materials" / "p"), stored_names(own->materials))
        << "project documents that the context does not list, or listed ones missing";
    auto state = load_context_presets(root().files(), paths());
    ASSERT_TRUE(state) << state.error();
    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& preset : state->presets) listed[preset.id] = stored_names(preset.context.materials);
    for (const auto& [id, names] : listed) {
      if (!names.empty()) {
        EXPECT_EQ(names_in(paths().materials_dir / id), names) << id;
      }
    }
    for (const auto& folder : names_in(paths().materials_dir)) {
      EXPECT_TRUE(listed.contains(folder)) << "a folder of no preset: " << folder;
      if (listed.contains(folder)) {
        EXPECT_EQ(names_in(paths().materials_dir / folder), listed[folder]) << folder;
      }
    }
  }
};

TEST_F(DocumentChurnKill, NoKillLeavesADocumentThatNoContextLists) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    tolvek::test::AckingChild child({TOLVEK_CHURN_LOOP_PROGRAM, data().string()});
    ASSERT_TRUE(child.started());
    ASSERT_GE(child.read_acks(1), 1) << "the loop did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(child.kill_and_reap()) << "the loop ended on its own";
    check_after_sweep();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tolvek::context::test
