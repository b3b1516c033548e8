// The POSIX file system on a real temporary directory, the helpers on the seam, and the fault injector.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/fs.hpp"
#include "base/fs_faulty.hpp"
#include "base/temp_dir_fixture.hpp"

namespace tolvek::base {
namespace {

namespace stdfs = std::filesystem;

// Runs the POSIX file system on a temporary directory made for the test, then the helpers built on
// the same FileSystem interface, then the fault injector that wraps it. Tests prepare and inspect
// files with std::filesystem or direct system calls where they need a view independent of the code
// under test. The faulty wrapper passes calls on to the real file system unless a fault is set, so
// the same helpers can be seen failing and succeeding. Errors are compared by their errno value.
class FsTest : public test::TempDirTest {
 protected:
  // A reference only: the fixture doesn't own the file system, and the fault tests hand the same
  // object to their wrapper.
  FileSystem& real_ = posix_file_system();
};

// Returns the error of the first step that fails. Exclusive creation refuses an existing name, so
// there is never old content to cut; otherwise truncate drops it. The sync comes before the close
// because closing alone doesn't promise that the data has reached the disk.
FsStatus write_new_file(FileSystem& fs, const stdfs::path& path, std::string_view content, bool exclusive) {
  auto file = open_file(fs, path, {.access = OpenAccess::write, .create = true, .exclusive = exclusive, .truncate = !exclusive});
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write(as_bytes(content)); !w) return w;
  if (auto s = file->sync(); !s) return s;
  return file->close();
}

// Runs `op` on the file opened for writing; true when both succeed.
bool on_open_file(FileSystem& fs, const stdfs::path& path, const std::function<FsStatus(int)>& op) {
  auto file = open_file(fs, path, {.access = OpenAccess::write});
  // The chain stops at the first failure, and the status of the close counts as well. The file is
  // opened without create, so a missing path gives false.
  return file && op(file->fd()) && file->close();
}

TEST_F(FsTest, WriteSyncRenameAndReadBack) {
  const auto tmp = dir_ / ".tmpABC123";
  const auto target = dir_ / "settings.json";
  ASSERT_TRUE(write_new_file(real_, tmp, "{\"a\":1}", true));
  // The target exists beforehand, to show that the rename replaces it.
  write_plain(target, "old");
  ASSERT_TRUE(real_.rename(tmp, target));
  // Syncing the file covers its content only; the new name is an entry of the directory, which
  // needs a sync of its own.
  ASSERT_TRUE(real_.sync_directory(dir_));
  EXPECT_EQ(*read_text_file(real_, target), "{\"a\":1}");
  EXPECT_FALSE(*exists_no_follow(real_, tmp));
  // Appending adds to the end.
  auto file = open_file(real_, target, {.access = OpenAccess::write, .append = true});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(as_bytes("\n")));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(*read_text_file(real_, target), "{\"a\":1}\n");
}

TEST_F(FsTest, ExclusiveCreationNeverOpensAnExistingName) {
  const auto path = dir_ / ".tmpXXXXXX";
  write_plain(path, "keep");
  auto result = write_new_file(real_, path, "new", true);
  ASSERT_FALSE(result);
  // The error must come from the open itself, before the first byte is written, or "keep" would be
  // lost.
  EXPECT_EQ(result.error().code, EEXIST);
  EXPECT_EQ(*read_text_file(real_, path), "keep");
}

