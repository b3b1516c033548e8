#pragma once
// What the start-up benchmarks need of their private desktop: child programs that are stopped when
// they go out of scope, windows found by title and judged painted by their pixels, a compositing
// manager on demand, fresh data folders, and the re-run of the benchmark inside with-desktop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/private_desktop.hpp"
#include "base/proc_stat.hpp"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace startup_bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto kGiveUp = 60s;

// Windows come and go while they are looked at: an X error on one is not fatal here.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

inline Display* display() {
  static Display* d = [] {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
  }();
  return d;
}

inline std::string window_title(Window id) {
  Display* d = display();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, id, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &rest, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// The managed window with this title, if there is one; only a viewable one when asked.
inline std::optional<Window> managed_window(const std::string& title, bool viewable_only = true) {
  Display* d = display();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::optional<Window> found;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &rest, &data) != Success ||
      !data)
    return found;
  const auto* ids = reinterpret_cast<const Window*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (window_title(ids[i]) == title && XGetWindowAttributes(d, ids[i], &attributes) &&
        (!viewable_only || attributes.map_state == IsViewable))
      found = ids[i];
  }
  XFree(data);
  return found;
}

inline std::optional<Window> viewable_window(const std::string& title) { return managed_window(title, true); }

// The share of the window's pixels (on a 4-pixel grid) that differ from its most common colour: 0
// for a plain backdrop.
inline double share_off_backdrop(Window id) {
  Display* d = display();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, id, &attributes) || attributes.map_state != IsViewable) return 0;
  XImage* image = XGetImage(d, id, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::map<unsigned long, long> counts;
  long total = 0;
  for (int y = 0; y < attributes.height; y += 4)
    for (int x = 0; x < attributes.width; x += 4, ++total) ++counts[XGetPixel(image, x, y)];
  XDestroyImage(image);
  long most = 0;
  for (const auto& [pixel, n] : counts) most = std::max(most, n);
  return total ? static_cast<double>(total - most) / static_cast<double>(total) : 0;
}

struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      pid = std::exchange(other.pid, -1);
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

inline Child spawn(const std::vector<std::string>& args, bool quiet = true) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  Child child;
  if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The moments a window of that title was first viewable and first showed more than `share` off its
// backdrop, in seconds from `start`.
struct Appearance {
  double mapped = 0;
  double painted = 0;
};

inline std::optional<Appearance> wait_until_painted(const std::string& title, double share, Clock::time_point start) {
  Appearance seen;
  bool mapped = false;
  while (Clock::now() - start < kGiveUp) {
    if (auto id = viewable_window(title)) {
      if (!mapped) {
        mapped = true;
        seen.mapped = seconds_since(start);
      }
      if (share_off_backdrop(*id) > share) {
        seen.painted = seconds_since(start);
        return seen;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

inline std::optional<double> seconds_until_painted(const std::string& title, double share, Clock::time_point start) {
  auto seen = wait_until_painted(title, share, start);
  if (!seen) return std::nullopt;
  return seen->painted;
}

// The processes started by `root`, it included: the web and network processes, the crash-reporter
// companion and whatever those start, found by their parents in /proc.
inline std::vector<pid_t> process_tree(pid_t root) {
  return tolvek::bench::process_tree({root}, tolvek::bench::all_process_stats());
}

// The memory of the process and all it started, in megabytes (10^6 bytes): the proportional set
// size (shared pages split between all processes on the machine that map them, so other programs'
// web processes lower it and their going raises it), the unique set size (the pages only one
// process maps) and the private dirty memory (the pages only one process maps and has written: its
// heaps and stacks, which neither other programs nor the page cache change).
struct TreeMemory {
  double pss_mb = 0;
  double uss_mb = 0;
  double private_dirty_mb = 0;
};

inline std::optional<TreeMemory> tree_memory(pid_t root) {
  double pss_kib = 0, private_clean_kib = 0, private_dirty_kib = 0;
  bool found = false;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string key;
    double value = 0;
    while (rollup >> key) {
      double* into = key == "Pss:"             ? &pss_kib
                     : key == "Private_Clean:" ? &private_clean_kib
                     : key == "Private_Dirty:" ? &private_dirty_kib
                                               : nullptr;
      if (into && rollup >> value) {
        *into += value;
        found = true;
      }
      rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
  }
  if (!found) return std::nullopt;
  constexpr double kMb = 1024 / 1e6;
  return TreeMemory{pss_kib * kMb, (private_clean_kib + private_dirty_kib) * kMb, private_dirty_kib * kMb};
}

// The CPU time of the threads of the process and all it started, in nanoseconds by thread id (for
// tolvek::bench::cpu_ns_between).
inline std::map<pid_t, std::uint64_t> tree_thread_cpu_ns(pid_t root) {
  std::map<pid_t, std::uint64_t> out;
  for (pid_t pid : process_tree(root)) out.merge(tolvek::bench::thread_cpu_ns(pid));
  return out;
}

// Asks the window to close as its title bar's close button does (WM_DELETE_WINDOW), then waits until
// it is gone.
inline bool close_window(const std::string& title) {
  Display* d = display();
  const auto id = managed_window(title, false);
  if (!id) return true;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, *id, False, NoEventMask, &event);
  XFlush(d);
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    if (!managed_window(title, false)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A compositing manager on the display while it exists.
struct Compositor {
  Child manager;
  explicit Compositor(bool on) {
    if (!on) return;
    manager = spawn({"xcompmgr"});
    Display* d = display();
    const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
    const auto until = Clock::now() + 20s;
    while (XGetSelectionOwner(d, selection) == None && Clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  ~Compositor() {
    manager.stop();
    // GTK programs started next must see no compositor.
    Display* d = display();
    const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
    const auto until = Clock::now() + 20s;
    while (XGetSelectionOwner(d, selection) != None && Clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
};

// Fresh data, configuration and cache folders under the desktop's temporary root.
inline bool fresh_dirs(const std::string& name) {
  const char* root = std::getenv("TOLVEK_TEST_ROOT");
  if (!root) return false;
  const std::string base = fmt::format("{}/bench-{}-{}", root, name, Clock::now().time_since_epoch().count());
  for (const char* sub : {"", "/data", "/config", "/cache"}) mkdir((base + sub).c_str(), 0700);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  return true;
}

// Runs this benchmark again inside a private desktop of its own; answers only when already inside,
// with the display open.
inline bool inside_private_desktop(int argc, char** argv, const char* with_desktop) {
  if (!bench_base::inside_private_desktop(argc, argv, with_desktop)) return false;
  if (!display()) {
    std::fputs("no X display\n", stderr);
    return false;
  }
  return true;
}

}  // namespace startup_bench
