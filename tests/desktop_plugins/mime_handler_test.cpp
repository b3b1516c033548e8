// The user's default handler of tolvek:// links in mimeapps.list.
#include "desktop/plugins/mime_handler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/app_paths.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::desktop {
namespace {

constexpr std::string_view type = "x-scheme-handler/tolvek";
constexpr std::string_view id = "app.tolvek.desktop.desktop";

TEST(MimeHandler, OnlyTheOneDefaultChangesInTheFile) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"", "[Default Applications]\nx-scheme-handler/tolvek=app.tolvek.desktop.desktop\n"},
      // Other sections, comments and entries stay; the entry goes to the end of its section.
      {"# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\ntext/html=firefox.desktop\n\n"
       "[Removed Associations]\nimage/png=eog.desktop\n",
       "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\ntext/html=firefox.desktop\n"
       "x-scheme-handler/tolvek=app.tolvek.desktop.desktop\n\n[Removed Associations]\nimage/png=eog.desktop\n"},
      // An older handler is replaced in place, and a repeated key goes.
      {"[Default Applications]\nx-scheme-handler/tolvek = old.desktop\ntext/html=firefox.desktop\nx-scheme-handler/tolvek=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/tolvek=app.tolvek.desktop.desktop\ntext/html=firefox.desktop\n"},
      // The same key in another section is not ours to change; a file without a final newline gets one.
      {"[Added Associations]\nx-scheme-handler/tolvek=old.desktop;",
       "[Added Associations]\nx-scheme-handler/tolvek=old.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/tolvek=app.tolvek.desktop.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/tolvekx=a.desktop\n",
       "[Default Applications]\nx-scheme-handler/tolvekx=a.desktop\nx-scheme-handler/tolvek=app.tolvek.desktop.desktop\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_handler(c.before, type, id), c.after) << c.before;
    // Registering again changes nothing.
    EXPECT_EQ(with_default_handler(c.after, type, id), c.after);
  }
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct MimeFiles : ::testing::Test {
  test::TempDir folder{"mime"};
  const std::filesystem::path dir = folder.path();
};

TEST_F(MimeFiles, ReplacedAtomicallyKeepingModeAndLinks) {
  const auto file = dir / "mimeapps.list";
  ASSERT_TRUE(register_default_handler(dir / "sub" / "mimeapps.list", type, id));
  EXPECT_EQ(read(dir / "sub" / "mimeapps.list"), with_default_handler("", type, id));

  { std::ofstream(file) << "[Default Applications]\ntext/html=firefox.desktop\n"; }
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(register_default_handler(file, type, id));
  EXPECT_EQ(read(file), "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tolvek=app.tolvek.desktop.desktop\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A list kept elsewhere and linked stays linked; its target gets the entry.
  const auto target = dir / "dotfiles-mimeapps.list";
  { std::ofstream(target) << "[Default Applications]\n"; }
  const auto link = dir / "linked.list";
  std::filesystem::create_symlink(target, link);
  ASSERT_TRUE(register_default_handler(link, type, id));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(target), "[Default Applications]\nx-scheme-handler/tolvek=app.tolvek.desktop.desktop\n");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

  // An unreadable list is reported, and not replaced.
  const auto blocked = dir / "blocked";
  std::filesystem::create_directories(blocked / "mimeapps.list");
  EXPECT_FALSE(register_default_handler(blocked / "mimeapps.list", type, id));
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "mimeapps.list"));
}

TEST(MimeHandler, InstallingTheDeepLinkHandlerRegistersIt) {
  ASSERT_TRUE(install_deep_link_handler("app.tolvek.desktop", "/usr/bin/tolvek"));
  const auto list = base::xdg_config_home().value() / "mimeapps.list";
  EXPECT_NE(read(list).find("[Default Applications]\nx-scheme-handler/tolvek=app.tolvek.desktop.desktop\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::desktop
