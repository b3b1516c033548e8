// The package's unpacking over the installed tree: what a package may hold, and a kill at any
// moment of the installation leaving the old tree or the new one, never a mix.
#include <gmock/gmock.h>

#include "support/process.hpp"
#include "updater_fixture.hpp"

namespace tolvek::app_updates::test {
namespace {

using testing::HasSubstr;

class TreeInstall : public UpdaterTest {
 protected:
  // A .tar.gz made by Python's tarfile from (name, kind, content or link target) members, for the
  // shapes GNU tar will not write.
  std::string crafted(const std::vector<std::array<std::string, 3>>& members) {
    std::string script =
        "import io, sys, tarfile\n"
        "out = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT)\n"
        "def add(name, kind, data):\n"
        "    info = tarfile.TarInfo(name)\n"
        "    if kind == 'dir': info.type = tarfile.DIRTYPE; out.addfile(info); return\n"
        "    if kind in ('sym', 'hard'):\n"
        "        info.type = tarfile.SYMTYPE if kind == 'sym' else tarfile.LNKTYPE; info.linkname = data; out.addfile(info); return\n"
        "    if kind == 'fifo': info.type = tarfile.FIFOTYPE; out.addfile(info); return\n"
        "    info.mode = 0o6777 if kind == 'suid' else 0o755; info.size = len(data); out.addfile(info, io.BytesIO(data.encode()))\n";
    for (const auto& [name, kind, data] : members) script += "add(" + quoted(name) + ", " + quoted(kind) + ", " + quoted(data) + ")\n";
    script += "out.close()\n";
    const auto archive = dir_.path() / "crafted.tar.gz";
    const auto made = tolvek::test::run_process({"python3", "-c", script, archive.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return tolvek::test::read_text(archive);
  }
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      if (c == '\n') out += "\\n";
      else out += c;
    }
    return out + "'";
  }
  std::vector<std::string> beside_tree() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(tree_.parent_path()))
      if (entry.path() != tree_) found.push_back(entry.path().filename().string());
    return found;
  }
};

TEST_F(TreeInstall, OnlyFilesAndFoldersInsideTheTreeAreAccepted) {
  const std::array<std::string, 3> program{"bin/tolvek", "file", "#!/bin/sh\n"};
  const std::array<std::string, 3> marker{".tolvek-installed-tree", "file", ""};
  const std::array<std::string, 3> library{"lib/tolvek/libtolvek-app.so", "file", "library"};
  const std::array<std::string, 3> pdf_library{"lib/tolvek/libtolvek-pdf-text.so", "file", "library"};
  struct Case {
    const char* name;
    std::array<std::string, 3> member;
    const char* error;
  };
  const Case cases[] = {
      {"a parent step", {"../escaped", "file", "x"}, "outside its tree (../escaped)"},
      {"a parent step inside", {"share/../../escaped", "file", "x"}, "outside its tree"},
      {"an absolute path", {"/tmp/escaped", "file", "x"}, "an absolute path (/tmp/escaped)"},
      {"a symbolic link", {"share/link", "sym", "/etc"}, "holds a link (share/link)"},
      {"a hard link", {"share/hard", "hard", "bin/tolvek"}, "holds a link (share/hard)"},
      {"a fifo", {"share/fifo", "fifo", ""}, "of type '6'"},
      {"a name given twice", {"bin/tolvek", "file", "again"}, "Could not write bin/tolvek of the update"},
      {"a long path outside", {std::string(120, 'a') + "/../../x", "file", "x"}, "outside its tree"},
  };
  for (const auto& c : cases) {
    const std::string package = crafted({program, library, pdf_library, marker, c.member});
    const Status installed = install_package_tree(base::as_bytes(package), tree_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17")) << c.name;
    EXPECT_TRUE(beside_tree().empty()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "opt" / "escaped"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escaped"));

  // A long name (GNU's long-name entry) inside the tree is fine, and set-id bits are dropped.
  const std::string deep = "share/" + std::string(150, 'd') + "/file";
  const std::string package =
      crafted({program, library, pdf_library, marker, {deep, "file", "deep"}, {"bin/helper", "suid", "x"}});
  const Status installed = install_package_tree(base::as_bytes(package), tree_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(tolvek::test::read_text(tree_ / deep), "deep");
  EXPECT_EQ(std::filesystem::status(tree_ / "bin/helper").permissions() &
                (std::filesystem::perms::set_uid | std::filesystem::perms::set_gid | std::filesystem::perms::others_write),
            std::filesystem::perms::none);
}

TEST_F(TreeInstall, DamagedPackagesAndForeignTreesAreRefused) {
  const std::string whole = package_of(tree_of_version("0.4.0"));
  struct Case {
    const char* name;
    std::string package;
    const char* error;
  };
  const Case cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2), "ends before its last entry"},
      {"not gzip", "plain text, not a package", "compression is damaged"},
      {"empty", "", "ends before its last entry"},
  };
  for (const auto& c : cases) {
    const Status installed = install_package_tree(base::as_bytes(c.package), tree_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17")) << c.name;
    EXPECT_TRUE(beside_tree().empty()) << c.name;
  }
  // A folder without the marker (a shared prefix such as /usr) is never replaced.
  std::filesystem::remove(tree_ / kInstalledTreeMarker);
  EXPECT_THAT(install_package_tree(base::as_bytes(whole), tree_).error(), HasSubstr("is not an installed Tolvek tree"));
  EXPECT_THAT(installed_tree_of(tree_ / "bin/tolvek").error(), HasSubstr("is not an installed Tolvek tree"));
  EXPECT_THAT(installed_tree_of(dir_.path() / "build/tolvek").error(), HasSubstr("does not run from an installed tree"));
}

// The helper installs the package over the tree, acknowledging each step; killed after each one in
// turn, and at once, the tree is always wholly old or wholly new, and the next installation
// completes over whatever the kill left beside it.
TEST_F(TreeInstall, AKillAtAnyMomentLeavesTheOldTreeOrTheNewOneNeverAMix) {
  const TreeFiles old_files = tree_of_version("0.3.17");
  TreeFiles new_files = tree_of_version("0.4.0");
  for (int i = 0; i < 40; ++i) new_files["share/tolvek/part-" + std::to_string(i)] = std::string(20'000 + i, 'p');
  const auto package = dir_.path() / "new.tar.gz";
  tolvek::test::write_text(package, package_of(new_files, "new"));

  int old_seen = 0, new_seen = 0;
  for (long kill_after = 0;; ++kill_after) {
    tolvek::test::AckingChild child({TOLVEK_TREE_INSTALL_HELPER, package.string(), tree_.string()});
    ASSERT_TRUE(child.started());
    const long reached = child.read_acks(kill_after);
    const bool killed = child.kill_and_reap();
    const TreeFiles now = read_tree(tree_);
    ASSERT_TRUE(now == old_files || now == new_files) << "a mixed tree after step " << reached;
    (now == old_files ? old_seen : new_seen)++;
    if (!killed) break;  // the helper finished before the kill: every step has been tried
    if (now == new_files) {
      std::filesystem::remove_all(tree_);
      write_tree(tree_, old_files);
    }
  }
  EXPECT_GT(old_seen, 3);
  EXPECT_GT(new_seen, 0);
  // Whatever the kills left beside the tree goes with the next installation.
  ASSERT_TRUE(install_package_tree(base::as_bytes(tolvek::test::read_text(package)), tree_));
  EXPECT_EQ(read_tree(tree_), new_files);
  EXPECT_TRUE(beside_tree().empty());
}

}  // namespace
}  // namespace tolvek::app_updates::test
