// The web views' storage folders: where they are, and that they are made private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/temp_dir_fixture.hpp"
#include "desktop/website_data.hpp"

namespace tolvek::desktop {
namespace {

namespace stdfs = std::filesystem;

class WebsiteDataTest : public base::test::TempDirTest {
 protected:
  // lstat reports on a link itself, not on its target. The mask drops the file type bits and keeps
  // the permission bits with setuid, setgid and sticky, so a stray special bit would fail a
  // comparison too.
  static unsigned mode_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(WebsiteDataTest, FoldersFollowTheBaseDirectories) {
  const std::map<std::string, std::string> env = {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/var/cache/u"}};
  // The environment comes in through a lookup function, so the test doesn't depend on the real
  // one. XDG_DATA_HOME is missing here and the data folder falls back to a path under HOME, while
  // the cache folder takes the variable that is set.
  auto dirs = website_data_dirs([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_TRUE(dirs) << dirs.error();
  EXPECT_EQ(dirs->data, "/home/u/.local/share/tolvek");
  EXPECT_EQ(dirs->cache, "/var/cache/u/tolvek");
}

TEST_F(WebsiteDataTest, AnExistingTreeIsMadePrivateWithoutFollowingLinks) {
  const stdfs::path root = dir_ / "tolvek";
  stdfs::create_directories(root / "storage" / "deep");
  write_plain(root / "storage" / "localstorage.sqlite3", "ids");
  write_plain(root / "storage" / "deep" / "tool", "#!");
  write_plain(dir_ / "elsewhere", "not ours");
  // The link sits inside the tree but points outside it. A walk that changed modes through links
  // would alter "elsewhere", which the 0644 check below would show.
  stdfs::create_symlink(dir_ / "elsewhere", root / "storage" / "link");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "storage").c_str(), 0755);
  ::chmod((root / "storage" / "deep").c_str(), 0775);
  ::chmod((root / "storage" / "localstorage.sqlite3").c_str(), 0644);
  ::chmod((root / "storage" / "deep" / "tool").c_str(), 0755);
  ::chmod((dir_ / "elsewhere").c_str(), 0644);

  ASSERT_TRUE(make_private_tree(root));
  // Group and other bits are cleared and the owner's are kept: 0775 becomes 0700, 0644 becomes
  // 0600, and the executable's 0755 becomes 0700.
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "storage"), 0700u);
  EXPECT_EQ(mode_of(root / "storage" / "deep"), 0700u);
  EXPECT_EQ(mode_of(root / "storage" / "localstorage.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(root / "storage" / "deep" / "tool"), 0700u);  // the owner keeps what it had
  EXPECT_EQ(mode_of(dir_ / "elsewhere"), 0644u);                  // a link's target is not ours to change
  EXPECT_EQ(read_plain(root / "storage" / "localstorage.sqlite3"), "ids");
}

TEST_F(WebsiteDataTest, MissingFoldersAreCreatedPrivate) {
  // Neither the folders nor their parents "data" and "cache" are made by the test, so the call has
  // to create both levels.
  const WebsiteDataDirs dirs{dir_ / "data" / "tolvek", dir_ / "cache" / "tolvek"};
  ASSERT_TRUE(prepare_website_data(dirs));
  EXPECT_EQ(mode_of(dirs.data), 0700u);
  EXPECT_EQ(mode_of(dirs.cache), 0700u);
  // A file where the folder belongs is an error, not something to change.
  write_plain(dir_ / "blocked", "x");
  EXPECT_FALSE(make_private_tree(dir_ / "blocked"));
}

}  // namespace
}  // namespace tolvek::desktop
