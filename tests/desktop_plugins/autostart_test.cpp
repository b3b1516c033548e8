/*
 * Exercises the launch-at-login setting from the desktop entry file up to the commands that read
 * and change it. A manager bundles three functions, one to ask for the state and two to change it;
 * apply_launch_at_login asks first, changes what differs and answers with the state it reads back.
 * The file tests run a real manager on temporary folders, one test replaces its functions with
 * fakes to count the changes, and the last reaches a managed one through routed commands.
 */
#include "desktop/plugins/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/app_paths.hpp"
#include "call_helpers.hpp"
#include "desktop/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::desktop {
namespace {

// A file that can't be opened reads as empty text, so callers check that it exists where the
// difference matters.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Autostart, EntryLivesInTheConfigAutostartDirectory) {
  auto entry = app_autostart_entry("app.tolvek.desktop", "Tolvek");
  ASSERT_TRUE(entry) << entry.error();
  // This one test uses the real environment and only computes the path, so the user's own
  // autostart folder isn't touched.
  EXPECT_EQ(entry->file, base::xdg_config_home().value() / "autostart" / "app.tolvek.desktop.desktop");
  EXPECT_TRUE(entry->executable.is_absolute());
}

TEST(Autostart, FileAppearsAndGoesAndReadsBack) {
  const test::TempDir dir("autostart");
  // The path holds a space, a dollar sign, a quote and a percent sign, each of which needs its own
  // treatment in the Exec line.
  AutostartEntry entry{dir / "autostart" / "app.tolvek.desktop.desktop", "/opt/Tolvek App/bin/to$lvek\"%", "Tolvek"};
  const auto manager = xdg_autostart_manager(entry);
  EXPECT_EQ(read_launch_at_login(manager), false);
  EXPECT_EQ(apply_launch_at_login(manager, true), true);
  ASSERT_TRUE(std::filesystem::is_regular_file(entry.file));
  const std::string text = read_file(entry.file);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // Two layers of escaping meet here. Quoting puts a backslash before the dollar sign and the
  // quote, and the entry format's string rules double that backslash, so the file holds two before
  // each. The percent sign is doubled because a single one would start a field code.
  EXPECT_NE(text.find("Exec=\"/opt/Tolvek App/bin/to\\\\$lvek\\\\\"%%\"\n"), std::string::npos) << text;
  EXPECT_EQ(apply_launch_at_login(manager, true), true);  // already on: unchanged
  EXPECT_EQ(read_file(entry.file), text);
  EXPECT_EQ(apply_launch_at_login(manager, false), false);
  EXPECT_FALSE(std::filesystem::exists(entry.file));
  EXPECT_EQ(apply_launch_at_login(manager, false), false);  // already off
  // A desktop that switched the entry off counts as off, and switching on rewrites it.
  std::filesystem::create_directories(entry.file.parent_path());
  // The file exists but is marked hidden, so its presence alone must not count as on.
  std::ofstream(entry.file) << "[Desktop Entry]\nType=Application\nHidden=true\n";
  EXPECT_EQ(read_launch_at_login(manager), false);
  EXPECT_EQ(apply_launch_at_login(manager, true), true);
}

