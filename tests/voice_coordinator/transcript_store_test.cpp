// The transcript writer: where the file lies, what its lines hold, which turns it refuses, and the two
// size caps at their edges (with sparse files standing in for the big ones).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs_faulty.hpp"
#include "platform/platform.hpp"
#include "transcript_fixture.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::voice::test {
namespace {

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(bytes.substr(start, nl - start));
  EXPECT_EQ(start, bytes.size()) << "the file ends inside a line";
  return lines;
}

std::uint64_t header_line_length(std::optional<base::Uuid> owner, const std::string& project) {
  records::TranscriptHeader h;
  h.session_id = kSession;
  h.owner = owner;
  h.project_id = project;
  h.started_at = kStarted;
  return records::transcript_header_to_json(h).size() + 1;
}

// The length of the line of a turn with that text (ASCII without escapes) and sequence number.
std::uint64_t turn_line_length(std::uint64_t seq, std::size_t text_bytes) {
  records::SpokenTurn t;
  t.seq = seq;
  t.end_ms = 10;
  t.text = std::string(text_bytes, 'a');
  return records::spoken_turn_to_json(t).size() + 1;
}

TEST_F(TranscriptTest, WritesTheHeaderAndNumberedTurnsWhereAccountDeletionLooks) {
  auto t = open();
  ASSERT_TRUE(t) << t.error();
  // The account's data removal takes this folder away.
  EXPECT_EQ(t->path(), data_ / platform::kTranscriptsDir / base::to_string(kOwner) / (base::to_string(kSession) + ".jsonl"));
  auto committed = t->subscribe_committed();
  ASSERT_TRUE(append(*t, "  first, with spaces  ", 0, 900));
  ASSERT_TRUE(append(*t, "second", 1000, 1000, records::TurnSource::microphone));
  auto third = append(*t, "Ёжик \"quoted\"", 2000, 2500);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->seq, 3u);
  EXPECT_EQ(committed.borrow(), 3u);
  EXPECT_EQ(t->last_seq(), 3u);

  const auto lines = lines_of(read_all(t->path()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"version":1,"session_id":"5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b",)"
                      R"("owner":"5f0c8a4e-2b7d-4c61-9e3a-0d9b1f6a7c25","project_id":"project-1",)"
                      R"("started_at":"2023-11-14T22:13:20.250Z"})");
  auto first = records::read_spoken_turn(lines[1]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "  first, with spaces  ");
  EXPECT_EQ(first->seq, 1u);
  EXPECT_TRUE(lines[2].starts_with(R"({"id":")"));
  EXPECT_NE(lines[2].find(R"(,"seq":2,"source":"microphone","start_ms":1000,"end_ms":1000,"text":"second"})"),
            std::string::npos);
  EXPECT_EQ(*records::read_spoken_turn(lines[3]), *third);
  EXPECT_NE(first->id, third->id);
  EXPECT_EQ(t->written(), stdfs::file_size(t->path()));
}

TEST_F(TranscriptTest, WithoutAnOwnerTheFolderIsLocal) {
  auto t = open(kSession, std::nullopt);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->path(), data_ / "transcripts" / "local" / (base::to_string(kSession) + ".jsonl"));
  EXPECT_NE(read_all(t->path()).find(R"("owner":null)"), std::string::npos);
}

TEST_F(TranscriptTest, AnExistingFileIsNeverOpenedAgain) {
  auto t = open();
  ASSERT_TRUE(t);
  ASSERT_TRUE(append(*t, "kept"));
  const std::string before = read_all(t->path());
  auto again = open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), local_transcript_error_message(base::os_error_text(EEXIST)));
  EXPECT_EQ(read_all(t->path()), before);
}

TEST_F(TranscriptTest, NoTranscriptIsWrittenThroughALinkedFolder) {
  const stdfs::path outside = data_ / "outside";
  stdfs::create_directories(outside);
  for (const stdfs::path& link : {data_ / "transcripts" / base::to_string(kOwner), data_ / "transcripts"}) {
    SCOPED_TRACE(link);
    stdfs::remove_all(data_ / "transcripts");
    stdfs::create_directories(link.parent_path());
    stdfs::create_directory_symlink(outside, link);
    auto t = open();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), local_transcript_error_message(base::os_error_text(ELOOP)));
    stdfs::remove(link);
  }
  EXPECT_TRUE(stdfs::is_empty(outside)) << "nothing made behind the link";
}

TEST_F(TranscriptTest, ProjectIdsUpTo1024Bytes) {
  EXPECT_TRUE(open(kSession, kOwner, std::string(1024, 'p')));
  auto longer = open(uuid("11111111-2222-4333-8444-555555555555"), kOwner, std::string(1025, 'p'));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), kInvalidTranscriptProject);
  EXPECT_FALSE(stdfs::exists(data_ / "transcripts" / base::to_string(kOwner) / "11111111-2222-4333-8444-555555555555.jsonl"));
}

