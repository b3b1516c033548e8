// An update with the real program: it runs from an installed tree, the fake platform offers a newer
// version whose package is signed with the test's own key, the workspace finds it on its schedule and
// downloads it with progress, and the toolbar's button installs it and restarts the program from the
// new tree, which shows its window again.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app_updates/minisign_fixture.hpp"
#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/x11_windows.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tolvek::test;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr auto kWait = 60s;  // generous: a loaded 2-core machine starts web processes slowly
constexpr Rgb kWhite{255, 255, 255};

std::string output_path(const std::string& name) {
  const std::string dir = TOLVEK_UPDATE_E2E_OUTPUT;
  std::error_code ignored;  // a failure shows when the picture is written
  fs::create_directories(dir, ignored);
  return dir + "/" + name + ".png";
}

void keep(const Pixels& pixels, const std::string& name) {
  if (auto written = write_png(pixels, output_path(name)); !written) ADD_FAILURE() << written.error();
}

// An installed tree: the program and its two libraries (without their debug sections, which
// only make the package large), the marker that lets the updater swap the tree, and a file naming the
// release.
void make_tree(const fs::path& root, const std::string& release) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib/tolvek");
  const auto stripped = run_process({"strip", "--strip-debug", "-o", (root / "bin/tolvek").string(), build_dir() + "/tolvek"});
  ASSERT_EQ(stripped.exit_code, 0) << stripped.err;
  for (const char* library : {"libtolvek-app.so", "libtolvek-pdf-text.so"}) {
    const auto stripped_library = run_process({"strip", "--strip-debug", "-o", (root / "lib/tolvek" / library).string(),
                                               build_dir() + "/" + library});
    ASSERT_EQ(stripped_library.exit_code, 0) << stripped_library.err;
  }
  write_text(root / ".tolvek-installed-tree", "");
  write_text(root / "release.txt", release);
}

// The processes whose program is `program` (not one that has been replaced since it started).
std::vector<pid_t> processes_of(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && exe == program) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Ends the restarted program, which no driver controls, when the test ends.
struct EndAtExit {
  std::vector<pid_t> pids;
  ~EndAtExit() {
    for (pid_t pid : pids) kill(pid, SIGTERM);
    for (pid_t pid : pids)
      if (!eventually([pid] { return kill(pid, 0) != 0; }, 10s)) kill(pid, SIGKILL);
  }
};