TEST_F(FsTest, StatTellsMissingFromOtherFailures) {
  write_plain(dir_ / "file", "12345");
  stdfs::create_directory(dir_ / "sub");
  stdfs::create_symlink(dir_ / "file", dir_ / "link");
  stdfs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  auto file = real_.stat(dir_ / "file", false);
  // Two layers: the outer result tells whether the question could be answered, the inner optional
  // whether anything is there. Both must hold before the fields are read.
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->kind, FileKind::regular);
  EXPECT_EQ((*file)->size, 5u);
  EXPECT_EQ((*real_.stat(dir_ / "sub", false))->kind, FileKind::directory);
  // The second argument decides whether a final link is followed: false describes the link, true
  // what it points at.
  EXPECT_EQ((*real_.stat(dir_ / "link", false))->kind, FileKind::symlink);
  EXPECT_EQ((*real_.stat(dir_ / "link", true))->kind, FileKind::regular);
  EXPECT_EQ((*real_.stat(dir_ / "dangling", false))->kind, FileKind::symlink);
  EXPECT_FALSE(real_.stat(dir_ / "dangling", true)->has_value());  // target missing

  // ENOENT and ENOTDIR (a file used as a directory) both mean "nothing there".
  EXPECT_FALSE(real_.stat(dir_ / "missing", false)->has_value());
  EXPECT_FALSE(real_.stat(dir_ / "file" / "child", false)->has_value());

  // Any other failure is an error, never "missing".
  auto too_long = real_.stat(dir_ / std::string(300, 'n'), false);
  // A single name of 300 bytes is over the usual limit of 255, so the system refuses the path
  // without looking for it.
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, ENAMETOOLONG);
  EXPECT_NE(too_long.error().message.find("(os error"), std::string::npos);

  // The link itself exists even though its target doesn't. A check that followed links would call
  // this name free.
  EXPECT_TRUE(*exists_no_follow(real_, dir_ / "dangling"));
  EXPECT_FALSE(*exists_no_follow(real_, dir_ / "missing"));
}

TEST_F(FsTest, StatOfAnUnreadableDirectoryIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  stdfs::create_directory(dir_ / "locked");
  write_plain(dir_ / "locked" / "inside", "x");
  ::chmod((dir_ / "locked").c_str(), 0);
  // Reaching a name needs search permission on its folder, not on the file. The result is kept and
  // the mode put back before the assertions, so a failing one can't leave a folder that cleanup is
  // unable to empty.
  auto st = real_.stat(dir_ / "locked" / "inside", false);
  ::chmod((dir_ / "locked").c_str(), 0700);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, EACCES);
}

