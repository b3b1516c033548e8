// Backup names, the move aside and the backup copy, the writer that never replaces, storage tokens
// and swap names.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/fs_faulty.hpp"
#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

// Copies made in a quick loop can share one millisecond, in which case only the counter keeps
// their names apart. Each copy must hold the original's bytes, and the source must remain for the
// next round.
TEST_F(ContextTest, BackupNamesCountUpWithinOneMillisecondAndNeverReplace) {
  const stdfs::path file = data() / "F.json";
  write_file(file, "original");
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    auto copy = copy_to_backup(root().files(), file);
    ASSERT_TRUE(copy) << copy.error();
    // The set drops duplicates, so a size of 3 afterwards proves three distinct names.
    made.insert(copy->filename().string());
    EXPECT_EQ(read_file(*copy), "original");
  }
  EXPECT_EQ(made.size(), 3u);
  // Whatever the clock did, every name is F.json.backup-<ms> with an optional counter.
  const std::regex shape(R"(F\.json\.backup-\d+(-\d+)?)");
  for (const auto& name : made) EXPECT_TRUE(std::regex_match(name, shape)) << name;

  // Three in a row with a name of the same millisecond already taken: the counter goes on.
  auto first = unique_backup_path(root().files(), file, "corrupt");
  ASSERT_TRUE(first);
  // The test occupies the proposed name itself. The next proposal must then differ, whether by a
  // later millisecond or by the counter.
  write_file(*first, "taken");
  auto second = unique_backup_path(root().files(), file, "corrupt");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "taken");
}

TEST_F(ContextTest, MovingAsideKeepsTheBytesAndFailsWithoutMoving) {
  const stdfs::path file = data() / "context-presets.json";
  write_file(file, "{broken");
  // The move is a rename, so even bytes that do not parse arrive unchanged and the old name
  // becomes free.
  auto moved = back_up_unreadable_presets(root().files(), file);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_TRUE(moved->filename().string().starts_with("context-presets.json.corrupt-"));
  EXPECT_EQ(read_file(*moved), "{broken");

  // A missing file: the rename's own error, nothing created.
  auto missing = back_up_unreadable_presets(root().files(), data() / "nothing.json");
  ASSERT_FALSE(missing);
  // This is the system's text for ENOENT, so the caller sees the real cause of the failure.
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();

  // The root path has no file name to build a backup name from, so the result is an error.
  EXPECT_FALSE(unique_backup_path(root().files(), stdfs::path("/"), "backup"));
}

TEST_F(ContextTest, NoReplaceWriterRefusesAnExistingNameAndLeavesNoTemporaryFile) {
  const stdfs::path target = data() / "doc.txt";
  ASSERT_TRUE(write_bytes_atomically(root().files(), target, std::string_view("new bytes")));
  EXPECT_EQ(read_file(target), "new bytes");

  // An existing target is a failure, not an overwrite. The listing below also shows that neither
  // the successful nor the refused write leaves a temporary file.
  auto again = write_bytes_atomically(root().files(), target, std::string_view("other"));
  ASSERT_FALSE(again);
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"doc.txt"});

  // A failed flush: the temporary file goes too.
  base::FaultyFileSystem faulty;
  // The flush fails before the target name is given out, so second.txt must not appear either.
  faulty.fail_nth(base::FsOp::sync, 1);
  EXPECT_FALSE(write_bytes_atomically(faulty, data() / "second.txt", std::string_view("x")));
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"doc.txt"});

  // The writer does not create a missing parent directory.
  EXPECT_FALSE(write_bytes_atomically(root().files(), data() / "missing-dir" / "a.txt", std::string_view("x")));
}

TEST(StorageTokens, DifferInTheirCounterAcrossThreads) {
  std::vector<std::string> tokens(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread fills its own hundred slots, for example 200 to 299 for t = 2. The vector is
    // never resized meanwhile, so no lock is needed. The index t is captured by value because the
    // loop goes on changing it.
    threads.emplace_back([&tokens, t] {
      for (int i = 0; i < 100; ++i) tokens[static_cast<std::size_t>(t * 100 + i)] = new_storage_token("swap");
    });
  }
  // The joins must come before the tokens are read, or the reads would race with the writes.
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique(tokens.begin(), tokens.end());
  EXPECT_EQ(unique.size(), tokens.size());
  const std::regex shape(R"(swap-\d+-\d+-\d+)");
  for (const auto& token : tokens) EXPECT_TRUE(std::regex_match(token, shape)) << token;
}

TEST(SwapNames, AreMadeAndReadBack) {
  auto staged = preset_material_paths("/d/context-preset-materials/preset-1", SwapState::staged);
  ASSERT_TRUE(staged);
  // The swap folder sits beside the preset's folder. Its name is a dot, the preset id, the state
  // and a token, from which the id and state can be read back.
  EXPECT_EQ(staged->parent_path(), stdfs::path("/d/context-preset-materials"));
  const std::string name = staged->filename().string();
  EXPECT_TRUE(name.starts_with(".preset-1-staged-swap-")) << name;
  EXPECT_EQ(material_state_from_str(name), (SwapName{"preset-1", SwapState::staged}));

  // A bare relative name has no parent to put the swap folder in. In the next line the name is a
  // single byte that is not valid UTF-8.
  EXPECT_EQ(preset_material_paths("preset-1", SwapState::backup).error(), errors::kPresetStorageNoParent);
  EXPECT_EQ(preset_material_paths("/d/\xff", SwapState::backup).error(), errors::kPresetStorageNoFileName);

  struct Case {
    std::string_view name;
    std::optional<SwapName> expected;
  };
  // The last state marker decides, because an id may itself contain one: the first name splits at
  // "-backup-swap-" and leaves "p-staged-swap-1" as the id. The last three names lack the leading
  // dot, any state, or the "-swap-" part, so they are not swap names.
  const Case cases[] = {
      {".p-staged-swap-1-backup-swap-2", SwapName{"p-staged-swap-1", SwapState::backup}},
      {".p-deleted-swap-9", SwapName{"p", SwapState::deleted}},
      {".a-backup-swap-x-backup-swap-y", SwapName{"a", SwapState::backup}},
      {"p-backup-swap-1", std::nullopt},
      {".preset-1", std::nullopt},
      {".p-backup-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(material_state_from_str(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace tolvek::context::test