TEST(UpdateEndToEnd, AnOfferedUpdateIsDownloadedWithProgressInstalledFromTheToolbarAndRestartedInto) {
  TempDir dir("update-e2e");
  const fs::path tree = dir.path() / "opt" / "tolvek";
  make_tree(tree, "0.3.17");
  const fs::path next = dir.path() / "next";
  make_tree(next, "0.4.0");
  const fs::path archive = dir.path() / "tolvek-0.4.0.tar.gz";
  const auto packed = run_process({"tar", "-czf", archive.string(), "-C", next.string(), "."});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;

  MinisignKeys keys(dir.path());
  FakePlatform platform;
  FakePlatform::UpdateRelease release;
  release.version = "0.4.0";
  release.notes = "Fixes";
  release.package = read_text(archive);
  release.signature = encode(keys.sign(archive, "timestamp:1765900000\tversion:0.4.0"));
  // In pieces over a moment, so that the page shows the download going.
  release.piece = release.package.size() / 40 + 1;
  release.piece_delay = 25ms;
  platform.set_update_release(release);

  const fs::path updater = dir.path() / "updater.json";
  write_text(updater, json::serialize(json::object{{"manifestUrl", platform.supabase_url() + "storage/v1/object/public/downloads/updates/linux-latest.json"},
                                                   {"caFile", platform.ca_file()},
                                                   {"publicKey", keys.key_text()}}));
  ASSERT_EQ(setenv("TOLVEK_TEST_UPDATER", updater.c_str(), 1), 0);

  DesktopOptions options;
  options.program = (tree / "bin/tolvek").string();
  auto started = DesktopSession::start(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  ASSERT_TRUE(s.wait_until("return !!document.querySelector('main.prompter-stage .workspace-launcher-actions');", kWait));
  const auto old_program = processes_of(tree / "bin/tolvek");
  ASSERT_EQ(old_program.size(), 1u);
  // Every text the update button shows, from before the first check on.
  ASSERT_TRUE(s.execute(R"JS(
    window.__updateLabels = [];
    const note = () => {
      const label = document.querySelector(".workspace-toolbar-update");
      const text = label ? label.getAttribute("aria-label") + " | " + label.textContent : "";
      if (text && window.__updateLabels.at(-1) !== text) window.__updateLabels.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    return true;
  )JS"));

  // The first check comes 12 s after the workspace started; the download follows at once.
  ASSERT_TRUE(s.wait_until("return document.querySelector('.workspace-toolbar-update')?.getAttribute('aria-label') === "
                           "'Restart to Update (v0.4.0)';",
                           kWait + 30s));
  auto labels = s.execute("return window.__updateLabels;");
  ASSERT_TRUE(labels && labels->is_array());
  std::vector<std::string> seen;
  for (const auto& l : labels->as_array()) seen.emplace_back(l.as_string());
  // While downloading, the label holds an invisible "100%" (its width) before the progress.
  const std::string downloading = "Downloading Update… | 100%";
  int percentages = 0;
  for (const auto& text : seen) {
    if (!text.starts_with(downloading)) continue;
    const std::string progress = text.substr(downloading.size());
    if (progress.size() > 1 && progress.back() == '%' && progress.find_first_not_of("0123456789") == progress.size() - 1 &&
        progress != "100%")
      ++percentages;
  }
  EXPECT_GE(percentages, 2) << "the download showed no progress: " << json::serialize(*labels);
  EXPECT_EQ(seen.back(), "Restart to Update (v0.4.0) | Restart to update");

  auto window = wait_for_viewable_window("Tolvek", kWait);
  ASSERT_TRUE(window) << window.error();
  auto before = grab_screen(window->box());
  ASSERT_TRUE(before) << before.error();
  keep(*before, "update-ready");
  auto box = s.execute(R"JS(
    const r = document.querySelector(".workspace-toolbar-update").getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round);
  )JS");
  ASSERT_TRUE(box && box->is_array());
  const auto& b = box->as_array();
  const Box button{static_cast<int>(b[0].as_int64()), static_cast<int>(b[1].as_int64()), static_cast<int>(b[2].as_int64()),
                   static_cast<int>(b[3].as_int64())};
  EXPECT_GT(share_unlike(*before, button, kWhite, 24), 0.2) << "the update button is not on the display";

  EndAtExit restarted;
  auto element = s.find_element(".workspace-toolbar-update");
  ASSERT_TRUE(element) << element.error();
  // The program may be gone before the driver answers the click.
  (void)s.click(*element);

  // The tree is the new one, and the program runs again from it.
  ASSERT_TRUE(eventually([&] { return read_text(tree / "release.txt") == "0.4.0"; })) << "the tree was not replaced";
  ASSERT_TRUE(eventually([&] {
    restarted.pids = processes_of(tree / "bin/tolvek");
    return restarted.pids.size() == 1 && restarted.pids[0] != old_program[0];
  })) << "the program did not start again from the new tree";
  EXPECT_TRUE(eventually([&] { return kill(old_program[0], 0) != 0; })) << "the old program is still running";
  ASSERT_TRUE(wait_for_viewable_window("Tolvek", kWait)) << "the restarted program shows no window";
  std::optional<Pixels> after;
  std::string last_seen = "no picture";
  // Its page shown, as before the update: the light workspace with its text, not a window still
  // black or blank. The window is looked up on every try: the program sizes and places it once it
  // has read its settings, which can come after the window manager first showed it.
  EXPECT_TRUE(eventually([&] {
    auto windows = managed_windows();
    if (!windows) return false;
    const auto shown = std::find_if(windows->begin(), windows->end(),
                                    [](const ScreenWindow& w) { return w.title == "Tolvek" && w.viewable; });
    if (shown == windows->end()) return false;
    auto shot = grab_screen(shown->box());
    if (!shot) {
      last_seen = shot.error();
      return false;
    }
    after = std::move(*shot);
    const Box whole{0, 0, shown->width, shown->height};
    const double white = share_of_colour(*after, whole, kWhite, 6);
    const double ink = share_unlike(*after, whole, kWhite, 24);
    last_seen = fmt::format("window {}x{} at {},{}: {:.2f} white, {:.3f} ink", shown->width, shown->height, shown->x,
                            shown->y, white, ink);
    return white > 0.5 && ink > 0.02;
  })) << "the restarted program does not show its page (" << last_seen << ")";
  if (after) keep(*after, "update-restarted");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir.path() / "opt")) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"tolvek"}) << "the old tree or the unpacked one was left behind";
}

}  // namespace
