// The atomic whole-file writer on a real temporary directory, with the fault injector in front of it:
// temporary files, rename retries, the mode of new and replaced files, links, and every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/atomic_file.hpp"
#include "base/fs_faulty.hpp"
#include "base/temp_dir_fixture.hpp"

namespace tolvek::base {
namespace {

namespace stdfs = std::filesystem;

class AtomicFileTest : public test::TempDirTest {
 protected:
  // stat follows links, so for a link this is the mode of the file it leads to. The mask drops the
  // file type and keeps the permission, set-id and sticky bits.
  static std::uint32_t mode_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

// Sets the umask for one scope, so that a test shows which modes ignore it.
struct ScopedUmask {
  // umask() returns the mask it replaces, which is kept for the destructor. The mask belongs to
  // the whole process, so it must be put back before another test runs.
  explicit ScopedUmask(mode_t mask) : before(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before); }
  mode_t before;
};

TEST_F(AtomicFileTest, PathWithoutParentOrWithAMissingDirectory) {
  // Neither path has a directory in which a temporary file could be made, so both are refused with
  // a message of their own rather than a system error.
  for (const char* path : {"/", ""}) {
    auto r = write_file_atomically(path, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Storage path has no parent directory");
  }
  // The directory is not created.
  auto missing = write_file_atomically(dir_ / "missing" / "settings.json", "{}");
  ASSERT_FALSE(missing);
  // Written out in full to pin the wording of system errors; the other tests compare with
  // os_error_text().
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(dir_).empty());
}

// Only EACCES is tried again, up to four attempts in all. EPERM appears in the table with four
// attempts too, so it counts as a denied access, while EXDEV fails on the first.
TEST_F(AtomicFileTest, RenameRetriesOnlyAccessDenied) {
  struct Case {
    const char* name;
    int code;
    // How many renames in a row are refused, counted from the first.
    std::size_t failures;
    bool succeeds;
    std::size_t attempts;
  };
  const std::array<Case, 4> cases{{
      {"three refusals then allowed", EACCES, 3, true, 4},
      {"four refusals", EACCES, 4, false, 4},
      {"permission refusals", EPERM, 4, false, 4},
      {"other failure fails at once", EXDEV, 1, false, 1},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir_ / "settings.json";
    // Every case starts from the old content, whatever the case before it left.
    write_plain(target, "old");
    FaultyFileSystem fs;
    for (std::size_t n = 1; n <= c.failures; ++n) fs.fail_nth(FsOp::rename, n, c.code);
    const auto start = std::chrono::steady_clock::now();
    auto r = write_file_atomically(fs, target, std::string_view("new"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.has_value(), c.succeeds);
    EXPECT_EQ(fs.count(FsOp::rename), c.attempts);
    // Four attempts have three pauses between them, and together these must last at least 150 ms.
    // There is no upper limit, because a busy machine may take longer.
    if (c.attempts == 4) {
      EXPECT_GE(waited, std::chrono::milliseconds(150));
    }
    if (!c.succeeds) {
      EXPECT_EQ(r.error(), os_error_text(c.code));
      // The old file is untouched until a rename succeeds, so giving up loses nothing.
      EXPECT_EQ(read_plain(target), "old");
    } else {
      EXPECT_EQ(read_plain(target), "new");
    }
    // The temporary file must be gone after success and after failure alike.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(AtomicFileTest, TakenTemporaryNameIsNeverOpened) {
  const auto target = dir_ / "settings.json";
  FaultyFileSystem fs;
  // EEXIST says that the chosen temporary name is taken. The writer must try again rather than
  // open that file, which could belong to another writer: two refusals and one success make three
  // opens.
  fs.fail_nth(FsOp::open, 1, EEXIST);
  fs.fail_nth(FsOp::open, 2, EEXIST);
  ASSERT_TRUE(write_file_atomically(fs, target, std::string_view("{}")));
  EXPECT_EQ(fs.count(FsOp::open), 3u);
  EXPECT_EQ(read_plain(target), "{}");
}

TEST_F(AtomicFileTest, ModeOfNewAndReplacedFiles) {
  // A mask of 077 would cut 0644 down to 0600, so the cases that expect 0644 pass only if the mode
  // is set regardless of the mask.
  const ScopedUmask umask(077);
  // The defaults: mode 0600, and the replaced file's mode is not kept.
  const AtomicWriteOptions store_file{};
  const AtomicWriteOptions desktop_file{.new_file_mode = 0644, .keep_mode = true};
  const AtomicWriteOptions new_mode_only{.new_file_mode = 0644};
  struct Case {
    const char* name;
    AtomicWriteOptions options;
    std::optional<std::uint32_t> existing;  // the mode of the file replaced, if any
    std::uint32_t expected;
  };
  const std::array<Case, 6> cases{{
      {"a store's new file is private", store_file, std::nullopt, 0600},
      {"a store's replaced file becomes private", store_file, 0644, 0600},
      {"a new desktop file is readable by all despite the umask", desktop_file, std::nullopt, 0644},
      {"a replaced file keeps its mode", desktop_file, 0640, 0640},
      {"a replaced private file stays private", desktop_file, 0600, 0600},
      {"without keeping, the new-file mode applies", new_mode_only, 0640, 0644},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir_ / "file";
    // Clears the file of the case before; removing a file that does not exist is not an error.
    stdfs::remove(target);
    if (c.existing) {
      write_plain(target, "old");
      // The mode is set explicitly because the umask above also applies to files the test itself
      // creates.
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(write_file_atomically(target, "new", c.options));
    EXPECT_EQ(read_plain(target), "new");
    // With keep_mode the new-file mode matters only when nothing is replaced: 0640 stays 0640, but
    // becomes 0644 without it.
    EXPECT_EQ(mode_of(target), c.expected);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"file"});
  }
}

TEST_F(AtomicFileTest, FollowedLinksStayLinksAndTheirTargetIsReplaced) {
  const AtomicWriteOptions follow{.new_file_mode = 0644, .keep_mode = true, .follow_links = true};
  // config/list -> ../dotfiles/hop -> real (a relative chain across directories).
  stdfs::create_directories(dir_ / "config");
  stdfs::create_directories(dir_ / "dotfiles");
  write_plain(dir_ / "dotfiles" / "real", "old");
  ::chmod((dir_ / "dotfiles" / "real").c_str(), 0640);
  // A relative link is resolved from the directory that holds the link, not from the working
  // directory or from the first link in the chain. "real" therefore means dotfiles/real, even when
  // reached through config/list.
  stdfs::create_symlink("real", dir_ / "dotfiles" / "hop");
  stdfs::create_symlink("../dotfiles/hop", dir_ / "config" / "list");

  ASSERT_TRUE(write_file_atomically(dir_ / "config" / "list", "new", follow));
  // Renaming over the given path would turn the link into a plain file, so the chain must be
  // resolved first and the rename done on its end.
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "config" / "list"));
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "dotfiles" / "hop"));
  EXPECT_EQ(read_plain(dir_ / "dotfiles" / "real"), "new");
  EXPECT_EQ(mode_of(dir_ / "dotfiles" / "real"), 0640u);
  // The temporary file was made beside the real file, and none is left anywhere.
  EXPECT_EQ(names_in(dir_ / "config"), std::vector<std::string>{"list"});
  EXPECT_EQ(names_in(dir_ / "dotfiles"), (std::vector<std::string>{"hop", "real"}));

