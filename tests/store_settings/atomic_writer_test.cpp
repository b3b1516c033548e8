// The capped JSON writer on a real temporary directory, with the fault injector in front of it (the
// byte writer it shares its core with is tested in base).
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "base/atomic_file.hpp"
#include "base/fs_faulty.hpp"
#include "store/atomic_writer.hpp"
#include "store_settings/temp_dir.hpp"

namespace tolvek::store {
namespace {

using base::FaultyFileSystem;
using base::FsOp;
using test::TempDirTest;
namespace stdfs = std::filesystem;

// A JSON string whose text (quotes included) is exactly `bytes` long.
JsonValueWriter string_of_length(std::uint64_t bytes) {
  // The style argument is ignored, so a pretty and a compact write give the same length. A size of
  // 5000 comes out as a quote, 4096 letters, 902 letters and a quote.
  return [bytes](json::Sink& sink, json::Style) -> Status {
    if (auto r = sink.write("\""); !r) return r;
    const std::string chunk(4096, 'a');
    // Two bytes go to the quotes. The size must be at least 2, since the unsigned subtraction
    // would otherwise wrap round to a huge count.
    std::uint64_t left = bytes - 2;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      // Stopping at the first refusal hands the sink's own error back, which is how the cap
      // message reaches the caller unchanged.
      if (auto r = sink.write(std::string_view(chunk).substr(0, n)); !r) return r;
      left -= n;
    }
    return sink.write("\"");
  };
}

using AtomicWriterTest = TempDirTest;

TEST_F(AtomicWriterTest, JsonWriterCreatesDirectoriesAndReturnsTheFileSize) {
  const auto target = dir_ / "a" / "b" / "state.json";
  boost::json::value value = boost::json::parse(R"({"k":[1,2,{"x":"\u0001é"}],"e":[],"o":{}})");
  // Neither "a" nor "b" exists yet, so this write succeeds only if the writer makes the whole
  // chain of parent directories.
  auto pretty = write_json_file_capped(target, value, LOCAL_NOTES_LIMIT_BYTES, true);
  ASSERT_TRUE(pretty) << pretty.error();
  const std::string text = read_plain(target);
  EXPECT_EQ(*pretty, text.size());
  // The control character is written as an escape while é stays as its two UTF-8 bytes, and empty
  // containers stay on one line even in pretty style.
  EXPECT_EQ(text,
            "{\n  \"k\": [\n    1,\n    2,\n    {\n      \"x\": \"\\u0001\xC3\xA9\"\n    }\n  ],\n"
            "  \"e\": [],\n  \"o\": {}\n}");
  // The second write goes over the longer pretty file, so an exact match also shows that no tail
  // of the old text is left.
  auto compact = write_json_file_capped(target, value, LOCAL_NOTES_LIMIT_BYTES, false);
  ASSERT_TRUE(compact) << compact.error();
  EXPECT_EQ(read_plain(target), "{\"k\":[1,2,{\"x\":\"\\u0001\xC3\xA9\"}],\"e\":[],\"o\":{}}");
  EXPECT_EQ(*compact, read_plain(target).size());
  // The target is alone in its directory after two writes, so neither left a temporary file
  // behind.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWriterTest, PathsWithoutParentDirectory) {
  // No parent directory at all.
  auto json = write_json_file_capped("/", boost::json::value(nullptr), LOCAL_NOTES_LIMIT_BYTES, true);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), "Notes storage has no parent directory");
  auto json_empty = write_json_file_capped("", boost::json::value(nullptr), LOCAL_NOTES_LIMIT_BYTES, true);
  ASSERT_FALSE(json_empty);
  EXPECT_EQ(json_empty.error(), "Notes storage has no parent directory");
  // The lower-level entry point words the same refusal differently, so the two messages are
  // checked separately.
  auto atomically = write_json_atomically(base::posix_file_system(), "/", json_value_writer(nullptr),
                                          LOCAL_NOTES_LIMIT_BYTES, 0, false);
  ASSERT_FALSE(atomically);
  EXPECT_EQ(atomically.error(), "Storage path has no parent directory");
}

