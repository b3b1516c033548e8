// Context limits, the status, a project's effective context, attaching a preset and saving a
// project's copy back into its preset.
#include <gtest/gtest.h>

#include "base/fs_faulty.hpp"
#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

// Each row changes a default context and names the expected error, or none. Values exactly at a
// limit sit next to values just past it, so an off-by-one change breaks a row.
TEST(ContextLimits, FirstBrokenLimitInOrder) {
  struct Case {
    std::string name;
    std::function<void(records::ProjectContext&)> change;
    std::optional<std::string_view> error;
  };
  // One character of three bytes tells byte limits from character limits. 1366 of them are 4098
  // bytes and break the 4096-byte link limit, while 10,000 of them, 30,000 bytes, still pass as a
  // description. Instructions are measured untrimmed: 5000 characters and a space are one too
  // many.
  const std::string three_byte = "\xE2\x82\xAC";
  const Case cases[] = {
      {"default passes", [](auto&) {}, std::nullopt},
      {"link of 4096 bytes", [](auto& c) { c.job.link = std::string(4096, 'a'); }, std::nullopt},
      {"link of 4098 bytes in 1366 characters",
       [&](auto& c) { for (int i = 0; i < 1366; ++i) c.job.link += three_byte; }, errors::kJobTooLarge},
      {"description of 10000 characters", [&](auto& c) { for (int i = 0; i < 10000; ++i) c.job.description += three_byte; },
       std::nullopt},
      {"description of 10001", [](auto& c) { c.job.description = std::string(10001, 'd'); }, errors::kJobTooLarge},
      {"job hides the rest",
       [](auto& c) {
         // Three limits are broken at once: description, instructions and document count. The job
         // error is expected because the job is checked first.
         c.job.description = std::string(10001, 'd');
         c.custom_instructions = std::string(6000, 'i');
         c.materials.resize(9);
       },
       errors::kJobTooLarge},
      {"instructions with trailing space", [](auto& c) { c.custom_instructions = std::string(5000, 'i') + " "; },
       errors::kInstructionsTooLong},
      {"five documents", [](auto& c) { c.materials.resize(5); }, std::nullopt},
      {"six documents", [](auto& c) { c.materials.resize(6); }, errors::kTooManyContextDocuments},
      {"exactly 25 MiB",
       [](auto& c) {
         // The total is what counts: 26,214,399 + 1 is exactly 25 MiB and passes, though one
         // document takes nearly all of it.
         c.materials.resize(2);
         c.materials[0].size_bytes = 26'214'399;
         c.materials[1].size_bytes = 1;
       },
       std::nullopt},
      {"one byte more",
       [](auto& c) {
         c.materials.resize(2);
         c.materials[0].size_bytes = 26'214'400;
         c.materials[1].size_bytes = 1;
       },
       errors::kContextDocumentsTooLarge},
      {"sizes that would wrap",
       [](auto& c) {
         c.materials.resize(2);
         // In 64 bits UINT64_MAX + 2 wraps round to 1, which would pass as a tiny total. The sum
         // therefore has to be guarded against overflow.
         c.materials[0].size_bytes = UINT64_MAX;
         c.materials[1].size_bytes = 2;
       },
       errors::kContextDocumentsTooLarge},
  };
  for (const auto& c : cases) {
    records::ProjectContext context;
    c.change(context);
    auto r = validate_context_limits(context);
    // An unexpected success is compared as "ok", so the failure message shows it beside the
    // expected error.
    if (c.error) EXPECT_EQ(r ? std::string("ok") : r.error(), *c.error) << c.name;
    else EXPECT_TRUE(r) << c.name << ": " << r.error();
  }
}