TEST_F(TranscriptTest, RefusedTurnsUseNoNumberAndLeaveTheFile) {
  auto t = open();
  ASSERT_TRUE(t);
  const std::string before = read_all(t->path());
  struct Case {
    std::string text;
    std::uint64_t start, end;
  };
  for (const Case& c : {Case{"", 0, 1}, Case{"   ", 0, 1}, Case{"\t\n\u00a0\u3000", 0, 1}, Case{"words", 1000, 999}}) {
    auto refused = append(*t, c.text, c.start, c.end);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error(), kInvalidTranscriptTurn);
  }
  EXPECT_EQ(read_all(t->path()), before);
  auto next = append(*t, "now", 5, 5);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seq, 1u);
}

TEST_F(TranscriptTest, AFailedHeaderTakesTheNewFileWithIt) {
  for (base::FsOp op : {base::FsOp::write, base::FsOp::sync}) {
    base::FaultyFileSystem fs;
    fs.fail_always(op, EIO);
    auto t = open(kSession, kOwner, "project-1", fs);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), local_transcript_error_message(base::os_error_text(EIO)));
    EXPECT_FALSE(stdfs::exists(transcript_file_path(data_, kOwner, kSession)));
  }
  // The removal failing as well: its error is the one told.
  base::FaultyFileSystem fs;
  fs.fail_always(base::FsOp::write, EIO);
  fs.fail_always(base::FsOp::remove, EACCES);
  auto t = open(kSession, kOwner, "project-1", fs);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), local_transcript_error_message(base::os_error_text(EACCES)));
}

TEST_F(TranscriptTest, AFailedWriteLeavesTheTotalToBeMeasuredAgain) {
  base::FaultyFileSystem fs;
  auto t = open(kSession, kOwner, "project-1", fs);
  ASSERT_TRUE(t);
  ASSERT_TRUE(kept_transcript_storage(data_).value().has_value());
  fs.fail_nth(base::FsOp::sync, 1, EIO);
  auto failed = append(*t, "lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), local_transcript_error_message(base::os_error_text(EIO)));
  EXPECT_EQ(kept_transcript_storage(data_).value(), std::nullopt);
  EXPECT_EQ(t->last_seq(), 0u);
}

// Writes that make a big turn's bytes a hole in the file: the sizes are real, the disk stays empty.
class SparseWrites final : public base::FileSystem {
 public:
  base::FsStatus write(int fd, base::ByteView bytes) override {
    if (bytes.size() < (1u << 20)) return real_.write(fd, bytes);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::ftruncate(fd, st.st_size + static_cast<off_t>(bytes.size())) != 0 ||
        ::lseek(fd, 0, SEEK_END) < 0)
      return std::unexpected(base::fs_error(errno));
    return {};
  }
  base::FsResult<int> open(const stdfs::path& p, const base::OpenOptions& o) override { return real_.open(p, o); }
  base::FsResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override { return real_.read(fd, out); }
  base::FsStatus sync(int fd) override { return real_.sync(fd); }
  base::FsStatus close(int fd) override { return real_.close(fd); }
  base::FsStatus set_length(int fd, std::uint64_t n) override { return real_.set_length(fd, n); }
  base::FsStatus set_mode(int fd, std::uint32_t m) override { return real_.set_mode(fd, m); }
  base::FsResult<std::optional<base::FileStat>> stat(const stdfs::path& p, bool f) override { return real_.stat(p, f); }
  base::FsStatus rename(const stdfs::path& a, const stdfs::path& b) override { return real_.rename(a, b); }
  base::FsStatus remove(const stdfs::path& p) override { return real_.remove(p); }
  base::FsResult<std::vector<base::DirEntry>> list(const stdfs::path& d) override { return real_.list(d); }
  base::FsStatus create_directory(const stdfs::path& p, std::uint32_t m) override { return real_.create_directory(p, m); }
  base::FsStatus sync_directory(const stdfs::path& d) override { return real_.sync_directory(d); }
  base::FsResult<stdfs::path> read_link(const stdfs::path& p) override { return real_.read_link(p); }

 private:
  base::FileSystem& real_ = base::posix_file_system();
};

