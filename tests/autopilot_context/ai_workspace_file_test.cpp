/*
 * Checks how the saved autopilot profile is read from its directory, and what the read does to the
 * files on the way. Each test writes a profile into a fresh temporary directory, loads it, then
 * compares the value kept in memory with the bytes left on disk. The two can differ on purpose: a
 * failed repair or migration still gives a usable profile while the old file stays untouched.
 * Failures are provoked with a file system whose renames fail, or with a plain file where a
 * directory is needed.
 */
#include "autopilot/workspace/ai_workspace_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "base/fs_faulty.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::autopilot {
namespace {

class AiWorkspaceFileTest : public ::testing::Test {
 protected:
  std::filesystem::path profile() const { return temp_.path() / "autopilot-profile.json"; }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next load.
  void write_profile(const std::string& text) { std::ofstream(profile(), std::ios::binary) << text; }
  // The file must exist: its content is taken without a check.
  std::string read(const std::filesystem::path& path) const {
    return *base::read_text_file(base::posix_file_system(), path);
  }
  // Keeps what the file answers, as the store does.
  Status load(base::FileSystem& fs = base::posix_file_system()) {
    // The directory is passed as a result because the reader also accepts a failed lookup and
    // hands its error on, as `DefaultsAndNoFile` checks. A failed read leaves `slot_` as it was; a
    // successful read that found no profile clears it.
    auto read = read_ai_workspace(Result<std::filesystem::path>(temp_.path()), fs);
    if (!read) return fail(read.error());
    slot_ = std::move(*read);
    return {};
  }
  test::TempDir temp_;
  std::optional<records::AutopilotProfile> slot_;
};

TEST_F(AiWorkspaceFileTest, DefaultsAndNoFile) {
  const auto d = default_autopilot_profile();
  EXPECT_EQ(d.mode, "auto");
  EXPECT_EQ(d.answer_style, "auto");
  EXPECT_EQ(d.model, "qwen/qwen3.6-27b");
  EXPECT_EQ(d.thinking_level, "minimal");
  EXPECT_TRUE(d.materials.empty());
  // A missing file is a success with an empty slot, and loading does not create the file with
  // defaults.
  ASSERT_TRUE(load());
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(std::filesystem::exists(profile()));
  const auto unresolved = read_ai_workspace(Result<std::filesystem::path>(fail("no data directory")));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "no data directory");
}

// The damaged text replaces an older `.corrupt` file, so only the latest damage is kept. The
// second load then finds no profile and succeeds with an empty slot.
TEST_F(AiWorkspaceFileTest, DamagedFileIsMovedAside) {
  std::ofstream(temp_.path() / "autopilot-profile.json.corrupt") << "older";
  write_profile("{not json");
  ASSERT_TRUE(load());
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(std::filesystem::exists(profile()));
  EXPECT_EQ(read(temp_.path() / "autopilot-profile.json.corrupt"), "{not json");
  ASSERT_TRUE(load());
  EXPECT_FALSE(slot_);
}

// Moving the file aside is best effort: when each rename fails, the load still succeeds with
// nothing in the slot, and the damaged file stays under its own name.
TEST_F(AiWorkspaceFileTest, DamagedFileThatCannotBeMovedStays) {
  write_profile("[1,2");
  base::FaultyFileSystem faulty;
  faulty.fail_always(base::FsOp::rename, EBUSY);
  ASSERT_TRUE(load(faulty));
  EXPECT_FALSE(slot_);
  EXPECT_EQ(read(profile()), "[1,2");
}

TEST_F(AiWorkspaceFileTest, ModelIsPinnedAndTheFileRewritten) {
  write_profile(R"({"materials":[],"customInstructions":"ci","mode":"m","answerStyle":"s","model":"openai/gpt-oss-20b","thinkingLevel":"high"})");
  ASSERT_TRUE(load());
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->model, "qwen/qwen3.6-27b");
  // The exact text pins the key order, the two-space indent and the lack of a final newline. Only
  // the model differs from the input; the thinking level stays "high".
  EXPECT_EQ(read(profile()),
            "{\n  \"materials\": [],\n  \"customInstructions\": \"ci\",\n  \"mode\": \"m\",\n  \"answerStyle\": \"s\",\n"
            "  \"model\": \"qwen/qwen3.6-27b\",\n  \"thinkingLevel\": \"high\"\n}");
}

