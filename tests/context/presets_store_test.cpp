// context-presets.json: the default preset, hidden presets, unknown modes, moved-aside files, swap
// copies of a missing file, and saving.
#include <gtest/gtest.h>

#include "base/fs_faulty.hpp"
#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

// Loads and saves the presets file in the fixture's data directory, then compares the returned
// state, the exact text of the file and the names of the entries beside it. The usual path is to
// write a file by hand, load it, save the loaded state and look at the directory again. The state
// carries more than the visible presets from load to save: hidden entries and the sign of a
// repaired mode travel in it too. Several tests count directory entries, so a further file written
// there would change their results.
constexpr std::string_view kPreset = R"({"builtIn":false,"context":{"mode":"call","customInstructions":"hi"},
  "createdAt":"5","id":"preset-1","name":"One","updatedAt":"6"})";

class PresetsStore : public ContextTest {
 protected:
  stdfs::path file() const { return paths().presets_file; }
  Result<records::ContextPresetsState> load() { return load_context_presets(root().files(), paths()); }
  // Keeps the order of the state, so a comparison also checks that a default added by the load
  // comes after the stored presets.
  std::vector<std::string> ids(const records::ContextPresetsState& s) const {
    std::vector<std::string> out;
    for (const auto& p : s.presets) out.push_back(p.id);
    return out;
  }
  // Lists the whole data directory, so staged files, copies and moved-aside files are seen as
  // well.
  std::vector<std::string> data_names() const { return names_in(data()); }
};

TEST_F(PresetsStore, NoFileGivesTheDefaultAloneAndWritesNothing) {
  auto state = load();
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->presets.size(), 1u);
  EXPECT_EQ(state->presets[0], default_context_preset());
  EXPECT_TRUE(data_names().empty());
}

TEST_F(PresetsStore, AFileThatCannotBeLookedAtStopsTheLoad) {
  write_file(file(), std::string("{\"presets\":[") + std::string(kPreset) + "]}");
  base::FaultyFileSystem faulty;
  // The file itself is valid, so only the refused stat can stop the load. Taking EACCES for "no
  // file" would give the default alone, and a later save would then write over the stored presets.
  faulty.fail_always(base::FsOp::stat, EACCES);
  EXPECT_FALSE(load_context_presets(faulty, paths()));
}

TEST_F(PresetsStore, UnreadableFilesAreMovedAside) {
  Diagnostics diagnostics;
  // Broken JSON, an empty file, "presets" of a wrong type, and a second value after the first all
  // count as unreadable. A null "presets" does not; the next test covers it.
  for (const std::string content : {"{oops", "", R"({"presets":"x"})", R"({"presets":3})", R"({"presets":{}})",
                                    R"({"presets":true})", "{} {}"}) {
    SCOPED_TRACE(content);
    write_file(file(), content);
    auto state = load();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(ids(*state), std::vector<std::string>{"preset-default"});
    EXPECT_FALSE(stdfs::exists(file()));
  }
  // One file for each of the seven contents: a moved-aside name used twice would replace an
  // earlier file and lower the count.
  EXPECT_EQ(data_names().size(), 7u);
  for (const auto& n : data_names()) EXPECT_TRUE(n.starts_with("context-presets.json.corrupt-")) << n;
  EXPECT_TRUE(diagnostics.any_starting_with("Moved the unreadable context presets to "));
}

TEST_F(PresetsStore, AFileOfAnotherShapeIsKeptAsACopyBeforeItIsFirstReplaced) {
  // These parse as JSON but hold no list of presets. The load leaves such a file in place, and
  // only the save that replaces it makes a copy.
  for (const std::string content : {"[1,2]", R"({"other":1})", R"({"presets":null})"}) {
    SCOPED_TRACE(content);
    // Starts each content with an empty directory, so the count of two below is the presets file
    // and the copy of this content alone.
    stdfs::remove_all(data());
    write_file(file(), content);
    auto state = load();
    ASSERT_TRUE(state);
    EXPECT_EQ(ids(*state), std::vector<std::string>{"preset-default"});
    EXPECT_EQ(read_file(file()), content) << "not moved aside";
    ASSERT_TRUE(save_context_presets(root().files(), file(), *state));
    auto names = data_names();
    ASSERT_EQ(names.size(), 2u);
    // The names come sorted, and the presets file's name is a prefix of the copy's name, so the
    // copy is the second entry.
    EXPECT_TRUE(names[1].starts_with("context-presets.json.backup-"));
    EXPECT_EQ(read_file(data() / names[1]), content);
    // The file now has the expected shape: later saves keep no more copies.
    auto again = load();
    ASSERT_TRUE(again);
    ASSERT_TRUE(save_context_presets(root().files(), file(), *again));
    EXPECT_EQ(data_names().size(), 2u);
  }
}

