// The storage usage of local transcripts, measured on the blocking pool: the figure is the sum of
// the files' sizes below "transcripts" (links neither followed nor counted), kept for the writer,
// and the kept figure follows each append exactly.
#include "transcript_fixture.hpp"

namespace tolvek::voice::test {
namespace {

TEST_F(TranscriptTest, StorageUsageIsTheSizeOfTheFilesBelowTranscripts) {
  auto measure = [this] {
    auto ran = runtime::block_on(runtime_, transcript_store_open(runtime_, data_));
    if (!ran) return Result<std::uint64_t>(fail(ran.error()));
    return std::move(*ran);
  };
  EXPECT_EQ(measure().value(), 0u) << "no transcripts folder yet";

  auto t = open();
  ASSERT_TRUE(t);
  ASSERT_TRUE(append(*t, "first turn"));
  write_all(data_ / "transcripts" / base::to_string(kOtherOwner) / "old.jsonl", std::string(1000, 'x'));
  write_all(data_ / "transcripts" / "local" / "deep" / "notes.txt", "12345");
  sparse_file(data_ / "transcripts" / "local" / "big.jsonl", 3u << 20);  // its size counts, not its blocks
  // Links: to a large file and to a folder of files outside, neither followed nor counted.
  write_all(data_ / "elsewhere" / "huge.bin", std::string(4096, 'y'));
  stdfs::create_symlink(data_ / "elsewhere" / "huge.bin", data_ / "transcripts" / "local" / "link.jsonl");
  stdfs::create_directory_symlink(data_ / "elsewhere", data_ / "transcripts" / "linked-owner");

  const std::uint64_t files = stdfs::file_size(t->path()) + 1000 + 5 + (3u << 20);
  auto measured = measure();
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_EQ(*measured, files);
  EXPECT_EQ(kept_transcript_storage(data_).value(), files) << "the writer's figure is the measured one";

  const std::uint64_t before = stdfs::file_size(t->path());
  ASSERT_TRUE(append(*t, "second turn"));
  EXPECT_EQ(kept_transcript_storage(data_).value(), files + (stdfs::file_size(t->path()) - before));
  EXPECT_EQ(kept_transcript_storage(data_).value(), measure().value());
}

}  // namespace
}  // namespace tolvek::voice::test