// Without a preset, the status works the flag out by comparing the context with the default. With
// a preset attached, it takes the flag stored in the context.
TEST(ContextStatus, PresetModifiedFollowsThePresetOrTheDefault) {
  records::ProjectContext context;
  auto status = build_project_context_status(context);
  EXPECT_FALSE(status.preset_modified);
  EXPECT_FALSE(status.preset_id);
  EXPECT_FALSE(status.missing_materials);
  EXPECT_EQ(status.max_materials, 5u);
  EXPECT_EQ(status.max_total_material_bytes, 26'214'400u);

  // Instructions made of white space count as none, so the context still equals the default.
  context.custom_instructions = " \n ";
  EXPECT_FALSE(build_project_context_status(context).preset_modified);
  for (auto change : std::vector<std::function<void(records::ProjectContext&)>>{
           [](auto& c) { c.response_length = records::ResponseLength::detailed; },
           [](auto& c) { c.language = "de"; }, [](auto& c) { c.language = ""; },
           [](auto& c) { c.job.link = "x"; }, [](auto& c) { c.mode = records::ContextMode::call; },
           [](auto& c) { c.materials.resize(1); }}) {
    // A fresh context for each change makes sure that this one difference alone sets the flag.
    records::ProjectContext changed;
    change(changed);
    EXPECT_TRUE(build_project_context_status(changed).preset_modified);
    // The same change with a preset attached gives false, because the stored preset_modified was
    // never set. Code that edits an attached context must set it.
    changed.preset_id = "preset-1";
    EXPECT_FALSE(build_project_context_status(changed).preset_modified);
  }
  // No missing documents were recorded, so the JSON leaves the field out instead of writing an
  // empty list.
  const std::string json = records::project_context_status_to_json(build_project_context_status(context));
  EXPECT_EQ(json.find("missingMaterials"), std::string::npos);
}

class PresetApply : public ContextTest {
 protected:
  void SetUp() override {
    // A preset with one document, and a project of its own with one document.
    write_file(paths().materials_dir / "preset-1" / "material-p.txt", "preset doc");
    records::ContextPresetsState state;
    records::StoredContextPreset p;
    p.id = "preset-1";
    p.name = "Interview";
    // Times are stored as text. An early value such as "100" lets a later test see that saving
    // moves updated_at forward and keeps created_at.
    p.created_at = p.updated_at = "100";
    p.context.custom_instructions = "from preset";
    p.context.materials = {material("mp", "material-p.txt", 10, "p.txt")};
    // The built-in preset is listed second; one test changes presets[0] and relies on that being
    // "preset-1".
    state.presets = {p, default_context_preset()};
    ASSERT_TRUE(save_context_presets(root().files(), paths().presets_file, state));

    records::ProjectContext own;
    own.custom_instructions = "mine";
    // This writes the real file and adds the entry to the context in memory; the context still has
    // to be saved below.
    auto m = add_project_material(root(), own, own_dir(), "own.txt", ValidatedDocument{"own doc", "text/plain", "txt", 7});
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(save_project_context(root(), "abc", own));
  }
  stdfs::path own_dir() const { return data() / "project-materials" / "abc"; }
  stdfs::path own_file() const { return data() / "project-context" / "abc.json"; }
  // The presets are read from disk on every call, so a test sees what was saved and not a stale
  // copy. An unknown id fails the test and yields an empty preset.
  records::StoredContextPreset stored_preset(const std::string& id = "preset-1") {
    auto state = load_context_presets(root().files(), paths());
    EXPECT_TRUE(state);
    for (const auto& p : state->presets)
      if (p.id == id) return p;
    ADD_FAILURE() << "no preset " << id;
    return {};
  }
};