// An entry kept with the user's dotfiles and linked into the autostart folder: switching on rewrites
// the linked file, the link stays, the file keeps its mode, and no temporary file is left anywhere.
TEST(Autostart, LinkedEntryIsRewrittenThroughTheLink) {
  const test::TempDir dir("autostart-linked");
  std::filesystem::create_directories(dir / "dotfiles");
  std::filesystem::create_directories(dir / "autostart");
  const auto kept = dir / "dotfiles" / "tolvek.desktop";
  std::ofstream(kept) << "[Desktop Entry]\nType=Application\nHidden=true\n";
  // 0640 differs from the 0644 that a new entry gets, so a file replaced instead of kept would
  // show in its mode.
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  AutostartEntry entry{dir / "autostart" / "app.tolvek.desktop.desktop", "/usr/bin/tolvek", "Tolvek"};
  // A relative target is resolved from the link's own folder, "autostart", and not from the
  // working directory.
  std::filesystem::create_symlink("../dotfiles/tolvek.desktop", entry.file);
  const auto manager = xdg_autostart_manager(entry);
  ASSERT_EQ(read_launch_at_login(manager), false);

  ASSERT_EQ(apply_launch_at_login(manager, true), true);
  EXPECT_TRUE(std::filesystem::is_symlink(entry.file));
  EXPECT_EQ(read_file(kept), autostart_file_text(entry));
  EXPECT_EQ(std::filesystem::status(kept).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  for (const auto& sub : {"dotfiles", "autostart"}) {
    // Each folder holds one entry, the kept file or the link. A temporary file left behind would
    // make the count two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / sub), std::filesystem::directory_iterator()), 1)
        << sub;
  }

  // A new entry is readable by the desktop whatever the umask.
  const mode_t before = ::umask(077);
  AutostartEntry fresh{dir / "new" / "autostart" / "a.desktop", "/usr/bin/tolvek", "Tolvek"};
  // The umask belongs to the whole process, so the result is stored and the old mask put back
  // before an assertion can leave the test. value_or turns an error into false for the same
  // reason.
  const bool enabled = apply_launch_at_login(xdg_autostart_manager(fresh), true).value_or(false);
  ::umask(before);
  ASSERT_TRUE(enabled);
  // A umask of 077 would cut 0644 down to 0600, so the mode has to be set apart from creating the
  // file.
  EXPECT_EQ(std::filesystem::status(fresh.file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(Autostart, UnreadableStateAnswersTheErrorAndChangesNothing) {
  const test::TempDir dir("autostart-bad");
  // The entry's path is a directory: the state cannot be read.
  AutostartEntry entry{dir / "autostart" / "app.tolvek.desktop.desktop", "/usr/bin/tolvek", "Tolvek"};
  std::filesystem::create_directories(entry.file);
  const auto manager = xdg_autostart_manager(entry);
  auto read = read_launch_at_login(manager);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("not a regular file"), std::string::npos);
  // Switching off fails too, because the state is asked for first. Nothing is removed on the
  // strength of an unknown state.
  EXPECT_FALSE(apply_launch_at_login(manager, false));
  EXPECT_TRUE(std::filesystem::is_directory(entry.file));

  // The directory cannot be created (a file stands in its place): enabling fails with its text.
  const test::TempDir blocked_dir("autostart-blocked");
  // A plain file now has the name that the entry's parent folder needs.
  std::ofstream(blocked_dir / "autostart") << "x";
  const auto blocked = xdg_autostart_manager({blocked_dir / "autostart" / "a.desktop", "/usr/bin/tolvek", "Tolvek"});
  auto applied = apply_launch_at_login(blocked, true);
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().find("Could not create"), std::string::npos);
}

TEST(Autostart, ApplyAsksFirstAndAnswersTheStateReadBack) {
  int changes = 0;
  bool state = false;
  bool ask_fails = false;
  // The functions stand in the order ask, switch on, switch off. The counter tells whether a
  // change was tried, apart from what the state says afterwards.
  LaunchAtLoginManager manager{
      [&]() -> Result<bool> {
        if (ask_fails) return fail("no session");
        return state;
      },
      [&]() -> Status {
        ++changes;
        return {};  // claims success but the system keeps the old state
      },
      [&]() -> Status {
        ++changes;
        state = false;
        return {};
      }};
  // The change reports success but the state read back is still false, and that is the answer. The
  // caller learns what the system holds and not what was requested.
  EXPECT_EQ(apply_launch_at_login(manager, true), false);
  EXPECT_EQ(changes, 1);
  ask_fails = true;
  // The failed question ends the call with its own error before any change, so the counter stays
  // at one.
  EXPECT_EQ(apply_launch_at_login(manager, false), Result<bool>(std::unexpected(std::string("no session"))));
  EXPECT_EQ(changes, 1);
}

TEST(Autostart, CommandsUseTheManagedManager) {
  App app(testing::app_context(), AppOptions{false, 1});
  const test::TempDir dir("autostart-commands");
  app.manage(std::make_shared<LaunchAtLoginManager>(
      xdg_autostart_manager({dir / "a.desktop", "/usr/bin/tolvek", "Tolvek"})));
  // Static, so the table outlives the App that is given its entries.
  static const CommandTable table(launch_at_login_commands());
  EXPECT_TRUE(app.add_commands(table.entries()));
  EXPECT_EQ(testing::route(app, "get_launch_at_login", "settings").json, "false");
  EXPECT_EQ(testing::route(app, "set_launch_at_login", "settings", boost::json::object{{"enabled", true}}).json, "true");
  EXPECT_TRUE(std::filesystem::exists(dir / "a.desktop"));
  EXPECT_EQ(testing::route(app, "get_launch_at_login", "settings").json, "true");
  // The text "yes" is refused, not taken for true. The switch is still on afterwards, and the next
  // call turns it off.
  EXPECT_FALSE(testing::route(app, "set_launch_at_login", "settings", boost::json::object{{"enabled", "yes"}}).ok);
  EXPECT_EQ(testing::route(app, "set_launch_at_login", "settings", boost::json::object{{"enabled", false}}).json, "false");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.desktop"));
}

}  // namespace
}  // namespace tolvek::desktop