TEST_F(AtomicWriterTest, NotesCapAtSixtyFourMebibytesOnANewTarget) {
  const auto target = dir_ / "sessions.json";
  auto over = write_json_file_capped(target, string_of_length(LOCAL_NOTES_LIMIT_BYTES + 1), LOCAL_NOTES_LIMIT_BYTES,
                                     false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kNotesLimitMessage);
  // An empty directory rules out a leftover temporary file as well as a partial target.
  EXPECT_TRUE(names_in(dir_).empty());

  // The refused write left no target whose size could raise the cap, so the limit alone decides
  // here, and a text of exactly that size still fits.
  auto exact = write_json_file_capped(target, string_of_length(LOCAL_NOTES_LIMIT_BYTES), LOCAL_NOTES_LIMIT_BYTES,
                                      false);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, LOCAL_NOTES_LIMIT_BYTES);
  EXPECT_EQ(stdfs::file_size(target), LOCAL_NOTES_LIMIT_BYTES);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"sessions.json"});
}

// The effective cap is the larger of the limit and the target's size before the write; a small limit
// shows the rule without 70 MiB files.
TEST_F(AtomicWriterTest, EffectiveCapFollowsTheTargetsPreviousSize) {
  const auto target = dir_ / "notes.json";
  constexpr std::uint64_t limit = 1000;
  write_plain(target, std::string(1500, 'x'));
  struct Step {
    std::uint64_t size;
    bool accepted;
  };
  // 1501 bytes over a 1500-byte file is refused (the old file stays); 1500 and then 600 are written,
  // after which the cap is the limit again.
  const std::array<Step, 5> steps{{{1501, false}, {1500, true}, {600, true}, {1001, false}, {1000, true}}};
  for (const Step& step : steps) {
    // The steps depend on their order, because each one starts from the file the previous one
    // left. The refusal of 1501 keeps the 1500-byte file, so 1500 still fits; after 600 the cap is
    // max(1000, 600) = 1000, which refuses 1001.
    const std::string before = read_plain(target);
    auto written = write_json_file_capped(target, string_of_length(step.size), limit, true);
    EXPECT_EQ(written.has_value(), step.accepted) << step.size;
    if (written) {
      EXPECT_EQ(*written, step.size);
      EXPECT_EQ(stdfs::file_size(target), step.size);
    } else {
      EXPECT_EQ(written.error(), kNotesLimitMessage);
      EXPECT_EQ(read_plain(target), before);
    }
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"notes.json"});
  }
  // The file now has 1000 bytes, so neither its size nor the earlier limit would admit 5000;
  // passing NO_NOTES_LIMIT is what lets it through.
  EXPECT_TRUE(write_json_file_capped(target, string_of_length(5000), NO_NOTES_LIMIT, false));
}

TEST_F(AtomicWriterTest, PrettyIndentationCountsAgainstTheCap) {
  const auto target = dir_ / "list.json";
  boost::json::value value = boost::json::parse(R"([1,2,3,4,5,6,7,8,9,10])");
  // The compact size serves as the cap below: 11 digits, 9 commas and 2 brackets make 22 bytes.
  // The pretty form puts each number on its own indented line and needs 53.
  auto compact = write_json_file_capped(target, value, NO_NOTES_LIMIT, false);
  ASSERT_TRUE(compact);
  stdfs::remove(target);
  EXPECT_TRUE(write_json_file_capped(target, value, *compact, false));
  // With the target gone, the final existence check can tell that the refused pretty write created
  // nothing.
  stdfs::remove(target);
  auto pretty = write_json_file_capped(target, value, *compact, true);
  ASSERT_FALSE(pretty);
  EXPECT_EQ(pretty.error(), kNotesLimitMessage);
  EXPECT_FALSE(stdfs::exists(target));
}