// The directory must always match the context it is returned with, since stored names are relative
// to it. An unmodified attachment uses the preset's context and directory; a modified one, or none
// at all, uses the project's own.
TEST_F(PresetApply, EffectiveContextFollowsTheAttachment) {
  ContextPresetsStore store;
  auto own = effective_project_context(store, root(), "abc");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->context.custom_instructions, "mine");
  EXPECT_EQ(own->documents_dir, own_dir());

  // A project that was never saved is not an error; it gets the default context.
  auto fresh = effective_project_context(store, root(), "never");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->context, records::project_context_default());

  records::ProjectContext attached;
  attached.preset_id = "preset-1";
  ASSERT_TRUE(save_project_context(root(), "att", attached));
  auto via_preset = effective_project_context(store, root(), "att");
  ASSERT_TRUE(via_preset);
  EXPECT_EQ(via_preset->context.custom_instructions, "from preset");
  EXPECT_EQ(via_preset->context.preset_id, "preset-1");
  EXPECT_EQ(via_preset->documents_dir, paths().materials_dir / "preset-1");

  // From here on the project's own copy counts, so its language and its own directory come back
  // although the preset is still attached.
  attached.preset_modified = true;
  attached.language = "de";
  ASSERT_TRUE(save_project_context(root(), "att", attached));
  auto edited = effective_project_context(store, root(), "att");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->context.language, "de");
  EXPECT_EQ(edited->documents_dir, data() / "project-materials" / "att");

  // One id is well formed but unknown, one is a path and one has a wrong character. All three fall
  // back to the project's own context without a preset.
  for (const std::string gone : {"preset-deleted", "../escape", "preset_1"}) {
    records::ProjectContext orphan;
    orphan.preset_id = gone;
    // The flag is worked out anew after the fallback: "fr" differs from the default and gives
    // true, while "auto" gives false.
    orphan.language = gone == "preset_1" ? "auto" : "fr";
    ASSERT_TRUE(save_project_context(root(), "orph", orphan));
    auto fallback = effective_project_context(store, root(), "orph");
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_FALSE(fallback->context.preset_id);
    EXPECT_EQ(fallback->context.preset_modified, gone != "preset_1");
    EXPECT_EQ(fallback->documents_dir, data() / "project-materials" / "orph");
    // The fallback exists only in the returned value. The stored id stays in the file, because
    // reading the effective context must not write.
    EXPECT_NE(read_file(data() / "project-context" / "orph.json").find(gone), std::string::npos) << "nothing written";
  }

  records::ProjectContext on_default;
  on_default.preset_id = "preset-default";
  ASSERT_TRUE(save_project_context(root(), "def", on_default));
  auto def = effective_project_context(store, root(), "def");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->context.preset_id, "preset-default");
  EXPECT_EQ(def->documents_dir, paths().materials_dir / "preset-default");
}

TEST_F(PresetApply, ApplyingReplacesTheOwnContextAndDocuments) {
  auto applied = apply_preset_to_project(root(), "preset-1", "abc");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->custom_instructions, "from preset");
  EXPECT_EQ(applied->preset_id, "preset-1");
  // The project's own documents are deleted, not kept beside those of the preset.
  EXPECT_FALSE(stdfs::exists(own_dir()));
  auto own = load_project_context(root(), "abc");
  ASSERT_TRUE(own);
  // On disk the project keeps just a reference: the default context with the preset's id. The
  // instructions returned above come from the preset, so later edits to it reach the project.
  records::ProjectContext expected;
  expected.preset_id = "preset-1";
  EXPECT_EQ(*own, expected);
}

TEST_F(PresetApply, ApplyingRefusesBeforeWritingAnything) {
  const auto before = snapshot(data());
  // A malformed id and a well-formed but unknown one give different errors.
  EXPECT_EQ(apply_preset_to_project(root(), "preset_1", "abc").error(), errors::kInvalidPresetId);
  EXPECT_EQ(apply_preset_to_project(root(), "preset-404", "abc").error(), errors::kPresetGone);
  EXPECT_EQ(apply_preset_to_project(root(), "preset-1", "a/b").error(), errors::kInvalidProjectId);
  stdfs::remove(paths().materials_dir / "preset-1" / "material-p.txt");
  // The message carries the display name p.txt, which the user knows, and not the stored
  // material-p.txt. The rest of the text is left open.
  auto missing = apply_preset_to_project(root(), "preset-1", "abc");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read p.txt: ")) << missing.error();
  // A document that is a link out of storage does not count as readable.
  stdfs::create_symlink(outside() / "secret.txt", paths().materials_dir / "preset-1" / "material-p.txt");
  EXPECT_EQ(apply_preset_to_project(root(), "preset-1", "abc").error(),
            "Could not read p.txt: " + std::string(errors::kStorageSymlink));
  // The link has to go first, or an ordinary write could follow it to the file outside.
  stdfs::remove(paths().materials_dir / "preset-1" / "material-p.txt");
  write_file(paths().materials_dir / "preset-1" / "material-p.txt", "preset doc");
  // With the preset's document restored, one comparison covers all the refusals above: the project
  // still has its own context and documents.
  EXPECT_EQ(snapshot(data()), before);

  // A hand-edited preset with six documents cannot be applied.
  auto state = load_context_presets(root().files(), paths());
  ASSERT_TRUE(state);
  // Six copies of a 10-byte entry add up to 60 bytes, so the count is the only limit broken.
  state->presets[0].context.materials.resize(6, state->presets[0].context.materials[0]);
  ASSERT_TRUE(save_context_presets(root().files(), paths().presets_file, *state));
  EXPECT_EQ(apply_preset_to_project(root(), "preset-1", "abc").error(), errors::kTooManyContextDocuments);
}