TEST_F(TranscriptTest, AFileGrowsToExactly64MiBAndNoFurther) {
  SparseWrites fs;
  auto t = open(kSession, kOwner, "project-1", fs);
  ASSERT_TRUE(t);
  const std::uint64_t last_line = turn_line_length(3, 10);
  // Turn 1 is big; turn 2 leaves room for exactly one line of turn_line_length(3, 10) bytes.
  const std::uint64_t big_line = turn_line_length(1, 0);
  const std::uint64_t big_text = 60ull * 1024 * 1024 - big_line;
  ASSERT_TRUE(append(*t, std::string(big_text, 'a')));
  const std::uint64_t fill = records::kMaxTranscriptBytes - last_line - t->written();
  ASSERT_TRUE(append(*t, std::string(fill - turn_line_length(2, 0), 'b')));
  ASSERT_EQ(t->written() + last_line, records::kMaxTranscriptBytes);

  auto over = append(*t, std::string(11, 'c'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTranscriptFileFull);
  auto exact = append(*t, std::string(10, 'c'));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->seq, 3u);
  EXPECT_EQ(stdfs::file_size(t->path()), records::kMaxTranscriptBytes);
  auto after = append(*t, "x");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kTranscriptFileFull);
}

TEST_F(TranscriptTest, AllTranscriptsTogetherStopAt512MiB) {
  const std::uint64_t header = header_line_length(kOwner, "project-1");
  const std::uint64_t turn = turn_line_length(1, 4);
  // Another account's transcript fills the rest up to the header and one turn.
  const stdfs::path other = data_ / "transcripts" / base::to_string(kOtherOwner) / (base::to_string(kSession) + ".jsonl");
  sparse_file(other, kMaxTranscriptStorageBytes - header - turn);
  // A link to a huge file outside is neither followed nor counted.
  sparse_file(data_ / "outside", 4 * kMaxTranscriptStorageBytes);
  stdfs::create_directory_symlink(data_, data_ / "transcripts" / "loop");
  stdfs::create_symlink(data_ / "outside", data_ / "transcripts" / "big.jsonl");

  auto t = open();
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(append(*t, "full"));  // exactly 512 MiB in all
  EXPECT_EQ(kept_transcript_storage(data_).value(), kMaxTranscriptStorageBytes);
  const std::string before = read_all(t->path());
  auto over = append(*t, "more");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTranscriptStorageFull);
  EXPECT_EQ(read_all(t->path()), before);

  // Room made outside the program: the kept total says full, the fresh measure lets the turn in.
  stdfs::resize_file(other, 1000);
  auto now = append(*t, "more");
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(now->seq, 2u);
  EXPECT_EQ(kept_transcript_storage(data_).value(), 1000 + stdfs::file_size(t->path()));
}

TEST_F(TranscriptTest, ANewTranscriptWhoseHeaderDoesNotFitIsNotLeftBehind) {
  const std::uint64_t header = header_line_length(kOwner, "project-1");
  sparse_file(data_ / "transcripts" / "local" / "old.jsonl", kMaxTranscriptStorageBytes - header + 1);
  auto t = open();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), kTranscriptStorageFull);
  EXPECT_FALSE(stdfs::exists(transcript_file_path(data_, kOwner, kSession)));
  stdfs::resize_file(data_ / "transcripts" / "local" / "old.jsonl", kMaxTranscriptStorageBytes - header);
  EXPECT_TRUE(open());
}

TEST_F(TranscriptTest, SessionsWritingAtOnceKeepTheTotalExact) {
  std::vector<LocalTranscript> open_ones;
  for (int i = 0; i < 4; ++i) {
    auto t = open(*base::new_uuid_v4(), i % 2 ? std::optional(kOwner) : std::nullopt);
    ASSERT_TRUE(t) << t.error();
    open_ones.push_back(std::move(*t));
  }
  std::vector<runtime::Task<Status>> writers;
  for (auto& t : open_ones) {
    auto body = [](runtime::Runtime& rt, LocalTranscript& t) -> boost::asio::awaitable<Status> {
      for (int n = 0; n < 40; ++n) {
        // Named: g++ 12 destroys temporaries inside a co_await twice.
        TurnInput turn{"turn " + std::to_string(n)};
        auto appended = co_await append_transcript_turn(rt, t, std::move(turn));
        CO_TRY(std::move(appended));
      }
      co_return Status{};
    };
    writers.push_back(runtime::spawn(runtime_, body(runtime_, t)));
  }
  for (auto& w : writers) {
    auto done = w.blocking_join();
    ASSERT_TRUE(done && *done);
  }
  std::uint64_t on_disk = 0;
  for (const auto& t : open_ones) {
    EXPECT_EQ(t.last_seq(), 40u);
    EXPECT_EQ(stdfs::file_size(t.path()), t.written());
    on_disk += t.written();
  }
  EXPECT_EQ(kept_transcript_storage(data_).value(), on_disk);
}

TEST_F(TranscriptTest, MeasuringWithoutTranscriptsGivesZero) {
  auto measured = measure_transcript_storage(base::posix_file_system(), data_);
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_EQ(*measured, 0u);
  write_all(data_ / "transcripts" / "a" / "b" / "notes.txt", "12345");
  write_all(data_ / "transcripts" / "x.jsonl", "123");
  EXPECT_EQ(measure_transcript_storage(base::posix_file_system(), data_).value(), 8u);
}

}  // namespace
}  // namespace tolvek::voice::test