TEST_F(AtomicWriterTest, ValueWriterFailureIsReportedAndLeavesTheTarget) {
  const auto target = dir_ / "x.json";
  write_plain(target, "old");
  // This writer fails after some output has already gone to the sink, so the test covers a
  // half-written value: its text must not reach the target, and its own message must come back.
  JsonValueWriter broken = [](json::Sink& sink, json::Style) -> Status {
    if (auto r = sink.write("[1,"); !r) return r;
    return fail("cannot write this value");
  };
  auto r = write_json_file_capped(target, broken, LOCAL_NOTES_LIMIT_BYTES, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write this value");
  EXPECT_EQ(read_plain(target), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"x.json"});
}

TEST_F(AtomicWriterTest, CappedWriterTakesWholeChunksOnly) {
  FaultyFileSystem fs;
  base::OpenOptions options{.access = base::OpenAccess::write, .create = true};
  auto fd = fs.open(dir_ / "raw", options);
  ASSERT_TRUE(fd);
  CappedWriter writer(fs, *fd, 10);
  EXPECT_TRUE(capped_writer_write(writer, ""));
  EXPECT_TRUE(capped_writer_write(writer, "123456"));
  // 6 + 5 = 11 is over the cap of 10, so the chunk is refused whole; the count stays at 6 instead
  // of the room being filled with its first four bytes.
  auto refused = capped_writer_write(writer, "12345");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotesLimitMessage);
  EXPECT_TRUE(writer.cap_reached());
  EXPECT_EQ(writer.count(), 6u);
  EXPECT_TRUE(capped_writer_write(writer, "1234"));  // exactly fills the room
  EXPECT_EQ(writer.count(), 10u);
  EXPECT_FALSE(capped_writer_write(writer, "1"));
  EXPECT_EQ(fs.count(FsOp::write), 0u);  // still buffered
  // Until this flush the accepted bytes exist only in the writer's buffer, so it has to come
  // before the descriptor is closed.
  ASSERT_TRUE(writer.flush());
  ASSERT_TRUE(fs.close(*fd));
  EXPECT_EQ(read_plain(dir_ / "raw"), "1234561234");
}