  // A link to nothing makes the file it names.
  stdfs::create_symlink(dir_ / "dotfiles" / "later", dir_ / "config" / "dangling");
  ASSERT_TRUE(write_file_atomically(dir_ / "config" / "dangling", "made", follow));
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "config" / "dangling"));
  EXPECT_EQ(read_plain(dir_ / "dotfiles" / "later"), "made");
  // There was no file whose mode could be kept, so the new-file mode applies even with keep_mode
  // set.
  EXPECT_EQ(mode_of(dir_ / "dotfiles" / "later"), 0644u);

  // Without following, the link itself is replaced and its target left alone.
  ASSERT_TRUE(write_file_atomically(dir_ / "config" / "list", "own", {}));
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "config" / "list"));
  EXPECT_EQ(read_plain(dir_ / "config" / "list"), "own");
  // Still the content of the first write, which shows that "own" went to the link's place and not
  // through it.
  EXPECT_EQ(read_plain(dir_ / "dotfiles" / "real"), "new");

  // A loop is refused and creates nothing.
  stdfs::create_symlink("loop-b", dir_ / "loop-a");
  stdfs::create_symlink("loop-a", dir_ / "loop-b");
  auto looped = write_file_atomically(dir_ / "loop-a", "x", follow);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), os_error_text(ELOOP));
  // The exact list shows that no temporary file was left and that both links are still there.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"config", "dotfiles", "loop-a", "loop-b"}));
}