TEST_F(AiWorkspaceFileTest, LegacyCvBecomesADocument) {
  const std::string legacy =
      R"({"materials":[],"customInstructions":"","mode":"auto","answerStyle":"auto","model":"qwen/qwen3.6-27b",)"
      R"("thinkingLevel":"minimal","cvFileName":"cv.pdf","cvText":"My CV text"})";
  write_profile(legacy);
  ASSERT_TRUE(load());
  ASSERT_TRUE(slot_);
  ASSERT_EQ(slot_->materials.size(), 1u);
  const auto& m = slot_->materials[0];
  EXPECT_TRUE(m.id.starts_with("legacy-cv-" + std::to_string(::getpid()) + "-")) << m.id;
  EXPECT_EQ(m.file_name, "cv.pdf");
  // The document keeps the name "cv.pdf" but holds plain text, since the text is all the old
  // profile had. Its file is named after the generated id, not after the CV.
  EXPECT_EQ(m.mime_type, "text/plain");
  EXPECT_EQ(*m.local_file_name(), m.id + ".txt");
  EXPECT_EQ(read(temp_.path() / "ai-materials" / (m.id + ".txt")), "My CV text");
  EXPECT_FALSE(slot_->cv_file_name || slot_->cv_text);
  const std::string rewritten = read(profile());
  EXPECT_EQ(rewritten.find("cvFileName"), std::string::npos);
  EXPECT_EQ(rewritten.find("cvText"), std::string::npos);
  EXPECT_NE(rewritten.find(m.id), std::string::npos);
}

TEST_F(AiWorkspaceFileTest, FailedMigrationKeepsTheFile) {
  const std::string legacy =
      R"({"materials":[],"customInstructions":"","mode":"auto","answerStyle":"auto","model":"other",)"
      R"("thinkingLevel":"minimal","cvFileName":"cv.pdf","cvText":"My CV text"})";
  write_profile(legacy);
  // A plain file under this name keeps the materials directory from being created, so the CV text
  // cannot be written out.
  std::ofstream(temp_.path() / "ai-materials") << "a file where the directory should be";
  ASSERT_TRUE(load());
  ASSERT_TRUE(slot_);
  EXPECT_TRUE(slot_->materials.empty());
  EXPECT_FALSE(slot_->cv_text);
  EXPECT_EQ(slot_->model, "qwen/qwen3.6-27b");
  // The model is pinned in memory only. Saving the profile now would drop the CV text from disk,
  // where its sole copy is.
  EXPECT_EQ(read(profile()), legacy);
}

// Two files are put in place by rename, the CV's text first and the profile second. With the
// second failing, memory holds the new document while the disk still has the old profile, CV text
// included.
TEST_F(AiWorkspaceFileTest, FailedSaveAfterMigrationKeepsTheNewDocumentInMemory) {
  const std::string legacy =
      R"({"materials":[],"customInstructions":"","mode":"auto","answerStyle":"auto","model":"qwen/qwen3.6-27b",)"
      R"("thinkingLevel":"minimal","cvFileName":"cv.pdf","cvText":"My CV text"})";
  write_profile(legacy);
  base::FaultyFileSystem faulty;
  faulty.fail_nth(base::FsOp::rename, 2, EIO);  // the CV's file goes in place, the profile does not
  ASSERT_TRUE(load(faulty));
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->materials.size(), 1u);
  EXPECT_EQ(read(profile()), legacy);
}

// Migration needs an empty material list and both CV fields. Beside a document the fields stay in
// memory; a text without a file name is dropped from memory but kept on disk. The model is already
// the pinned one in both inputs, so there is no other reason to rewrite the file.
TEST_F(AiWorkspaceFileTest, CvFieldsBesideDocumentsOrAloneAreNotMigrated) {
  const std::string with_material =
      R"({"materials":[{"id":"m1","fileName":"a.txt","mimeType":"text/plain","localFileName":"m1.txt"}],)"
      R"("customInstructions":"","mode":"auto","answerStyle":"auto","model":"qwen/qwen3.6-27b","thinkingLevel":"minimal",)"
      R"("cvFileName":"cv.pdf","cvText":"x"})";
  write_profile(with_material);
  ASSERT_TRUE(load());
  EXPECT_EQ(slot_->materials.size(), 1u);
  EXPECT_TRUE(slot_->cv_text);
  EXPECT_EQ(read(profile()), with_material);

  // Cleared so that the second half cannot pass on the profile loaded by the first.
  slot_.reset();
  const std::string only_text =
      R"({"materials":[],"customInstructions":"","mode":"auto","answerStyle":"auto","model":"qwen/qwen3.6-27b",)"
      R"("thinkingLevel":"minimal","cvText":"x"})";
  write_profile(only_text);
  ASSERT_TRUE(load());
  EXPECT_TRUE(slot_->materials.empty());
  EXPECT_FALSE(slot_->cv_text);
  EXPECT_EQ(read(profile()), only_text);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "ai-materials"));
}

}  // namespace
}  // namespace tolvek::autopilot