TEST_F(PresetsStore, UnknownModesAndUnreadablePresets) {
  Diagnostics diagnostics;
  // Has no id, so it cannot be shown as a preset. Its keys are out of alphabetical order on
  // purpose: a save that sorted them would put "alpha" before "zeta".
  const std::string hidden = R"({"zeta":1,"name":"No id","context":{},"alpha":[true]})";
  const std::string file_text = std::string("{\"presets\":[") +
                                R"({"builtIn":false,"context":{"mode":"karaoke","language":"de"},"createdAt":"1",)"
                                R"("id":"preset-2","name":"Two","updatedAt":"1"},)" +
                                hidden + "," + std::string(kPreset) + "]}";
  write_file(file(), file_text);
  auto state = load();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"preset-2", "preset-1", "preset-default"}));
  EXPECT_EQ(state->presets[0].context.mode, records::ContextMode::interview);
  EXPECT_EQ(state->presets[0].context.language, "de");
  EXPECT_TRUE(state->mode_repaired);
  ASSERT_EQ(state->unreadable.size(), 1u);
  EXPECT_TRUE(diagnostics.any_starting_with("A context preset has an unknown mode; using the default mode"));
  EXPECT_TRUE(diagnostics.any_starting_with("Keeping an unreadable context preset hidden: "));

  ASSERT_TRUE(save_context_presets(root().files(), file(), *state));
  const auto names = data_names();
  ASSERT_EQ(names.size(), 2u);
  // The copy holds the text from before the save, with the unknown mode still in it, so the
  // replaced value is not lost.
  EXPECT_EQ(read_file(data() / names[1]), file_text);
  // The hidden preset comes back last, with its keys in their order; the mode is now "interview".
  const std::string saved = read_file(file());
  EXPECT_LT(saved.find("\"preset-default\""), saved.find("\"zeta\""));
  EXPECT_LT(saved.find("\"zeta\""), saved.find("\"alpha\""));
  EXPECT_EQ(saved.find("karaoke"), std::string::npos);
  EXPECT_TRUE(saved.starts_with("{\n  \"presets\": ["));
  EXPECT_FALSE(saved.ends_with("\n"));

  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  // The mode is now a known one, and the hidden preset by itself asks for no copy: the second save
  // leaves two entries and writes the same bytes again.
  EXPECT_FALSE(reloaded->mode_repaired);
  EXPECT_EQ(reloaded->unreadable.size(), 1u);
  ASSERT_TRUE(save_context_presets(root().files(), file(), *reloaded));
  EXPECT_EQ(data_names().size(), 2u);
  EXPECT_EQ(read_file(file()), saved);
}

TEST_F(PresetsStore, APresetNamedDefaultCountsAsTheDefault) {
  write_file(file(), R"({"presets":[{"builtIn":false,"context":{},"createdAt":"1","id":"preset-default","name":"Mine","updatedAt":"1"}]})");
  auto state = load();
  ASSERT_TRUE(state);
  // The id alone makes a preset the default. This one has its own name and builtIn false, yet no
  // second default is added after it.
  ASSERT_EQ(state->presets.size(), 1u);
  EXPECT_EQ(state->presets[0].name, "Mine");
}

TEST_F(PresetsStore, AMissingFileIsRecoveredFromItsNewestCompleteSwapCopy) {
  const std::string older = std::string("{\"presets\":[") + std::string(kPreset) + "]}";
  const std::string newer = R"({"presets":[{"builtIn":false,"context":{},"createdAt":"1","id":"preset-9","name":"Nine","updatedAt":"1"}]})";
  const stdfs::path a = data() / ".context-presets.json-backup-swap-1-1-1";
  const stdfs::path b = data() / ".context-presets.json-backup-swap-1-1-2";
  const stdfs::path broken = data() / ".context-presets.json-backup-swap-1-1-3";
  const stdfs::path staged = data() / ".context-presets.json-staged-swap-1-1-4";
  write_file(a, older);
  write_file(b, newer);
  write_file(broken, "{nope");
  write_file(staged, newer);
  const auto now = stdfs::file_time_type::clock::now();
  // Sets the ages outright, since files written in quick succession could share a time. The newest
  // copy does not parse, so the one from an hour ago must win over the one from two hours ago.
  stdfs::last_write_time(a, now - std::chrono::hours(2));
  stdfs::last_write_time(b, now - std::chrono::hours(1));
  stdfs::last_write_time(broken, now);

  auto state = load();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(ids(*state), (std::vector<std::string>{"preset-9", "preset-default"}));
  EXPECT_EQ(read_file(file()), newer);
  EXPECT_TRUE(stdfs::exists(a));
  EXPECT_TRUE(stdfs::exists(broken));
  // The chosen copy became the presets file, so its old name is gone, and the staged file is
  // cleared. The copies that were not used stay.
  EXPECT_FALSE(stdfs::exists(b));
  EXPECT_FALSE(stdfs::exists(staged));
}

TEST_F(PresetsStore, AFailedSaveLeavesThePreviousFile) {
  const std::string before = std::string("{\"presets\":[") + std::string(kPreset) + "]}";
  write_file(file(), before);
  auto state = load();
  ASSERT_TRUE(state);
  state->presets[0].name = "Changed";
  base::FaultyFileSystem faulty;
  faulty.fail_nth(base::FsOp::rename, 1);
  EXPECT_FALSE(save_context_presets(faulty, file(), *state));
  EXPECT_EQ(read_file(file()), before);
  // The new text must not stay behind under a temporary name either: the old file is the only
  // entry.
  EXPECT_EQ(data_names(), std::vector<std::string>{"context-presets.json"});
}

}  // namespace
}  // namespace tolvek::context::test
