// The start-up sweep of local document storage: what no saved context lists goes, what one lists
// stays, and nothing is touched where the lists are not known.
#include <gtest/gtest.h>

#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

// Builds stored documents and the lists that refer to them separately, so a test can let the two
// disagree. The helpers save through the real functions, which gives the sweep files in the form
// it meets in use.
class StorageSweepTest : public ContextTest {
 protected:
  stdfs::path project_dir(const std::string& id) const { return data() / "project-materials" / id; }
  stdfs::path preset_dir(const std::string& id) const { return paths().materials_dir / id; }
  void save_project(const std::string& id, std::vector<records::ProjectMaterial> materials) {
    records::ProjectContext context;
    context.materials = std::move(materials);
    // A failed ASSERT returns only from this helper; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(save_project_context(root(), id, context));
  }
  void save_presets(std::vector<std::pair<std::string, std::vector<records::ProjectMaterial>>> presets) {
    records::ContextPresetsState state;
    for (auto& [id, materials] : presets) {
      records::StoredContextPreset preset;
      preset.id = id;
      preset.name = id;
      preset.created_at = preset.updated_at = "1";
      preset.context.materials = std::move(materials);
      state.presets.push_back(std::move(preset));
    }
    ASSERT_TRUE(save_context_presets(root().files(), paths().presets_file, state));
  }
};

TEST_F(StorageSweepTest, ProjectDocumentsThatNoContextListsGoAndListedOnesStay) {
  save_project("p", {material("material-1", "material-1.txt")});
  write_file(project_dir("p") / "material-1.txt", "listed");
  write_file(project_dir("p") / "material-2.pdf", "left by a kill");
  // The name does not have the form of a stored document, so the sweep leaves it although no
  // context lists it.
  write_file(project_dir("p") / "readme.txt", "not a stored document");
  // No context file at all: its documents are listed by nothing, and the emptied folder goes too.
  write_file(project_dir("gone") / "material-3.txt", "orphan");
  // A folder that keeps a file of another form stays.
  write_file(project_dir("kept") / "material-4.txt", "orphan");
  write_file(project_dir("kept") / "user file", "kept");

  const StorageSweep sweep = sweep_unlisted_documents(root());
  // The three are material-2.pdf, material-3.txt and material-4.txt. Only the folder "gone" ends
  // up empty, so one folder is removed; "p" and "kept" still hold files.
  EXPECT_EQ(sweep.documents, 3u);
  EXPECT_EQ(sweep.folders, 1u);
  EXPECT_EQ(names_in(project_dir("p")), (std::vector<std::string>{"material-1.txt", "readme.txt"}));
  EXPECT_FALSE(stdfs::exists(project_dir("gone")));
  EXPECT_EQ(names_in(project_dir("kept")), (std::vector<std::string>{"user file"}));
}

TEST_F(StorageSweepTest, ProjectsWhoseListIsNotKnownAreLeftAlone) {
  // The third text is an object, but its materials member does not read. Taking such a list as
  // empty would make every document of the project look unlisted and delete it.
  for (const std::string content : {"[]", "{not json", R"({"materials":"x","mode":"nope"})"}) {
    SCOPED_TRACE(content);
    write_file(data() / "project-context" / "q.json", content);
    write_file(project_dir("q") / "material-1.txt", "unknown");
    EXPECT_EQ(sweep_unlisted_documents(root()).documents, 0u);
    EXPECT_EQ(read_file(project_dir("q") / "material-1.txt"), "unknown");
    // The sweep also leaves the context file in place, whereas a load would move the first two of
    // these aside.
    EXPECT_EQ(read_file(data() / "project-context" / "q.json"), content);
  }
  // A folder reached through a link is never swept.
  stdfs::create_directories(outside() / "linked");
  write_file(outside() / "linked" / "material-9.txt", "outside");
  // No context file exists for "l", so an ordinary folder there would lose its document. The link
  // must stop the sweep before it deletes files outside the data directory.
  stdfs::create_directory_symlink(outside() / "linked", project_dir("l"));
  (void)sweep_unlisted_documents(root());
  EXPECT_TRUE(stdfs::exists(outside() / "linked" / "material-9.txt"));
  // Removing the link's own path deletes the link and not its target, which the next line clears.
  stdfs::remove(project_dir("l"));
  stdfs::remove_all(outside() / "linked");
}

