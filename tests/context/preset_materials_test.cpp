// Staging preset documents, swapping them into place, rolling back, and the repair every load runs.
#include <gtest/gtest.h>

#include <chrono>

#include "context_fixture.hpp"
#include "json/value_reader.hpp"

namespace tolvek::context::test {
namespace {

// The tests build the materials directory by hand and pass the preset list as an argument, so any
// mismatch between saved list and disk can be set up without running a command.
class PresetMaterials : public ContextTest {
 protected:
  stdfs::path materials() const { return paths().materials_dir; }
  stdfs::path live(const std::string& id = "preset-1") const { return materials() / id; }

  // Describes a preset as the saved list would have it. The documents are just listed here;
  // whether their files exist is up to each test.
  records::StoredContextPreset preset(std::vector<records::ProjectMaterial> docs, std::string id = "preset-1") const {
    records::StoredContextPreset p;
    p.id = std::move(id);
    p.name = "P";
    p.created_at = p.updated_at = "1";
    p.context.materials = std::move(docs);
    return p;
  }
  // hidden takes raw JSON entries that are not among the presets but whose directories still have
  // to be respected.
  void repair(const std::vector<records::StoredContextPreset>& presets, const std::vector<boost::json::value>& hidden = {}) {
    repair_preset_materials(root().files(), materials(), presets, hidden);
  }
  // Sets the time back explicitly, so the order of copies does not depend on how fast the test
  // runs. Call it after the files are written, because adding a file to a directory renews the
  // directory's time.
  void age(const stdfs::path& path, int hours) {
    stdfs::last_write_time(path, stdfs::file_time_type::clock::now() - std::chrono::hours(hours));
  }
};

TEST_F(PresetMaterials, StagingCopiesUnderNewNamesAndChecksStoredNames) {
  const stdfs::path source = data() / "project-materials" / "abc";
  write_file(source / "material-1-1.txt", "one");
  write_file(source / "material-1-2.PDF", "%PDF-two");
  records::ProjectContext context;
  context.custom_instructions = "hi";
  context.preset_id = "preset-x";
  context.preset_modified = true;
  context.materials = {material("m1", "material-1-1.txt", 3, "a.txt"), material("m2", "material-1-2.PDF", 8, "b.pdf")};
  const stdfs::path staging = materials() / ".preset-1-staged-swap-1";
  auto staged = stage_preset_materials(root(), context, source, staging);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->custom_instructions, "hi");
  // The source context was linked and modified. A staged context is the preset's own content, so
  // both marks are cleared while the instructions are kept.
  EXPECT_FALSE(staged->preset_id);
  EXPECT_FALSE(staged->preset_modified);
  ASSERT_EQ(staged->materials.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& m = staged->materials[i];
    EXPECT_TRUE(m.id.starts_with("material-"));
    EXPECT_NE(m.id, context.materials[i].id);
    EXPECT_EQ(m.file_name, context.materials[i].file_name);
    // The stored name is the new identifier plus the extension of the old stored name, with its
    // case kept: ".PDF" stays ".PDF" although the display name is b.pdf.
    EXPECT_EQ(*m.local_file_name(), m.id + (i == 0 ? ".txt" : ".PDF"));
    EXPECT_EQ(read_file(staging / std::string(*m.local_file_name())), i == 0 ? "one" : "%PDF-two");
  }

  struct Case {
    std::string local_name;
    std::string_view error;
  };
  // The first three names have no extension, an empty one and one with an underscore. ".hidden"
  // also lacks the "material-" prefix but gets the extension error, so the extension is judged
  // first. "notes.txt" passes that check and fails on the prefix.
  const Case cases[] = {
      {"material-1", errors::kInvalidMaterialExtension},
      {"material-1.", errors::kInvalidMaterialExtension},
      {"material-1.t_t", errors::kInvalidMaterialExtension},
      {".hidden", errors::kInvalidMaterialExtension},
      {"notes.txt", errors::kInvalidMaterialName},
  };
  for (const auto& c : cases) {
    records::ProjectContext bad;
    bad.materials = {material("m", c.local_name)};
    EXPECT_EQ(stage_preset_materials(root(), bad, source, materials() / ".x-staged-swap-2").error(), c.error) << c.local_name;
  }
  // A name with a directory part never reads as a stored name at all.
  records::ProjectMaterial with_dir;
  EXPECT_FALSE(with_dir.set_local_file_name("../material-1-1.txt"));