// Every file operation of a replace fails in turn, for a store's file and for a linked desktop file
// with a kept mode: the target holds the old or the new content (with its mode), a failure says what
// failed, the link stays a link, no temporary file is left, and the next write succeeds.
TEST_F(AtomicFileTest, EveryOperationOfAReplaceFailingInTurn) {
  // The two ways a file is written: with the defaults straight to its path, and with all three
  // options set through a link.
  struct Variant {
    const char* name;
    AtomicWriteOptions options;
    bool through_link;
  };
  const std::array<Variant, 2> variants{{
      {"store file", {}, false},
      {"linked desktop file", {.new_file_mode = 0644, .keep_mode = true, .follow_links = true}, true},
  }};
  const std::string old_content = "old content";
  // Much longer than the old content and made of one letter, so a half-written or mixed file
  // equals neither.
  const std::string new_content(20000, 'n');
  for (const Variant& v : variants) {
    const auto real = dir_ / "real" / "file";
    // The writer is given this path, while the content and mode are checked on the real file.
    // Without a link the two are the same.
    const auto named = v.through_link ? dir_ / "named" / "file" : real;
    // Chosen to equal the mode each variant must end with: 0600 is the default for new files, and
    // 0640 is kept. The mode check below thus holds whether the old or the new file is in place.
    const std::uint32_t old_mode = v.through_link ? 0640 : 0600;
    // Rebuilds both folders from nothing, so that what one injected failure leaves cannot affect
    // the next.
    auto reset = [&] {
      stdfs::remove_all(dir_ / "real");
      stdfs::remove_all(dir_ / "named");
      stdfs::create_directories(real.parent_path());
      write_plain(real, old_content);
      ::chmod(real.c_str(), old_mode);
      if (v.through_link) {
        stdfs::create_directories(named.parent_path());
        stdfs::create_symlink(real, named);
      }
    };
    reset();
    // A first run without failures counts the calls of each operation. These counts are the limits
    // of the loops below, so a step added to the writer is covered without a change here.
    FaultyFileSystem counter;
    ASSERT_TRUE(write_file_atomically(counter, named, new_content, v.options));
    std::array<std::size_t, kFsOpCount> counts{};
    for (std::size_t op = 0; op < kFsOpCount; ++op) counts[op] = counter.count(static_cast<FsOp>(op));
    // An operation with a count of 0 would be skipped in silence. These checks make sure that the
    // directory sync, and for the linked file the link reading and mode setting, really take part.
    ASSERT_GT(counts[static_cast<std::size_t>(FsOp::sync_directory)], 0u);
    if (v.through_link) {
      ASSERT_GT(counts[static_cast<std::size_t>(FsOp::read_link)], 0u);
      ASSERT_GT(counts[static_cast<std::size_t>(FsOp::set_mode)], 0u);
    }

    for (std::size_t op = 0; op < kFsOpCount; ++op) {
      for (std::size_t nth = 1; nth <= counts[op]; ++nth) {
        // Two codes, so that a failure must report the one injected and not a fixed text.
        for (int code : {EIO, ENOSPC}) {
          SCOPED_TRACE(testing::Message() << v.name << " op " << op << " call " << nth << " errno " << code);
          reset();
          FaultyFileSystem fs;
          // Exactly one call fails in each round; the calls before and after it reach the real
          // file system.
          fs.fail_nth(static_cast<FsOp>(op), nth, code);
          Status r = write_file_atomically(fs, named, new_content, v.options);
          const std::string now = read_plain(real);
          // An error does not imply the old content: a step that fails after the rename, such as
          // the directory sync, can leave the new one in place. A torn or missing file is never
          // accepted. The message is cut to 40 characters because the content is 20000 long.
          EXPECT_TRUE(now == old_content || now == new_content) << now.substr(0, 40);
          // Success is allowed despite the injected failure, but then the new content must be
          // there.
          if (r) {
            EXPECT_EQ(now, new_content);
          } else {
            EXPECT_EQ(r.error(), os_error_text(code));
          }
          EXPECT_EQ(mode_of(real), old_mode);
          EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"file"});
          if (v.through_link) {
            EXPECT_TRUE(stdfs::is_symlink(named));
            EXPECT_EQ(names_in(named.parent_path()), std::vector<std::string>{"file"});
          }
          // Writes again without a reset, on top of whatever the failure left, to show that it
          // does not block later writes.
          FaultyFileSystem clean;
          ASSERT_TRUE(write_file_atomically(clean, named, new_content, v.options));
          EXPECT_EQ(read_plain(real), new_content);
        }
      }
    }
  }
}

