// The desktop test environment itself: every desktop test relies on a private display with a window
// manager, an unlocked Secret Service and directories of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process.hpp"

// Xlib after gtest: its Bool and None macros break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using tolvek::test::env_or;
using tolvek::test::run_process;

TEST(DesktopHarness, DirectoriesAreFreshAndPrivate) {
  const std::string root = env_or("TOLVEK_TEST_ROOT");
  ASSERT_FALSE(root.empty());
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    EXPECT_EQ(env_or(name).rfind(root, 0), 0u) << name << " = " << env_or(name);
  }
}

TEST(DesktopHarness, DisplayHasAWindowManager) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "DISPLAY=" << env_or("DISPLAY");
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  bool found = false;
  // openbox starts beside the test: give it a moment to claim the screen.
  for (int i = 0; i < 100 && !found; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success && data) {
      found = count == 1;
      XFree(data);
    }
    if (!found) usleep(50000);
  }
  XCloseDisplay(display);
  EXPECT_TRUE(found);
}

TEST(DesktopHarness, SecretServiceStoresAndReads) {
  auto stored = run_process({"secret-tool", "store", "--label=harness", "service", "harness-check"}, "s3cret");
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  auto looked_up = run_process({"secret-tool", "lookup", "service", "harness-check"});
  ASSERT_EQ(looked_up.exit_code, 0) << looked_up.err;
  EXPECT_EQ(looked_up.out, "s3cret");
}

TEST(DesktopHarness, TolvekOpensAWindow) {
  const std::string program = tolvek::test::build_dir() + "/tolvek";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polled rather than `xdotool search --sync`: xdotool fails with BadWindow when a window it has
  // just listed (web views make short-lived ones) goes away before it asks about it.
  tolvek::test::ProcessResult search;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    search = run_process({"xdotool", "search", "--onlyvisible", "--name", "^Tolvek$"});
    if (search.exit_code == 0 && !search.out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  int status = 0;
  const bool ended_early = waitpid(pid, &status, WNOHANG) == pid;
  if (!ended_early) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  EXPECT_FALSE(ended_early) << "tolvek ended by itself with status " << status;
  EXPECT_EQ(search.exit_code, 0) << search.err;
  EXPECT_FALSE(search.out.empty());
}