TEST_F(StorageSweepTest, PresetFoldersKeepWhatTheirPresetListsAndFoldersOfNoPresetGo) {
  save_presets({{"preset-1", {material("material-1", "material-1.txt")}}});
  write_file(preset_dir("preset-1") / "material-1.txt", "listed");
  write_file(preset_dir("preset-1") / "material-2.txt", "left by a kill");
  stdfs::create_directories(preset_dir("preset-gone"));
  write_file(preset_dir("preset-gone2") / "material-3.txt", "orphan");

  const StorageSweep sweep = sweep_unlisted_documents(root());
  // Material-2.txt and material-3.txt are the two documents. Preset-gone was empty from the start,
  // so it adds to the folder count only.
  EXPECT_EQ(sweep.documents, 2u);
  EXPECT_EQ(sweep.folders, 2u);
  EXPECT_EQ(names_in(paths().materials_dir), (std::vector<std::string>{"preset-1"}));
  EXPECT_EQ(names_in(preset_dir("preset-1")), (std::vector<std::string>{"material-1.txt"}));
}

TEST_F(StorageSweepTest, PresetFoldersStayWhileThePresetsFileIsMissingOrHidesPresets) {
  write_file(preset_dir("preset-1") / "material-1.txt", "kept");
  // A missing presets file means the lists are unknown, so nothing goes. This differs from
  // projects, where a missing context file means that nothing lists the documents.
  EXPECT_EQ(sweep_unlisted_documents(root()).documents, 0u);  // no presets file
  // The name is a number, so the entry does not read. Its folder must not be taken for one without
  // a preset.
  write_file(paths().presets_file, R"({"presets":[{"id":"preset-1","name":5}]})");
  EXPECT_EQ(sweep_unlisted_documents(root()).documents, 0u);  // an entry that does not read
  EXPECT_EQ(read_file(preset_dir("preset-1") / "material-1.txt"), "kept");
}

TEST_F(StorageSweepTest, UnusedProjectContextsGoExceptTheTwoNewest) {
  const auto now = stdfs::file_time_type::clock::now();
  // The ages run from 10 hours for old-1 down to 6 for newest, so the order does not depend on how
  // fast the loop runs.
  int age = 10;
  for (const std::string id : {"old-1", "old-2", "used", "newer", "newest"}) {
    save_project(id, {material("material-1", "material-1.txt")});
    write_file(project_dir(id) / "material-1.txt", id);
    // The times are set after both writes, because writing would reset them. File and folder get
    // the same age, so the result does not depend on which of them is consulted.
    for (const auto& path : {data() / "project-context" / (id + ".json"), project_dir(id)}) {
      stdfs::last_write_time(path, now - std::chrono::hours(age));
    }
    --age;
  }
  // Documents without a context file count as a context of their own.
  write_file(project_dir("docs-only") / "material-1.txt", "x");
  stdfs::last_write_time(project_dir("docs-only"), now - std::chrono::hours(100));

  // Five are unused: docs-only, old-1, old-2, newer and newest. The two newest of these stay and
  // three go. "used" is kept for being in use and takes neither of the two places.
  EXPECT_EQ(discard_unused_project_contexts(root(), {"used"}), 3u);
  EXPECT_EQ(names_in(data() / "project-context"),
            (std::vector<std::string>{"newer.json", "newest.json", "used.json"}));
  EXPECT_EQ(names_in(data() / "project-materials"), (std::vector<std::string>{"newer", "newest", "used"}));
  // Nothing more goes while only two are unused.
  EXPECT_EQ(discard_unused_project_contexts(root(), {"used"}), 0u);
  // With nothing in use, "used" joins the unused ones. At 8 hours it is older than newer (7) and
  // newest (6), so it is the one that goes.
  EXPECT_EQ(discard_unused_project_contexts(root(), {}), 1u);
  EXPECT_EQ(names_in(data() / "project-context"), (std::vector<std::string>{"newer.json", "newest.json"}));
}

}  // namespace
}  // namespace tolvek::context::test
