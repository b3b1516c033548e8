// Preset operations when the disk fails them part way: every failed rename leaves the presets file
// and the preset documents as they were (a created preset leaves at most a staging entry, which the
// next load clears), and the installed job preparation is handed the stored brief, never the caller's.
#include <gtest/gtest.h>

#include "base/fs_faulty.hpp"
#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

class PresetOperations : public ContextTest {
 protected:
  std::string create(const std::string& name) {
    auto list = create_empty_preset(root(), paths(), name);
    EXPECT_TRUE(list) << list.error();
    for (const auto& p : *list)
      if (p.name == name) return p.id;
    return {};
  }
  static ValidatedDocument text(std::string bytes) {
    const auto size = bytes.size();
    return ValidatedDocument{std::move(bytes), "text/plain", "txt", size};
  }
  // Runs `op` with its nth rename failing, for n = 1, 2, … until it succeeds; after each failure the
  // data directory must be as it was.
  template <typename Op>
  void each_rename_failure_leaves_everything(Op op) {
    base::FaultyFileSystem faulty;
    ContextRoot r{&faulty, data()};
    const auto before = snapshot(data());
    for (std::size_t nth = 1; nth <= 12; ++nth) {
      SCOPED_TRACE(nth);
      faulty.clear();
      faulty.fail_nth(base::FsOp::rename, nth);
      if (op(r)) return;
      EXPECT_EQ(snapshot(data()), before);
    }
    ADD_FAILURE() << "the operation never succeeded";
  }
};

TEST_F(PresetOperations, FailedSavesRollEveryChangeBack) {
  const std::string id = create("Docs");
  ASSERT_TRUE(add_preset_material(root(), paths(), id, "first.txt", text("one")));
  each_rename_failure_leaves_everything([&](const ContextRoot& r) {
    return static_cast<bool>(add_preset_material(r, paths(), id, "second.txt", text("two")));
  });
  auto state = load_context_presets(root().files(), paths());
  ASSERT_TRUE(state);
  std::string first_id;
  for (const auto& p : state->presets)
    if (p.id == id) first_id = p.context.materials.at(0).id;
  each_rename_failure_leaves_everything(
      [&](const ContextRoot& r) { return static_cast<bool>(remove_preset_material(r, paths(), id, first_id)); });
  each_rename_failure_leaves_everything(
      [&](const ContextRoot& r) { return static_cast<bool>(rename_context_preset(r, paths(), id, "Renamed")); });
  each_rename_failure_leaves_everything(
      [&](const ContextRoot& r) { return static_cast<bool>(delete_context_preset(r, paths(), id)); });
  EXPECT_FALSE(stdfs::exists(paths().materials_dir / id));
}

TEST_F(PresetOperations, AFailedCreationLeavesNoPresetDirectoryBehind) {
  create("Existing");
  const std::string presets_before = read_file(paths().presets_file);
  const auto dirs_before = names_in(paths().materials_dir);
  base::FaultyFileSystem faulty;
  ContextRoot r{&faulty, data()};
  for (std::size_t nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    faulty.clear();
    faulty.fail_nth(base::FsOp::rename, nth);
    if (create_empty_preset(r, paths(), "New " + std::to_string(nth))) return;
    EXPECT_EQ(read_file(paths().presets_file), presets_before);
    for (const auto& name : names_in(paths().materials_dir)) {
      // Only a staging entry of a change in progress may stay, for the next load to clear.
      if (std::find(dirs_before.begin(), dirs_before.end(), name) == dirs_before.end()) {
        EXPECT_TRUE(name.starts_with(".")) << name;
      }
    }
  }
  ADD_FAILURE() << "the creation never succeeded";
}

TEST_F(PresetOperations, TheInstalledJobPreparationGetsTheStoredBriefAndItsFailureSavesNothing) {
  const std::string id = create("Job");
  std::vector<std::optional<records::PreparedJob>> offered;
  install_job_preparer([&](records::JobContext& stored, records::JobContext incoming) -> Status {
    offered.push_back(incoming.prepared);
    if (incoming.description == "refuse") return fail("JOB_TOO_LARGE");
    incoming.prepared = records::PreparedJob{std::string(64, 'b'), 2, "brief of " + incoming.description};
    stored = std::move(incoming);
    return {};
  });
  records::JobContext job;
  job.link = "https://jobs.example/1";
  job.description = "First";
  job.prepared = records::PreparedJob{"forged", 2, "forged"};
  auto first = set_preset_job(root(), paths(), id, job);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->job.prepared->brief, "brief of First");
  job.description = "Second";
  ASSERT_TRUE(set_preset_job(root(), paths(), id, job));
  const std::string before = read_file(paths().presets_file);
  job.description = "refuse";
  EXPECT_EQ(set_preset_job(root(), paths(), id, job).error(), "JOB_TOO_LARGE");
  EXPECT_EQ(read_file(paths().presets_file), before);
  install_job_preparer({});

  ASSERT_EQ(offered.size(), 3u);
  EXPECT_FALSE(offered[0].has_value()) << "the caller's brief was offered";
  ASSERT_TRUE(offered[1].has_value());
  EXPECT_EQ(offered[1]->brief, "brief of First");
  // Without an installed preparation the job is trimmed and keeps no brief.
  job.description = "  Third  ";
  auto third = set_preset_job(root(), paths(), id, job);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->job.description, "Third");
  EXPECT_FALSE(third->job.prepared.has_value());
}

}  // namespace
}  // namespace tolvek::context::test