  records::ProjectContext too_many;
  // Six entries point to the same existing file, so the number of documents is the reason for the
  // refusal, not a missing file.
  for (int i = 0; i < 6; ++i) too_many.materials.push_back(material("m", "material-1-1.txt"));
  EXPECT_EQ(stage_preset_materials(root(), too_many, source, staging).error(), errors::kTooManyContextDocuments);
}

TEST_F(PresetMaterials, SwapIntoPlaceAndRollBack) {
  write_file(live() / "material-old.txt", "old");
  const stdfs::path staged = materials() / ".preset-1-staged-swap-1";
  write_file(staged / "material-new.txt", "new");
  // Moves the live directory aside, then the staged one into its place. The result has two layers:
  // the outer one tells failure, the inner one is the path of the backup and is empty when there
  // was no live directory.
  auto backup = restore_preset_materials(root().files(), staged, live());
  ASSERT_TRUE(backup) << backup.error();
  ASSERT_TRUE(*backup);
  EXPECT_EQ(names_in(live()), std::vector<std::string>{"material-new.txt"});
  EXPECT_EQ(names_in(**backup), std::vector<std::string>{"material-old.txt"});
  // The backup's name has to be readable as a swap name, because that is how a later repair
  // recognizes it after an interruption.
  EXPECT_EQ(material_state_from_str((*backup)->filename().string())->state, SwapState::backup);

  // The rollback drops the new set and renames the backup to the live name. The snapshot covers
  // the whole materials directory, so no staged or backup directory may be left over.
  rename_under_storage_lock(root().files(), live(), *backup);
  EXPECT_EQ(snapshot(materials()), (std::vector<std::string>{"preset-1/", "preset-1/material-old.txt=old"}));

  // No previous directory: nothing to give back, and a rollback just removes the new one.
  write_file(staged / "material-n.txt", "n");
  auto none = restore_preset_materials(root().files(), staged, live("preset-2"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  rename_under_storage_lock(root().files(), live("preset-2"), std::nullopt);
  EXPECT_FALSE(stdfs::exists(live("preset-2")));
}

TEST_F(PresetMaterials, RepairFollowsTheSavedFile) {
  Diagnostics diagnostics;
  const auto old_doc = material("o", "material-old.txt");
  const auto new_doc = material("n", "material-new.txt");
  struct Case {
    std::string name;
    // The files get the same content "x", so the repair has to tell document sets apart by their
    // names.
    std::vector<std::string> before;  // relative paths of files to create ("dir/" for an empty directory)
    std::vector<records::ProjectMaterial> listed;
    bool preset_known;
    std::vector<std::string> after;
  };
  const std::string backup = ".preset-1-backup-swap-1-1-1";
  const std::string staged = ".preset-1-staged-swap-1-1-2";
  const std::string deleted = ".preset-1-deleted-swap-1-1-3";
  // Each row is a point at which a swap or a deletion may have stopped, and the listed documents
  // decide the outcome. In "swapped, not saved" the list names the old document, which is in the
  // backup, so the backup returns; with the new one listed the live directory stays and the backup
  // goes. An unknown preset loses its swap directories. In the last row the empty backup matches
  // the empty list and the unsaved document disappears.
  const Case cases[] = {
      {"staged before the swap", {"preset-1/material-old.txt", staged + "/material-new.txt"}, {old_doc}, true,
       {"preset-1/", "preset-1/material-old.txt=x"}},
      {"swapped, not saved", {"preset-1/material-new.txt", backup + "/material-old.txt"}, {old_doc}, true,
       {"preset-1/", "preset-1/material-old.txt=x"}},
      {"saved, backup not removed", {"preset-1/material-new.txt", backup + "/material-old.txt"}, {new_doc}, true,
       {"preset-1/", "preset-1/material-new.txt=x"}},
      {"between the two renames", {backup + "/material-old.txt", staged + "/material-new.txt"}, {old_doc}, true,
       {"preset-1/", "preset-1/material-old.txt=x"}},
      {"new preset staged, not saved", {staged + "/material-new.txt"}, {}, false, {}},
      {"deletion moved aside, not saved", {deleted + "/material-old.txt"}, {old_doc}, true,
       {"preset-1/", "preset-1/material-old.txt=x"}},
      {"deletion saved", {deleted + "/material-old.txt"}, {}, false, {}},
      {"old set was empty, new set not saved", {"preset-1/material-new.txt", backup + "/"}, {}, true, {"preset-1/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(materials());
    for (const auto& f : c.before) {
      // A trailing slash makes an empty directory, which the last row needs: an empty backup is a
      // complete copy of an empty list, not a missing one.
      if (f.ends_with('/')) stdfs::create_directories(materials() / f);
      else write_file(materials() / f, "x");
    }
    std::vector<records::StoredContextPreset> presets;
    if (c.preset_known) presets.push_back(preset(c.listed));
    repair(presets);
    EXPECT_EQ(snapshot(materials()), c.after);
  }
}

TEST_F(PresetMaterials, RepairPrefersTheNewestCompleteCopyAndKeepsEverythingWhenNoneIsComplete) {
  Diagnostics diagnostics;
  const auto doc = material("o", "material-old.txt");
  const stdfs::path backup = materials() / ".preset-1-backup-swap-1-1-1";
  const stdfs::path deleted = materials() / ".preset-1-deleted-swap-1-1-2";
  write_file(backup / "material-old.txt", "from backup");
  write_file(deleted / "material-old.txt", "from deleted");
  // Both copies hold the listed document, so age decides: the backup is one hour old, the deleted
  // copy two. The snapshot then shows that the loser is removed.
  age(backup, 1);
  age(deleted, 2);
  repair({preset({doc})});
  EXPECT_EQ(snapshot(materials()), (std::vector<std::string>{"preset-1/", "preset-1/material-old.txt=from backup"}));

  stdfs::remove_all(materials());
  // The sole copy holds material-other.txt while the list asks for material-old.txt. Nothing may
  // be moved or removed then, since this directory could be all that is left of the preset's
  // documents.
  write_file(materials() / ".preset-1-backup-swap-1-1-1" / "material-other.txt", "x");
  const auto before = snapshot(materials());
  repair({preset({doc})});
  EXPECT_EQ(snapshot(materials()), before);
  EXPECT_TRUE(diagnostics.any_starting_with("A context preset is missing documents; keeping its previous copies"));
}

TEST_F(PresetMaterials, RepairLeavesHiddenPresetsAndForeignNamesAlone) {
  write_file(materials() / ".preset-7-staged-swap-1-1-1" / "material-a.txt", "x");
  write_file(materials() / "unlisted" / "material-b.txt", "y");
  // The name is a number, so the entry cannot be a regular preset, but its identifier is readable.
  // That is enough to keep the staged directory, which the repair would remove for an unknown
  // preset.
  const boost::json::value hidden = *tolvek::json::parse(R"({"id":"preset-7","name":3})");
  repair({}, std::vector<boost::json::value>{hidden});
  EXPECT_TRUE(stdfs::exists(materials() / ".preset-7-staged-swap-1-1-1" / "material-a.txt"));
  EXPECT_TRUE(stdfs::exists(materials() / "unlisted" / "material-b.txt"));
  // A swap entry is removed, not followed, when it is a link.
  stdfs::create_directory_symlink(outside(), materials() / ".preset-8-deleted-swap-1-1-2");
  // No hidden entries are passed this time, so nothing speaks for preset-8 and its swap entry is
  // cleared.
  repair({});
  EXPECT_FALSE(stdfs::exists(materials() / ".preset-8-deleted-swap-1-1-2"));
}

}  // namespace
}  // namespace tolvek::context::test