TEST_F(PresetApply, SavingTheCurrentContextCopiesItIntoThePreset) {
  // Nothing to save: no preset, or the built-in one.
  const auto before = snapshot(data());
  auto unattached = save_project_context_to_preset(root(), "abc");
  ASSERT_TRUE(unattached);
  EXPECT_EQ(unattached->custom_instructions, "mine");
  records::ProjectContext on_default;
  // The flag is set on purpose: even an edited copy is not saved into the built-in preset, and the
  // call succeeds without writing.
  on_default.preset_id = "preset-default";
  on_default.preset_modified = true;
  ASSERT_TRUE(save_project_context(root(), "def", on_default));
  // A second snapshot is needed because saving "def" has itself changed the data directory.
  const auto with_def = snapshot(data());
  ASSERT_TRUE(save_project_context_to_preset(root(), "def"));
  EXPECT_EQ(snapshot(data()), with_def);
  (void)before;

  // Attach "abc" to preset-1 as an edited copy, then save it back.
  auto own = load_project_context(root(), "abc");
  ASSERT_TRUE(own);
  own->preset_id = "preset-1";
  own->preset_modified = true;
  ASSERT_TRUE(save_project_context(root(), "abc", *own));
  // The time has to be read before saving, since stored_preset loads the current file each time.
  const std::string old_updated = stored_preset().updated_at;

  auto saved = save_project_context_to_preset(root(), "abc");
  ASSERT_TRUE(saved) << saved.error();
  // Once its copy is in the preset, the project no longer differs from it and follows the preset
  // again.
  EXPECT_FALSE(saved->preset_modified);
  const auto preset = stored_preset();
  EXPECT_EQ(preset.context.custom_instructions, "mine");
  // A preset's own context names no preset, so the project's attachment is dropped on the way in.
  EXPECT_FALSE(preset.context.preset_id);
  // The times are compared as parsed values; as text, "99" would sort after "100".
  EXPECT_GT(read_preset_time(preset.updated_at), read_preset_time(old_updated));
  EXPECT_EQ(preset.created_at, "100");
  ASSERT_EQ(preset.context.materials.size(), 1u);
  const auto& copy = preset.context.materials[0];
  EXPECT_EQ(copy.file_name, "own.txt");
  EXPECT_EQ(names_in(paths().materials_dir),
            std::vector<std::string>{"preset-1"});  // no staging or backup left
  // The preset's documents are replaced, not merged: material-p.txt is gone and the copy of
  // own.txt is the only file.
  EXPECT_EQ(names_in(paths().materials_dir / "preset-1"), std::vector<std::string>{std::string(*copy.local_file_name())});
  EXPECT_EQ(read_file(paths().materials_dir / "preset-1" / std::string(*copy.local_file_name())), "own doc");
  EXPECT_FALSE(load_project_context(root(), "abc")->preset_modified);

  ContextPresetsStore store;
  auto effective = effective_project_context(store, root(), "abc");
  ASSERT_TRUE(effective);
  // The documents now come from the preset's directory, which works only because the file itself
  // was copied there along with its entry.
  EXPECT_EQ(effective->documents_dir, paths().materials_dir / "preset-1");
}

TEST_F(PresetApply, SavingIntoADeletedPresetChangesNothing) {
  auto own = load_project_context(root(), "abc");
  // The id is well formed, so the refusal comes from the preset not being found and not from the
  // check of its form.
  own->preset_id = "preset-gone";
  own->preset_modified = true;
  ASSERT_TRUE(save_project_context(root(), "abc", *own));
  const auto before = snapshot(data());
  EXPECT_EQ(save_project_context_to_preset(root(), "abc").error(), errors::kPresetGone);
  EXPECT_EQ(snapshot(data()), before);
}