TEST_F(FsTest, LengthModeAndLinksOfFiles) {
  // The length is cut and extended without moving the position: an appending write lands at the end.
  write_plain(dir_ / "journal", "line one\ngarbage");
  {
    auto file = open_file(real_, dir_ / "journal", {.access = OpenAccess::write, .append = true});
    ASSERT_TRUE(file);
    // "line one" and its line break take 9 bytes, so exactly the garbage goes.
    ASSERT_TRUE(file->set_length(9));
    ASSERT_TRUE(file->write(as_bytes("line two\n")));
    // The file holds 9 + 9 = 18 bytes by now, so growing it to 20 adds two zero bytes.
    ASSERT_TRUE(file->set_length(20));
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(*read_text_file(real_, dir_ / "journal"), std::string("line one\nline two\n\0\0", 20));

  // The mode is set exactly, whatever the umask.
  const mode_t umask_before = ::umask(077);
  {
    auto file = open_file(real_, dir_ / "shared", {.access = OpenAccess::write, .create = true, .mode = 0644});
    ASSERT_TRUE(file);
    // Creation is subject to the umask: 0644 without the bits of 077 leaves 0600.
    EXPECT_EQ((*real_.stat(dir_ / "shared", false))->mode, 0600u);
    // Setting the mode on the open descriptor ignores the umask, so the group and other bits come
    // back.
    ASSERT_TRUE(real_.set_mode(file->fd(), 0644));
    ASSERT_TRUE(file->close());
  }
  ::umask(umask_before);
  EXPECT_EQ((*real_.stat(dir_ / "shared", false))->mode, 0644u);

  // A link's stored text, relative or long, as it is; a path that is no link is EINVAL.
  const std::string long_target = std::string(300, 'x') + "/target";
  stdfs::create_symlink("../elsewhere/file", dir_ / "relative");
  // The text is 307 characters long and its target doesn't exist. readlink cuts a text that is too
  // long for its buffer without an error, so only a long link shows that the whole text is
  // returned.
  stdfs::create_symlink(long_target, dir_ / "long");
  EXPECT_EQ(*real_.read_link(dir_ / "relative"), "../elsewhere/file");
  EXPECT_EQ(*real_.read_link(dir_ / "long"), long_target);
  auto not_a_link = real_.read_link(dir_ / "journal");
  ASSERT_FALSE(not_a_link);
  EXPECT_EQ(not_a_link.error().code, EINVAL);
  EXPECT_TRUE(is_not_found(real_.read_link(dir_ / "missing").error()));
}

// Folders become exactly 0700 and files keep only their owner's bits; a link at the path is refused
// and its target left as it was.
TEST_F(FsTest, RestrictingToTheOwnerNarrowsWithoutFollowingLinks) {
  stdfs::create_directories(dir_ / "folder");
  write_plain(dir_ / "file", "x");
  write_plain(dir_ / "target", "x");
  stdfs::create_symlink(dir_ / "folder", dir_ / "folder-link");
  stdfs::create_symlink(dir_ / "target", dir_ / "file-link");
  struct Case {
    const char* name;
    bool directory;
    // 0 means the mode isn't set first. chmod follows links, so setting it on a link row would
    // alter the very target that must stay untouched.
    mode_t before;
    std::uint32_t after;  // 0: the call fails
  };
  // Files lose bits and gain none: 0755 becomes 0700 and 0400 stays 0400. Folders are set
  // outright, so 0500 gains the owner's write bit.
  const Case cases[] = {
      {"folder", true, 0755, 0700},     {"folder", true, 0700, 0700},  {"folder", true, 0500, 0700},
      {"file", false, 0644, 0600},      {"file", false, 0755, 0700},   {"file", false, 0400, 0400},
      {"folder-link", true, 0, 0},      {"file-link", false, 0, 0},    {"missing", true, 0, 0},
  };
  ::chmod((dir_ / "target").c_str(), 0644);
  for (const Case& c : cases) {
    // The mode appears in decimal in the trace: 0755 shows as 493.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.before));
    const stdfs::path path = dir_ / c.name;
    if (c.before != 0) {
      ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    }
    const auto made = restrict_to_owner(path, c.directory);
    if (c.after == 0) {
      EXPECT_FALSE(made);
      continue;
    }
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ((*real_.stat(path, false))->mode, c.after);
  }
  // Still the mode set before the loop, so the refused "file-link" row didn't reach through to its
  // target.
  EXPECT_EQ((*real_.stat(dir_ / "target", false))->mode, 0644u);
  EXPECT_EQ((*real_.stat(dir_ / "folder", false))->mode, 0700u);
  EXPECT_EQ(restrict_to_owner(dir_ / "missing", false).error().code, ENOENT);
  // A file where a folder is asked for is not changed either.
  ::chmod((dir_ / "file").c_str(), 0644);
  EXPECT_FALSE(restrict_to_owner(dir_ / "file", true));
  EXPECT_EQ((*real_.stat(dir_ / "file", false))->mode, 0644u);
}

// The identity and times that tell a replaced or touched file from the one seen before.
TEST_F(FsTest, StatTellsAReplacedFileApart) {
  write_plain(dir_ / "a", "same");
  auto first = real_.stat(dir_ / "a", true);
  ASSERT_TRUE(first && *first);
  // Also the source of the times put on the replacement further down, so it must be read before
  // the rename.
  struct stat raw {};
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &raw), 0);
  EXPECT_EQ((*first)->inode, static_cast<std::uint64_t>(raw.st_ino));
  EXPECT_EQ((*first)->device, static_cast<std::uint64_t>(raw.st_dev));
  // Seconds and nanoseconds are joined in 64 bits; comparing whole seconds would miss two changes
  // within the same second.
  EXPECT_EQ((*first)->modified_ns, raw.st_mtim.tv_sec * 1'000'000'000LL + raw.st_mtim.tv_nsec);
  EXPECT_EQ((*first)->changed_ns, raw.st_ctim.tv_sec * 1'000'000'000LL + raw.st_ctim.tv_nsec);
  EXPECT_EQ((*first)->modified_unix_ms, (*first)->modified_ns / 1'000'000);

  // Same size, same content, the old modification time put back: only the inode tells.
  write_plain(dir_ / "b", "same");
  // The order is fixed by utimensat: access time first, modification time second.
  const timespec times[2] = {raw.st_atim, raw.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "b").c_str(), times, 0), 0);
  // The rename moves b's inode under the name a. Both files exist until then, so their inode
  // numbers must differ; deleting a first could let the system hand its number out again.
  ASSERT_TRUE(real_.rename(dir_ / "b", dir_ / "a"));
  auto second = real_.stat(dir_ / "a", true);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->modified_ns, (*first)->modified_ns);
  EXPECT_NE((*second)->inode, (*first)->inode);
}