TEST_F(AtomicWriterTest, UnreadableTargetMetadataStopsBeforeAnythingIsCreated) {
  const auto target = dir_ / "new-dir" / "sessions.json";
  FaultyFileSystem fs;
  // The cap depends on the target's present size, so a failing stat leaves it unknown. The write
  // has to stop there, before it makes the directory or opens a file.
  fs.fail_nth(FsOp::stat, 1, EACCES);
  auto r = write_json_file_capped(fs, target, json_value_writer(nullptr), LOCAL_NOTES_LIMIT_BYTES, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  EXPECT_FALSE(stdfs::exists(dir_ / "new-dir"));
  EXPECT_EQ(fs.count(FsOp::open), 0u);
}

// Every file operation of a write fails in turn: the target holds the old or the new content, a
// failure says what failed, no temporary file is left, and the next write succeeds.
TEST_F(AtomicWriterTest, EveryOperationOfAWriteFailingInTurn) {
  const std::string old_content = "old content";
  const std::string new_content(20000, 'n');  // more than one buffer of the capped writer
  boost::json::value new_value = boost::json::string(new_content);
  const std::string new_json = "\"" + new_content + "\"";
  enum class Writer { bytes, json };
  for (Writer which : {Writer::bytes, Writer::json}) {
    const auto target = dir_ / "sub" / "file.json";
    // Both writers are brought to one signature and produce the same bytes, so a single loop can
    // check them against the same expected content.
    auto run = [&](base::FileSystem& fs) -> Status {
      if (which == Writer::bytes) return write_file_atomically(fs, target, std::string_view(new_json));
      auto r = write_json_file_capped(fs, target, json_value_writer(new_value), LOCAL_NOTES_LIMIT_BYTES, false);
      if (!r) return fail(r.error());
      return {};
    };
    // Count the operations of one clean write.
    stdfs::create_directories(target.parent_path());
    // The count is taken with an old file in place, as in the failing runs below, so that call
    // number nth means the same operation in both.
    write_plain(target, old_content);
    FaultyFileSystem counter;
    ASSERT_TRUE(run(counter));
    std::array<std::size_t, base::kFsOpCount> counts{};
    for (std::size_t op = 0; op < base::kFsOpCount; ++op) counts[op] = counter.count(static_cast<FsOp>(op));
    // A kind of operation with a zero count is skipped by the loop below, so this makes sure that
    // the folder flush is really among the failures tried.
    ASSERT_GT(counts[static_cast<std::size_t>(FsOp::sync_directory)], 0u);

    for (std::size_t op = 0; op < base::kFsOpCount; ++op) {
      for (std::size_t nth = 1; nth <= counts[op]; ++nth) {
        for (int code : {EIO, ENOSPC}) {
          SCOPED_TRACE(testing::Message() << (which == Writer::bytes ? "bytes" : "json") << " op " << op
                                          << " call " << nth << " errno " << code);
          write_plain(target, old_content);
          FaultyFileSystem fs;
          fs.fail_nth(static_cast<FsOp>(op), nth, code);
          Status r = run(fs);
          const std::string now = read_plain(target);
          EXPECT_TRUE(now == old_content || now == new_json) << now.substr(0, 40);
          // An injected failure does not have to fail the write: one in the folder flush after the
          // rename still ends in success, and then only the new content is acceptable.
          if (r) {
            EXPECT_EQ(now, new_json);
          } else {
            EXPECT_EQ(r.error(), base::os_error_text(code));
          }
          EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.json"});
          base::FaultyFileSystem clean;
          // Running again over whatever the failure left shows that it does not block a later
          // write.
          ASSERT_TRUE(run(clean));
          EXPECT_EQ(read_plain(target), new_json);
        }
      }
    }
  }
}

// Once the rename is done the new content is what every reader sees: a folder flush that fails then
// cannot be undone, so both writers (settings-style bytes, sessions-style capped JSON) succeed and the
// failure goes to the durability warning, once.
std::vector<std::string>& flush_warnings() {
  // The sink lambda captures nothing, so the lines are kept in static storage that both it and the
  // test can reach.
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(AtomicWriterTest, AFailedFolderFlushAfterTheRenameSucceedsAndIsTold) {
  base::set_durability_warning_sink([](std::string_view line) noexcept { flush_warnings().emplace_back(line); });
  // A failed ASSERT returns from the test early; the destructor still clears the sink then, so
  // later tests do not add to this list.
  struct Restore {
    ~Restore() { base::set_durability_warning_sink(nullptr); }
  } restore;
  const std::string new_json = "{\"theme\":\"dark\"}";
  const boost::json::value new_value = boost::json::parse(new_json);
  enum class Writer { bytes, json };
  for (Writer which : {Writer::bytes, Writer::json}) {
    SCOPED_TRACE(which == Writer::bytes ? "bytes" : "json");
    const auto target = dir_ / (which == Writer::bytes ? "settings" : "sessions") / "file.json";
    stdfs::create_directories(target.parent_path());
    write_plain(target, "{}");
    // Both passes share the list, so it is emptied to make the count of one below belong to this
    // writer alone.
    flush_warnings().clear();
    FaultyFileSystem fs;
    // Failing each flush rather than just the first means a retry could not hide the error, and
    // the count of 1 below shows that none is made.
    fs.fail_always(FsOp::sync_directory, EIO);
    if (which == Writer::bytes) {
      EXPECT_TRUE(write_file_atomically(fs, target, std::string_view(new_json)));
    } else {
      auto written = write_json_file_capped(fs, target, json_value_writer(new_value), LOCAL_NOTES_LIMIT_BYTES, false);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(*written, new_json.size());
    }
    EXPECT_EQ(fs.count(FsOp::sync_directory), 1u);
    EXPECT_EQ(read_plain(target), new_json);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.json"});
    // This has to be an ASSERT, because the next checks index the first element and an empty list
    // would make that undefined.
    ASSERT_EQ(flush_warnings().size(), 1u);
    EXPECT_NE(flush_warnings()[0].find(base::os_error_text(EIO)), std::string::npos) << flush_warnings()[0];
    EXPECT_NE(flush_warnings()[0].find(target.parent_path().string()), std::string::npos) << flush_warnings()[0];
  }
}

}  // namespace
}  // namespace tolvek::store
