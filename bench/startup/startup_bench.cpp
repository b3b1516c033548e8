// How long the real program takes from exec until its workspace is on the display and painted, with
// and without a compositing manager, beside a minimal WebKitGTK window loading the same page in the
// same run; and how long a second start takes to hand over to the running one.
//
// The program re-runs itself inside a private desktop (Xvfb + openbox, tests/support/with-desktop).
// A window counts as painted once the display shows more than a plain backdrop there: the
// workspace's sidebar, text and tiles for the program, the page's first frame (its boot placeholder,
// as the page's scripts do not run from a file) for the minimal window.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib's macros clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGiveUp = 60s;

// Windows come and go while they are looked at: an X error on one is not fatal here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* display() {
  static Display* d = [] {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
  }();
  return d;
}

std::string window_title(Window id) {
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

// The viewable managed window with this title, if there is one.
std::optional<Window> viewable_window(const std::string& title) {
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
        attributes.map_state == IsViewable)
      found = ids[i];
  }
  XFree(data);
  return found;
}

// The share of the window's pixels (on a 4-pixel grid) that differ from its most common colour: 0
// for a plain backdrop.
double share_off_backdrop(Window id) {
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

Child spawn(const std::vector<std::string>& args, bool quiet = true) {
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

// The time from now until a window of that title shows more than `share` off its backdrop.
std::optional<double> seconds_until_painted(const std::string& title, double share, Clock::time_point start) {
  while (Clock::now() - start < kGiveUp) {
    if (auto id = viewable_window(title); id && share_off_backdrop(*id) > share)
      return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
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
};

// The program measured: the build's own, or another one named by TOLVEK_BENCH_PROGRAM (to compare).
std::string measured_program() {
  const char* other = std::getenv("TOLVEK_BENCH_PROGRAM");
  return other && *other ? other : TOLVEK_BENCH_PROGRAM;
}

bool fresh_dirs(const std::string& name) {
  const char* root = std::getenv("TOLVEK_TEST_ROOT");
  if (!root) return false;
  const std::string base = fmt::format("{}/bench-{}-{}", root, name, Clock::now().time_since_epoch().count());
  for (const char* sub : {"", "/data", "/config", "/cache"}) mkdir((base + sub).c_str(), 0700);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  return true;
}

// The workspace shows its sidebar, text and tiles: far more than a spinner on a backdrop.
constexpr double kWorkspacePainted = 0.01;
// The page's first frame: anything at all on the backdrop.
constexpr double kPagePainted = 0.0001;

void BM_WorkspaceShownFromExec(benchmark::State& state) {
  const Compositor compositor(state.range(0) != 0);
  if (!fresh_dirs("workspace")) return state.SkipWithError("not inside the bench's desktop");
  for (auto _ : state) {
    const auto start = Clock::now();
    Child started = spawn({measured_program()});
    auto seconds = seconds_until_painted("Tolvek", kWorkspacePainted, start);
    if (!seconds) return state.SkipWithError("the workspace was not painted in time");
    state.SetIterationTime(*seconds);
    started.stop();
  }
}

void BM_MinimalWebViewShownFromExec(benchmark::State& state) {
  const Compositor compositor(state.range(0) != 0);
  for (auto _ : state) {
    const auto start = Clock::now();
    Child program = spawn({TOLVEK_BENCH_MINIMAL, std::string("file://") + TOLVEK_BENCH_PAGE});
    auto seconds = seconds_until_painted("Minimal WebKitGTK", kPagePainted, start);
    if (!seconds) return state.SkipWithError("the minimal window was not painted in time");
    state.SetIterationTime(*seconds);
    program.stop();
  }
}

void BM_SecondStartHandsOver(benchmark::State& state) {
  if (!fresh_dirs("second")) return state.SkipWithError("not inside the bench's desktop");
  Child first = spawn({measured_program()});
  if (!seconds_until_painted("Tolvek", kWorkspacePainted, Clock::now()))
    return state.SkipWithError("the first instance did not show its workspace");
  for (auto _ : state) {
    const auto start = Clock::now();
    Child second = spawn({measured_program()});
    int status = 0;
    waitpid(second.pid, &status, 0);
    second.pid = -1;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("the second start failed");
  }
}

// Arguments: 0 without a compositing manager, 1 with one. Each repetition is one start.
BENCHMARK(BM_WorkspaceShownFromExec)->ArgName("compositor")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)
    ->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalWebViewShownFromExec)->ArgName("compositor")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)
    ->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondStartHandsOver)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Inside a private desktop of its own, so that nothing else draws on the display measured.
  const char* inside = std::getenv("TOLVEK_IN_DESKTOP");
  if (!inside || std::strcmp(inside, "1") != 0) {
    std::vector<char*> args{const_cast<char*>(TOLVEK_BENCH_WITH_DESKTOP)};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("startup_bench: could not start its desktop");
    return 1;
  }
  if (!display()) {
    std::fputs("startup_bench: no X display\n", stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