TEST_F(FsTest, ListGivesEntriesWithKindsWithoutFollowingLinks) {
  write_plain(dir_ / "a.json", "1");
  stdfs::create_directory(dir_ / "d");
  stdfs::create_directory_symlink(dir_ / "d", dir_ / "dl");
  auto entries = real_.list(dir_);
  ASSERT_TRUE(entries);
  // A directory gives its entries in no fixed order; sorted by name they are a.json, d and dl,
  // which the indexes below rely on.
  std::sort(entries->begin(), entries->end(), [](auto& x, auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "a.json");
  EXPECT_EQ((*entries)[0].kind, FileKind::regular);
  EXPECT_EQ((*entries)[1].kind, FileKind::directory);
  EXPECT_EQ((*entries)[2].kind, FileKind::symlink);
  auto missing = real_.list(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST_F(FsTest, DirectoriesAreCreatedAndRemovedWithoutFollowingLinks) {
  const auto deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(create_directories(real_, deep));
  ASSERT_TRUE(create_directories(real_, deep));  // already there
  write_plain(deep / "f", "x");
  write_plain(dir_ / "file", "x");
  // "file" is a regular file, so nothing can be created below it and the error is ENOTDIR.
  auto blocked = create_directories(real_, dir_ / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ENOTDIR);

  // A link inside the tree is removed, its target kept.
  stdfs::create_directory(dir_ / "outside");
  write_plain(dir_ / "outside" / "precious", "keep");
  stdfs::create_directory_symlink(dir_ / "outside", dir_ / "a" / "link");
  // The walk has to remove "link" as an entry. Following it would delete "precious" in a folder
  // outside the tree.
  ASSERT_TRUE(remove_tree(real_, dir_ / "a"));
  EXPECT_FALSE(stdfs::exists(dir_ / "a"));
  EXPECT_EQ(*read_text_file(real_, dir_ / "outside" / "precious"), "keep");
  // A missing tree counts as success here, while remove on a missing name, tested below, reports
  // not found.
  EXPECT_TRUE(remove_tree(real_, dir_ / "a"));  // nothing there

  // remove takes files, links and empty directories, not full ones.
  stdfs::create_directory(dir_ / "full");
  write_plain(dir_ / "full" / "x", "x");
  auto full = real_.remove(dir_ / "full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ENOTEMPTY);
  ASSERT_TRUE(real_.remove(dir_ / "full" / "x"));
  ASSERT_TRUE(real_.remove(dir_ / "full"));
  auto gone = real_.remove(dir_ / "full");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_not_found(gone.error()));
}

TEST_F(FsTest, ReadFileRespectsTheLimit) {
  write_plain(dir_ / "big", std::string(100'000, 'z'));
  // The limit is inclusive: a file of exactly that size is read whole, and one byte less of limit
  // gives an error instead of a shortened text.
  EXPECT_EQ(read_file(real_, dir_ / "big", 100'000)->size(), 100'000u);
  auto over = read_file(real_, dir_ / "big", 99'999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);
  auto missing = read_file(real_, dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST_F(FsTest, FaultyFileSystemFailsExactlyTheNthCallOfAKind) {
  FaultyFileSystem faulty(real_);
  // Calls are counted from one and for each kind separately, so the open before the writes doesn't
  // use up a turn. Only the second write fails; the third goes through again.
  faulty.fail_nth(FsOp::write, 2, ENOSPC);
  auto file = open_file(faulty, dir_ / "f", {.access = OpenAccess::write, .create = true});
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write(as_bytes("one")));
  auto second = file->write(as_bytes("two"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ENOSPC);
  EXPECT_EQ(second.error().message, os_error_text(ENOSPC));
  EXPECT_TRUE(file->write(as_bytes("three")));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(*read_text_file(real_, dir_ / "f"), "onethree");  // the failed call did nothing
  // The failed call is counted too. The read-back above goes through real_ and so leaves these
  // counts alone.
  EXPECT_EQ(faulty.count(FsOp::write), 3u);
  EXPECT_EQ(faulty.count(FsOp::open), 1u);
  EXPECT_EQ(faulty.count(FsOp::close), 1u);
}

TEST_F(FsTest, FaultyFileSystemCoversEveryKind) {
  write_plain(dir_ / "src", "x");
  struct Case {
    FsOp op;
    // Takes the file system as an argument so that the same call can run twice, once with the
    // fault and once without.
    std::function<bool(FileSystem&)> call;  // true when the call succeeded
  };
  // The rows run in order and share one directory. The remove row needs n1, which the
  // create_directory row leaves behind after its second run. Renaming src onto itself changes
  // nothing, so later rows still find it, and "w" is opened without exclusive because a failed
  // first run may already have created it.
  const Case cases[] = {
      {FsOp::open, [&](FileSystem& fs) { return open_file(fs, dir_ / "src", {}).has_value(); }},
      {FsOp::read, [&](FileSystem& fs) { return read_file(fs, dir_ / "src").has_value(); }},
      {FsOp::close, [&](FileSystem& fs) { return read_file(fs, dir_ / "src").has_value(); }},
      {FsOp::write, [&](FileSystem& fs) { return write_new_file(fs, dir_ / "w", "x", false).has_value(); }},
      {FsOp::sync, [&](FileSystem& fs) { return write_new_file(fs, dir_ / "w", "x", false).has_value(); }},
      {FsOp::stat, [&](FileSystem& fs) { return fs.stat(dir_ / "src", false).has_value(); }},
      {FsOp::rename, [&](FileSystem& fs) { return fs.rename(dir_ / "src", dir_ / "src").has_value(); }},
      {FsOp::list, [&](FileSystem& fs) { return fs.list(dir_).has_value(); }},
      {FsOp::create_directory, [&](FileSystem& fs) { return create_directories(fs, dir_ / "n1" / "n2").has_value(); }},
      {FsOp::sync_directory, [&](FileSystem& fs) { return fs.sync_directory(dir_).has_value(); }},
      {FsOp::remove, [&](FileSystem& fs) { return remove_tree(fs, dir_ / "n1").has_value(); }},
      {FsOp::set_length,
       [&](FileSystem& fs) { return on_open_file(fs, dir_ / "src", [&](int fd) { return fs.set_length(fd, 1); }); }},
      {FsOp::set_mode,
       [&](FileSystem& fs) { return on_open_file(fs, dir_ / "src", [&](int fd) { return fs.set_mode(fd, 0600); }); }},
      {FsOp::read_link, [&](FileSystem& fs) { return fs.read_link(dir_ / "src-link").has_value(); }},
  };
  // The table only stores the calls, so the link is in time as long as it is made before the loop.
  stdfs::create_symlink("src", dir_ / "src-link");
  // An operation added to FsOp and its count without a row here fails at this line.
  ASSERT_EQ(std::size(cases), kFsOpCount);
  for (const auto& c : cases) {
    FaultyFileSystem faulty(real_);
    faulty.fail_always(c.op, EIO);
    EXPECT_FALSE(c.call(faulty)) << static_cast<int>(c.op);
    // Shows that the call reached the faulty operation and didn't fail at an earlier step.
    EXPECT_GE(faulty.count(c.op), 1u);
    // Removes the fault but keeps the directory as it is. The same call must now succeed, which
    // shows that the fault alone made it fail.
    faulty.clear();
    EXPECT_TRUE(c.call(faulty)) << static_cast<int>(c.op);
  }
}

TEST_F(FsTest, FaultInDirectoryCreationLeavesTheParentsMadeSoFar) {
  FaultyFileSystem faulty(real_);
  // The first creation makes p and the second, for q, fails, so r is never tried.
  faulty.fail_nth(FsOp::create_directory, 2, EACCES);
  auto made = create_directories(faulty, dir_ / "p" / "q" / "r");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, EACCES);
  EXPECT_TRUE(stdfs::is_directory(dir_ / "p"));
  EXPECT_FALSE(stdfs::exists(dir_ / "p" / "q"));
  // The fault was for one call only. The repeat accepts the existing p and completes the rest, so
  // a failed creation can simply be run again.
  EXPECT_TRUE(create_directories(faulty, dir_ / "p" / "q" / "r"));
}

}  // namespace
}  // namespace tolvek::base
