// The real program under Xvfb: it starts through its stages in order, quits with code 0 when the page
// asks, sets an unreadable settings file aside with a notice, finishes what earlier runs left (cut-short
// writes, unlisted documents, queued clean-ups), and ends with code 1 and a dialog naming the package
// when no web view can be made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_driver/desktop_driver.hpp"
#include "support/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> expected_steps = {
    "webview_runtime",
    "builder",
    "crash_reporter",
    "setup_watchdog",
    "setup_platform_store",
    "setup_platform_initialize",
    "setup_performance_telemetry",
    "setup_settings_load",
    "setup_application_settings",
    "setup_workspace_profile",
    "setup_workspace_cloaked_show",
    "setup_tray",
    "setup_finished",
    "ready",
};

fs::path test_root() { return tolvek::test::env_or("TOLVEK_TEST_ROOT", fs::temp_directory_path().string()); }
fs::path data_dir() { return fs::path(tolvek::test::env_or("XDG_DATA_HOME")) / "app.tolvek.desktop"; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls until the condition holds; generous, since a loaded machine starts WebKit slowly.
template <typename F>
bool eventually(F&& condition, std::chrono::seconds limit = 90s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The recorded steps without the workspace page's own, whose moment depends on the page load.
std::vector<std::string> start_steps(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const auto& step : trace)
    if (!step.starts_with("workspace_")) out.push_back(step);
  return out;
}

// The program as a child of the test, with its output in files.
struct Program {
  pid_t pid = -1;
  fs::path err;
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end in time or ended by a signal.
  int wait_for_exit(std::chrono::seconds limit = 90s) {
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void start_program(Program& program, const std::string& name) {
  program.err = test_root() / (name + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (test_root() / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, program.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string path = tolvek::test::build_dir() + "/tolvek";
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&program.pid, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
}

// The X window ids whose title is exactly the text.
std::vector<std::string> windows_titled(const std::string& title) {
  auto found = tolvek::test::run_process({"xdotool", "search", "--name", "^" + title + "$"});
  std::vector<std::string> ids;
  std::istringstream in(found.out);
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// The same among the windows that are on screen.
std::vector<std::string> visible_windows_titled(const std::string& title) {
  auto found = tolvek::test::run_process({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  std::vector<std::string> ids;
  std::istringstream in(found.out);
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}


// The first image of a window's _NET_WM_ICON (width, height, then one ARGB value per pixel, row by
// row), as the X server holds it; empty when the window has none. xprop shows only 250,000 bytes of a
// property unless told otherwise, less than one 256 × 256 image.
struct WindowIcon {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint64_t> pixels;
  std::uint64_t at(std::uint64_t x, std::uint64_t y) const { return pixels.at(y * width + x); }
};

WindowIcon window_icon(const std::string& window) {
  const auto read = tolvek::test::run_process({"xprop", "-id", window, "-len", "4194304", "-notype", "-f",
                                               "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
  WindowIcon icon;
  const auto equals = read.out.find(" = ");
  if (read.exit_code != 0 || equals == std::string::npos) return icon;
  std::vector<std::uint64_t> values;
  std::istringstream in(read.out.substr(equals + 3));
  for (std::string value; std::getline(in, value, ',');) values.push_back(std::stoull(value));
  if (values.size() < 2 || values.size() < 2 + values[0] * values[1]) return icon;
  icon.width = values[0];
  icon.height = values[1];
  icon.pixels.assign(values.begin() + 2, values.begin() + 2 + static_cast<std::ptrdiff_t>(icon.width * icon.height));
  return icon;
}

// The program's own icon: 256 × 256, its rounded corner transparent, its centre the opaque blue dot.
void expect_program_icon(const std::string& window, const std::string& which) {
  SCOPED_TRACE(which);
  const WindowIcon icon = window_icon(window);
  ASSERT_EQ(icon.width, 256u) << tolvek::test::run_process({"xprop", "-id", window}).out.substr(0, 2000);
  ASSERT_EQ(icon.height, 256u);
  EXPECT_EQ(icon.at(0, 0) >> 24, 0u);
  const std::uint64_t centre = icon.at(128, 128);
  EXPECT_EQ(centre >> 24, 0xffu);
  EXPECT_GT(centre & 0xff, (centre >> 16) & 0xff) << std::hex << centre;  // more blue than red
}

// Every window carries the program's icon for the taskbar, the window switcher and the title bar.
TEST(ProgramWindows, EachWindowHasTheProgramsIcon) {
  // Signed in on the local backend, as a returning user, so that Settings opens as from the menu.
  auto session = tolvek::test::DesktopSession::start({});
  ASSERT_TRUE(session) << session.error();
  auto& s = **session;
  ASSERT_TRUE(s.wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_BRIDGE__;", 90s));
  // Shown ones only: the search ignores case, and GTK's hidden leader window is named "tolvek".
  std::vector<std::string> workspace;
  ASSERT_TRUE(eventually([&] { return !(workspace = visible_windows_titled("Tolvek")).empty(); }));
  expect_program_icon(workspace.front(), "workspace");

  const auto opened = s.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__TOLVEK_BRIDGE__.bridge.invoke("open_settings_window").then(() => done("ok"), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(*opened, "ok");
  ASSERT_TRUE(s.switch_to_window_labelled("settings", 90s));
  ASSERT_TRUE(s.wait_until("return !!document.querySelector('.settings-application-pane');", 90s));
  std::vector<std::string> settings;
  ASSERT_TRUE(eventually([&] { return !(settings = visible_windows_titled("Tolvek Settings")).empty(); }))
      << tolvek::test::run_process({"xdotool", "search", "--name", "Tolvek", "getwindowname", "%@"}).out;
  expect_program_icon(settings.front(), "settings");
}

TEST(ProgramStart, RunsItsStagesInOrderAndQuitsWithCodeZeroWhenThePageAsks) {
  const fs::path trace = test_root() / "trace";
  const fs::path exit_code = test_root() / "exit-code";
  ASSERT_EQ(::setenv("TOLVEK_TEST_STARTUP_TRACE", trace.c_str(), 1), 0);
  // The driver starts the program; a small wrapper keeps its exit code for the test.
  const fs::path wrapper = test_root() / "tolvek-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\n\"" << tolvek::test::build_dir() << "/tolvek\" \"$@\"\necho $? > \""
                         << exit_code.string() << "\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  tolvek::test::DesktopOptions options;
  options.program = wrapper.string();
  auto session = tolvek::test::DesktopSession::start(options);
  ASSERT_TRUE(session) << session.error();
  auto& s = **session;
  ASSERT_TRUE(s.wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_IPC__;", 90s));
  ASSERT_TRUE(eventually([&] { return contains(lines_of(trace), "ready"); }));

  const auto steps = lines_of(trace);
  EXPECT_EQ(start_steps(steps), expected_steps);
  auto started = std::find(steps.begin(), steps.end(), "workspace_page_load_started");
  auto finished = std::find(steps.begin(), steps.end(), "workspace_page_load_finished");
  EXPECT_LT(started, finished);
  // A fresh installation gets its settings file with the current layout.
  auto settings = boost::json::parse(slurp(data_dir() / "settings.json"));
  EXPECT_EQ(settings.at_pointer("/prompter/workspaceLayoutVersion"), 3);

  // Closing the workspace hides it; the program keeps running.
  std::string workspace;
  ASSERT_TRUE(eventually([&] {
    const auto shown = visible_windows_titled("Tolvek");
    if (!shown.empty()) workspace = shown.front();
    return !workspace.empty();
  }));
  ASSERT_TRUE(eventually([&] {
    tolvek::test::run_process({"xdotool", "windowactivate", workspace});
    tolvek::test::run_process({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    return eventually([] { return visible_windows_titled("Tolvek").empty(); }, 3s);
  }));
  EXPECT_FALSE(fs::exists(exit_code));
  EXPECT_TRUE(s.execute("return 1 + 1;").has_value());

  const char* quit = R"JS(
    const done = arguments[arguments.length - 1];
    fetch("ipc://localhost/quit_app", { method: "POST",
        headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
        body: "{}" })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));
  )JS";
  // The answer may or may not arrive before the process is gone; the exit code is what counts.
  (void)s.execute_async(quit);
  ASSERT_TRUE(eventually([&] { return fs::exists(exit_code) && !slurp(exit_code).empty(); }));
  EXPECT_EQ(slurp(exit_code), "0\n");
}

TEST(ProgramStart, AnUnreadableSettingsFileIsSetAsideAndTheUserIsTold) {
  fs::create_directories(data_dir());
  const std::string broken = "{\"application\": {\"theme\": ";
  std::ofstream(data_dir() / "settings.json", std::ios::binary) << broken;
  const fs::path trace = test_root() / "trace";
  ASSERT_EQ(::setenv("TOLVEK_TEST_STARTUP_TRACE", trace.c_str(), 1), 0);

  Program program;
  start_program(program, "broken-settings");
  ASSERT_TRUE(eventually([&] { return contains(lines_of(trace), "ready"); })) << slurp(program.err);
  EXPECT_EQ(start_steps(lines_of(trace)), expected_steps);

  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with("settings-invalid-")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), broken);
  EXPECT_TRUE(boost::json::parse(slurp(data_dir() / "settings.json")).is_object());

  EXPECT_TRUE(eventually([] { return !windows_titled("Tolvek settings restored").empty(); }));
  EXPECT_NE(slurp(program.err).find("Invalid settings restored from defaults; original preserved"), std::string::npos)
      << slurp(program.err);
  // Why, on a line of its own: the reader's message with its position.
  const auto err_lines = lines_of(program.err);
  const auto reason = std::find_if(err_lines.begin(), err_lines.end(), [](const std::string& line) {
    return line.find("Settings were refused because: ") != std::string::npos;
  });
  ASSERT_NE(reason, err_lines.end()) << slurp(program.err);
  EXPECT_EQ(reason->find("Invalid settings restored"), std::string::npos);
  EXPECT_NE(reason->find("line 1 column"), std::string::npos) << *reason;
  ::kill(program.pid, SIGTERM);
  program.wait_for_exit();
}

// A kill during a save leaves the writer's temporary file; the next start removes it, and only it.
TEST(ProgramStart, TemporariesOfCutShortWritesAreRemovedAtTheNextStart) {
  fs::create_directories(data_dir() / "project-context");
  std::ofstream(data_dir() / ".tmpAb3xY9", std::ios::binary) << "{\"sessions\": [";
  std::ofstream(data_dir() / "project-context" / ".tmp09azAZ", std::ios::binary) << "half";
  std::ofstream(data_dir() / ".tmpnotours.json", std::ios::binary) << "kept";
  const fs::path trace = test_root() / "trace";
  ASSERT_EQ(::setenv("TOLVEK_TEST_STARTUP_TRACE", trace.c_str(), 1), 0);
  Program program;
  start_program(program, "stale-temporaries");
  ASSERT_TRUE(eventually([&] { return contains(lines_of(trace), "ready"); })) << slurp(program.err);
  EXPECT_FALSE(fs::exists(data_dir() / ".tmpAb3xY9"));
  EXPECT_FALSE(fs::exists(data_dir() / "project-context" / ".tmp09azAZ"));
  EXPECT_TRUE(fs::exists(data_dir() / ".tmpnotours.json"));
  ::kill(program.pid, SIGTERM);
  program.wait_for_exit();
}

// A kill between writing a document and saving its context, and contexts no session uses any more,
// leave files that the next start removes: never a listed document, a used context or the newest two.
TEST(ProgramStart, DocumentsAndContextsThatNothingListsAreRemovedAtTheNextStart) {
  const fs::path contexts = data_dir() / "project-context";
  const fs::path documents = data_dir() / "project-materials";
  fs::create_directories(contexts);
  fs::create_directories(documents / "used");
  std::ofstream(data_dir() / "sessions.json", std::ios::binary)
      << R"({"activeSessionId":"s1","orderInitialized":true,"sessions":[{"id":"s1","title":"t","text":"",)"
      << R"("updatedAt":"2026-01-01T00:00:00Z","contextId":"used"}]})";
  std::ofstream(contexts / "used.json", std::ios::binary)
      << R"({"materials":[{"id":"material-1","fileName":"a.txt","mimeType":"text/plain",)"
      << R"("localFileName":"material-1.txt","sizeBytes":1}]})";
  std::ofstream(documents / "used" / "material-1.txt", std::ios::binary) << "a";
  std::ofstream(documents / "used" / "material-2.txt", std::ios::binary) << "left by a kill";
  const auto now = fs::file_time_type::clock::now();
  int age = 40;
  for (const std::string id : {"used", "abandoned", "draft-a", "draft-b"}) {
    if (id != "used") std::ofstream(contexts / (id + ".json"), std::ios::binary) << "{}";
    fs::last_write_time(contexts / (id + ".json"), now - std::chrono::hours(age));
    age -= 10;
  }
  const fs::path trace = test_root() / "trace";
  ASSERT_EQ(::setenv("TOLVEK_TEST_STARTUP_TRACE", trace.c_str(), 1), 0);
  Program program;
  start_program(program, "unlisted-documents");
  ASSERT_TRUE(eventually([&] { return contains(lines_of(trace), "ready"); })) << slurp(program.err);
  EXPECT_TRUE(fs::exists(documents / "used" / "material-1.txt"));
  EXPECT_FALSE(fs::exists(documents / "used" / "material-2.txt"));
  EXPECT_TRUE(fs::exists(contexts / "used.json"));
  EXPECT_FALSE(fs::exists(contexts / "abandoned.json"));
  EXPECT_TRUE(fs::exists(contexts / "draft-a.json"));
  EXPECT_TRUE(fs::exists(contexts / "draft-b.json"));
  ::kill(program.pid, SIGTERM);
  program.wait_for_exit();
}

// A deleted session of an account waits in the clean-up queue until its kept cloud-action results
// are gone. The cloud actions give the sessions store their pruning at start-up, before the first
// read of the sessions finishes the queue: the next start removes the result and the entry.
TEST(ProgramStart, AQueuedSessionsKeptCloudResultsAreRemovedAtTheNextStart) {
  const std::string owner = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string action = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string other = "c56a4180-65aa-42ec-a945-5fd21dec0538";
  const fs::path results = data_dir() / "cloud-actions" / owner / "results";
  fs::create_directories(results);
  std::ofstream(results / (action + ".json"), std::ios::binary) << "{}";
  std::ofstream(results / (other + ".json"), std::ios::binary) << "{}";
  std::ofstream(data_dir() / "sessions.json", std::ios::binary)
      << R"({"orderInitialized":true,"sessions":[{"id":"s1","title":"t","text":"",)"
      << R"("updatedAt":"2026-01-01T00:00:00Z"}]})";
  std::ofstream(data_dir() / "sessions-cleanup.json", std::ios::binary)
      << R"([{"id":"gone","title":"t","text":"","updatedAt":"2026-01-01T00:00:00Z","ownerUserId":")" << owner
      << R"(","cloudActionIds":[")" << action << R"("]}])";
  const fs::path trace = test_root() / "trace";
  ASSERT_EQ(::setenv("TOLVEK_TEST_STARTUP_TRACE", trace.c_str(), 1), 0);
  Program program;
  start_program(program, "queued-cloud-results");
  ASSERT_TRUE(eventually([&] { return contains(lines_of(trace), "ready"); })) << slurp(program.err);
  EXPECT_FALSE(fs::exists(results / (action + ".json"))) << slurp(program.err);
  EXPECT_TRUE(fs::exists(results / (other + ".json")));
  EXPECT_FALSE(fs::exists(data_dir() / "sessions-cleanup.json")) << slurp(program.err);
  ::kill(program.pid, SIGTERM);
  program.wait_for_exit();
}

TEST(ProgramStart, AFatalStageEndsStartUpWithItsError) {
  // A directory where settings.json belongs cannot be read: the load fails and nothing is written.
  fs::create_directories(data_dir() / "settings.json");
  const fs::path trace = test_root() / "trace";
  ASSERT_EQ(::setenv("TOLVEK_TEST_STARTUP_TRACE", trace.c_str(), 1), 0);
  Program program;
  start_program(program, "fatal-stage");
  const int code = program.wait_for_exit();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1);
  EXPECT_NE(slurp(program.err).find("Failed to setup app: "), std::string::npos) << slurp(program.err);
  const auto steps = lines_of(trace);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "setup_settings_load");
  EXPECT_TRUE(fs::is_directory(data_dir() / "settings.json"));
}

TEST(ProgramStart, WithoutAUsableWebViewTheUserIsToldThePackageAndTheExitCodeIsOne) {
  ASSERT_EQ(::setenv("TOLVEK_TEST_WEBVIEW_FAILURE", "the web process did not start", 1), 0);
  Program program;
  start_program(program, "no-webview");
  std::vector<std::string> dialogs;
  ASSERT_TRUE(eventually([&] { return !(dialogs = windows_titled("Tolvek can't start")).empty(); }))
      << slurp(program.err);
  // Answer the dialog as a user would: focus it and press Return until the program has gone.
  int code = -1;
  for (int attempt = 0; attempt < 60 && code == -1; ++attempt) {
    tolvek::test::run_process({"xdotool", "windowactivate", dialogs.front()});
    tolvek::test::run_process({"xdotool", "key", "--clearmodifiers", "Return"});
    code = program.wait_for_exit(2s);
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(slurp(program.err).find(
                "WebKitGTK could not create a web view: Missing { error: \"the web process did not start\" }"),
            std::string::npos)
      << slurp(program.err);
}

// A program that never answers the driver: the session's start gives up at its time-out, and the
// program the driver started does not outlive it (a later start would otherwise hand over to it).
TEST(DesktopDriver, AProgramWhoseSessionNeverStartsIsEnded) {
  const fs::path root = std::getenv("TOLVEK_TEST_ROOT") ? fs::path(std::getenv("TOLVEK_TEST_ROOT")) : fs::temp_directory_path();
  const fs::path pid_file = root / "silent-program.pid";
  const fs::path program = root / "silent-program";
  std::ofstream(program) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 600\n";
  fs::permissions(program, fs::perms::owner_all);
  tolvek::test::DesktopOptions options;
  options.program = program.string();
  options.local_backend = false;
  options.timeout = 15s;
  auto session = tolvek::test::DesktopSession::start(options);
  ASSERT_FALSE(session) << "the driver took a program that never connects";
  pid_t pid = 0;
  ASSERT_TRUE(std::ifstream(pid_file) >> pid) << "the driver did not start the program";
  // Gone, or ended and waiting for its new parent to reap it.
  const auto ended = [pid] {
    const auto st = tolvek::test::process_state(pid);
    return !st || st->state == 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ended()) << "the program " << pid << " is still running";
  if (!ended()) kill(pid, SIGKILL);
}

}  // namespace