TEST_F(AtomicFileTest, DirectoriesAreCreatedDurablyWithTheirMode) {
  // Unlike the files above, new directories do follow the umask: 0777 without 022 is 0755.
  const ScopedUmask umask(022);
  FaultyFileSystem fs;
  ASSERT_TRUE(create_directories_durably(fs, dir_ / "a" / "b", 0777));
  EXPECT_EQ(mode_of(dir_ / "a"), 0755u);
  EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0755u);
  // A new name is only durable once the directory that holds it is synced: dir_ for "a", and "a"
  // for "b".
  EXPECT_EQ(fs.count(FsOp::sync_directory), 2u);  // each new entry's parent
  ASSERT_TRUE(create_directories_durably(fs, dir_ / "c"));
  // The default mode is private to the owner, and a mask of 022 takes nothing away from 0700.
  EXPECT_EQ(mode_of(dir_ / "c"), 0700u);
  ASSERT_TRUE(create_directories_durably(fs, dir_ / "a" / "b"));  // already there
  // "a", "b" and "c" make three; the repeated call for an existing path must not add a fourth.
  EXPECT_EQ(fs.count(FsOp::create_directory), 3u);

  // A plain file stands where a parent directory is needed, and the system's own error is passed
  // on.
  write_plain(dir_ / "plain", "x");
  auto blocked = create_directories_durably(fs, dir_ / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), os_error_text(ENOTDIR));
}

TEST(TemporaryFileName, Pattern) {
  // ".tmp" and exactly six letters or digits. The others fail by one too few, one too many, a dash
  // and a wrong first character.
  EXPECT_TRUE(is_temporary_file_name(".tmpAb3xY9"));
  EXPECT_FALSE(is_temporary_file_name(".tmpAb3xY"));
  EXPECT_FALSE(is_temporary_file_name(".tmpAb3xY9z"));
  EXPECT_FALSE(is_temporary_file_name(".tmpAb-xY9"));
  EXPECT_FALSE(is_temporary_file_name("xtmpAb3xY9"));
}

// What cut-short writes left: only files named exactly like our temporaries go, in every folder
// below when asked; links, folders and look-alike names stay.
TEST_F(AtomicFileTest, StaleTemporariesAreRemovedByTheirExactNameOnly) {
  // Run again before each removal, since the one before has deleted files. Three plain files match
  // the pattern: two at the top and one nested.
  auto seed = [&] {
    stdfs::remove_all(dir_ / "data");
    stdfs::create_directories(dir_ / "data" / "project-context" / "p1");
    // "Folder" has six letters, so the name matches in full; only its being a directory saves it.
    stdfs::create_directories(dir_ / "data" / ".tmpFolder");
    write_plain(dir_ / "data" / ".tmpAb3xY9", "half");
    write_plain(dir_ / "data" / ".tmpZZZZZZ", "");
    write_plain(dir_ / "data" / "sessions.json", "{}");
    write_plain(dir_ / "data" / ".tmpAb3xY", "short");
    write_plain(dir_ / "data" / ".tmpAb3xY9.json", "extension");
    write_plain(dir_ / "data" / ".tmp-b3xY9", "dash");
    write_plain(dir_ / "data" / "project-context" / "p1" / ".tmp000aaa", "nested");
    write_plain(dir_ / "outside", "target");
    // This name matches as well, and is spared because it is a link.
    stdfs::create_symlink(dir_ / "outside", dir_ / "data" / ".tmpLink01");
  };
  seed();
  auto removed = remove_temporary_files(posix_file_system(), dir_ / "data", true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(names_in(dir_ / "data"), (std::vector<std::string>{".tmp-b3xY9", ".tmpAb3xY", ".tmpAb3xY9.json",
                                                               ".tmpFolder", ".tmpLink01", "project-context",
                                                               "sessions.json"}));
  EXPECT_TRUE(names_in(dir_ / "data" / "project-context" / "p1").empty());
  // The link's target must survive too: removal must not reach through the link.
  EXPECT_TRUE(stdfs::exists(dir_ / "outside"));

  seed();
  auto top_only = remove_temporary_files(posix_file_system(), dir_ / "data", false);
  ASSERT_TRUE(top_only);
  EXPECT_EQ(*top_only, 2u);
  // Without the search below the top folder, the nested file stays and the count is 2 rather than
  // 3.
  EXPECT_EQ(names_in(dir_ / "data" / "project-context" / "p1"), std::vector<std::string>{".tmp000aaa"});

  // A folder that does not exist has nothing to remove, which is a success with 0 and not an
  // error.
  auto missing = remove_temporary_files(posix_file_system(), dir_ / "nothing-here", true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);

  // A removal that fails leaves that file and goes on with the rest.
  seed();
  FaultyFileSystem fs;
  fs.fail_nth(FsOp::remove, 1, EACCES);
  auto partly = remove_temporary_files(fs, dir_ / "data", true);
  ASSERT_TRUE(partly);
  // Three files match and the first removal is refused, so 2 are counted. The call still succeeds,
  // and the refusal shows only in the lower count.
  EXPECT_EQ(*partly, 2u);
}

}  // namespace
}  // namespace tolvek::base