TEST_F(PresetApply, AFailedSaveOfThePresetsRollsTheDocumentsBack) {
  auto own = load_project_context(root(), "abc");
  ASSERT_TRUE(own);
  const auto before = snapshot(data());
  // The presets file is the only file replaced through a temporary file of the atomic writer: fail
  // its rename, after the documents were staged and swapped.
  base::FaultyFileSystem faulty;
  ContextRoot r{&faulty, data()};
  // The loop fails the first rename, then the second and so on, so each step of the swap gets its
  // turn as the point of failure. The first successful update means that nth is past the last
  // rename, and the loop ends.
  for (std::size_t nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    // Without this, a failure planned in the round before could still be pending and blur which
    // rename failed.
    faulty.clear();
    faulty.fail_nth(base::FsOp::rename, nth);
    auto updated = update_preset_from_context(r, paths(), "preset-1", *own, own_dir());
    if (updated) {
      // Past the last rename: the change went through; nothing else to check in this round.
      break;
    }
    // Every failed round must restore the starting state, and the next round relies on it.
    EXPECT_EQ(snapshot(data()), before);
  }
  // Built-in presets and bad identifiers are refused.
  EXPECT_EQ(update_preset_from_context(root(), paths(), "preset-default", *own, own_dir()).error(),
            errors::kDefaultPresetLocked);
  // Identifiers are case-sensitive: the capital letter makes this one malformed, although
  // "preset-1" exists.
  EXPECT_EQ(update_preset_from_context(root(), paths(), "Preset-1", *own, own_dir()).error(), errors::kInvalidPresetId);
}

TEST_F(PresetApply, HostileStoredNamesInThePresetsFileReachNothingOutside) {
  // The relative path really leads from the preset's directory to the secret file, so a plain join
  // of directory and name would find and read it.
  const std::string escape = stdfs::relative(outside() / "secret.txt", paths().materials_dir / "preset-1").string();
  // A hand-edited presets file: a document named out of its directory, and a preset whose
  // identifier is a path.
  write_file(paths().presets_file, R"({"presets":[{"builtIn":false,"createdAt":"1","id":"preset-1","name":"P","updatedAt":"1",
    "context":{"materials":[{"id":"m","fileName":"s.txt","mimeType":"text/plain","localFileName":")" + escape +
                                   R"(","sizeBytes":1}]}},
    {"builtIn":false,"createdAt":"1","id":"../../outside","name":"Q","updatedAt":"1","context":{}}]})");
  // The document is refused as unreadable before the project is touched, which is why the
  // project's own context can still be loaded below.
  auto applied = apply_preset_to_project(root(), "preset-1", "abc");
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with("Could not read s.txt: ")) << applied.error();

  // Saving a project whose own context names a document out of its directory copies nothing.
  auto own = load_project_context(root(), "abc");
  ASSERT_TRUE(own);
  // The same trick from the other side: the project's context names the outside file, and saving
  // would copy that file into the preset.
  write_file(own_file(), R"({"presetId":"preset-1","presetModified":true,"materials":[{"id":"m","fileName":"s.txt",
    "mimeType":"text/plain","localFileName":")" + stdfs::relative(outside() / "secret.txt", own_dir()).string() +
                             R"(","sizeBytes":1}]})");
  // Saving refuses the name itself, whereas applying above reported a document that could not be
  // read.
  EXPECT_EQ(save_project_context_to_preset(root(), "abc").error(), errors::kInvalidMaterialName);
  // No staging directory is left next to the preset after the refusal.
  EXPECT_EQ(names_in(paths().materials_dir), std::vector<std::string>{"preset-1"});

  // A swap entry named after the path-like identifier is removed, never used as a directory name.
  stdfs::create_directories(paths().materials_dir / ".x-deleted-swap-1-1-1");
  // Loading the presets is more than a read: it also clears swap entries left in the documents
  // directory, so the order of this call and the check after it matters.
  EXPECT_TRUE(load_context_presets(root().files(), paths()));
  EXPECT_EQ(names_in(paths().materials_dir), std::vector<std::string>{"preset-1"});
}

}  // namespace
}  // namespace tolvek::context::test
