// The real program's descriptors stay its own: WebKit starts its web processes with every
// descriptor that is not close-on-exec, so a socket, pipe, eventfd or file of the core opened
// without the flag would live on in them (a browser sign-in's listener kept listening after the
// cancel). The test starts web processes while a browser sign-in waits and while Listen runs, and
// looks into each one's descriptors for any of the core's. The program's own child, the crash
// reporter, holds none of them either, whatever the libraries under the core left inheritable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash_channel.hpp"
#include "e2e/status_asserts.hpp"
#include "e2e/capture_world.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "support/fake_platform/fake_platform_voice_actions.hpp"
#include "support/paths.hpp"
#include "support/sound_server.hpp"

namespace tolvek::test::e2e {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;


constexpr unsigned long kCloseOnExec = 02000000;  // O_CLOEXEC as /proc/<pid>/fdinfo writes the flags

struct OpenDescriptor {
  int fd = -1;
  std::string target;  // what /proc/<pid>/fd/<fd> links to: "socket:[123]", "pipe:[45]", a path, ...
  unsigned long flags = 0;
};

std::string read_whole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The descriptors from 3 up (0 to 2 are the terminal's or /dev/null, shared on purpose); one that
// closes while it is read is left out.
std::vector<OpenDescriptor> descriptors_of(pid_t pid) {
  std::vector<OpenDescriptor> found;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd < 3) continue;
    std::error_code gone;
    const fs::path target = fs::read_symlink(entry.path(), gone);
    if (gone) continue;
    std::istringstream info(read_whole(proc / "fdinfo" / std::to_string(fd)));
    std::string key;
    OpenDescriptor d{fd, target.string(), 0};
    bool has_flags = false;
    while (info >> key) {
      if (key == "flags:") {
        info >> std::oct >> d.flags >> std::dec;
        has_flags = true;
        break;
      }
    }
    if (has_flags) found.push_back(std::move(d));
  }
  return found;
}

pid_t parent_of(pid_t pid) {
  const auto state = process_state(pid);
  return state ? state->parent : -1;
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (pid_t pid : all_processes()) parents[pid] = parent_of(pid);
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : -1) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The program the driver started: its child running the build's tolvek.
pid_t core_of(pid_t driver) {
  const std::string program = fs::weakly_canonical(build_dir() + "/tolvek").string();
  for (pid_t pid : all_processes())
    if (parent_of(pid) == driver && process_executable(pid) == program) return pid;
  return -1;
}

// WebKit's processes under the core: the web processes, and the network process they share.
std::vector<pid_t> webkit_processes_of(pid_t core) {
  std::vector<pid_t> found;
  for (pid_t pid : descendants_of(core)) {
    const std::string name = fs::path(process_executable(pid)).filename().string();
    if (name.rfind("WebKitWebProcess", 0) == 0 || name.rfind("WebKitNetworkProcess", 0) == 0) found.push_back(pid);
  }
  return found;
}

std::size_t web_process_count(pid_t core) {
  std::size_t count = 0;
  for (pid_t pid : webkit_processes_of(core))
    if (fs::path(process_executable(pid)).filename().string().rfind("WebKitWebProcess", 0) == 0) ++count;
  return count;
}

// Whether the two descriptors are one open file description (one inherited from the other, or both
// from one open): the kernel's own comparison, which tells an inherited file from the same file
// opened anew.
bool same_description(pid_t a, int fd_a, pid_t b, int fd_b) {
  return ::syscall(SYS_kcmp, a, b, KCMP_FILE, fd_a, fd_b) == 0;
}

// Objects that stay named by their link alone: a socket or pipe of the core seen later in another
// process is the same socket or pipe, even once the core has closed its own descriptor.
bool named_by_inode(const std::string& target) {
  return target.rfind("socket:[", 0) == 0 || target.rfind("pipe:[", 0) == 0;
}

// Who made each socket pair of the core: the test builds' program notes every pair it makes, and the
// program or library whose code asked for it, in the file that TOLVEK_TEST_SOCKETPAIR_ORIGINS names
// (tests/e2e/socketpair_origins.cpp). Keyed by the link of either end, "socket:[<inode>]".
std::map<std::string, std::string> socketpair_origins(const fs::path& log, pid_t core) {
  std::map<std::string, std::string> origins;
  std::istringstream lines(read_whole(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    pid_t pid = -1;
    std::string first, second, file;
    if (!(fields >> pid >> first >> second) || pid != core) continue;
    std::getline(fields >> std::ws, file);
    origins[first] = file;
    origins[second] = file;
  }
  return origins;
}

bool made_by_libcurl(const std::map<std::string, std::string>& origins, const std::string& target) {
  const auto found = origins.find(target);
  return found != origins.end() && fs::path(found->second).filename().string().rfind("libcurl.so", 0) == 0;
}

// What the libraries under the core open without close-on-exec and give us no way to change:
// - libcurl's wake-up pair of each multi handle (curl_multi_init makes it with socketpair() without
//   SOCK_CLOEXEC): told by who made it, never by its kind, since a pair of the core's own code looks
//   the same. The core's own socket pairs are made close-on-exec.
// The files are recognised by their kind alone, which nothing of the core's own code opens:
// - "/dev/urandom", read-only: JavaScriptCore's random sources (bmalloc's and WTF's) keep one open
//   for the life of the process. The core itself takes randomness from getrandom().
// - "/dev/null", write-only: Tesseract's debug output, which the OCR engine points there, is
//   opened by Tesseract with fopen(..., "wb") the first time it writes.
// - A certificate bundle, read-only: OpenSSL reads the trusted authorities with its own fopen()
//   during a TLS handshake of the HTTP client, and closes it again.
// - The system's memory figures, read-only: WebKit's memory pressure monitor in the program's own
//   process keeps /proc/meminfo, /proc/zoneinfo, the process's /proc/<pid>/cgroup and its memory
//   cgroup's files under /sys/fs/cgroup open while it polls them, from a thread of its own that starts
//   when it first looks (so not at every check). The core reads none of them.
bool made_by_a_library(pid_t core, const OpenDescriptor& d, const std::string& test_ca_file,
                       const std::map<std::string, std::string>& origins) {
  const auto access = d.flags & O_ACCMODE;
  if (d.target == "/dev/urandom") return access == O_RDONLY;
  if (d.target == "/dev/null") return access == O_WRONLY;
  if (d.target.rfind("/etc/ssl/certs/", 0) == 0 || d.target == test_ca_file) return access == O_RDONLY;
  if (d.target == "/proc/meminfo" || d.target == "/proc/zoneinfo" || d.target.rfind("/sys/fs/cgroup/", 0) == 0 ||
      d.target == "/proc/" + std::to_string(core) + "/cgroup")
    return access == O_RDONLY;
  if (d.target.rfind("socket:[", 0) == 0) return made_by_libcurl(origins, d.target);
  return false;
}

// The crash reporter: the core's child running the same program with the reporter's flag.
pid_t crash_reporter_of(pid_t core) {
  const std::string flag(1, '\0');
  for (pid_t pid : child_processes(core)) {
    const std::string cmdline = process_cmdline(pid);
    if (cmdline.find(flag + std::string(diagnostics::crash_reporter_flag) + flag) != std::string::npos) return pid;
  }
  return -1;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// A stand-in browser registered for https in the test's XDG folders: it notes the address and
// leaves the sign-in waiting, as a person who has not yet answered the provider's page.
class WaitingBrowser {
 public:
  WaitingBrowser() : log_(fs::path(std::getenv("TOLVEK_TEST_ROOT")) / "waiting-browser" / "log") {
    const fs::path script = log_.parent_path() / "browser.sh";
    write_text(script, "#!/bin/sh\necho \"open $1\" >> '" + log_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path data = std::getenv("XDG_DATA_HOME");
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    write_text(data / "applications" / "waiting-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Waiting browser\nExec=" + script.string() +
                   " %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    write_text(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=waiting-browser.desktop\n"
               "x-scheme-handler/http=waiting-browser.desktop\n");
  }
  std::string log() const { return read_whole(log_); }

 private:
  fs::path log_;
};

// Set before the program starts, which takes them from the driver's environment: the file where it
// notes who made each socket pair, and a crash-report address (our fake's) so that it starts its
// crash reporter.
struct ProgramEnvironment {
  FakeIngestion ingestion;
  fs::path origins = fs::path(std::getenv("TOLVEK_TEST_ROOT")) / "socketpair-origins";
  ProgramEnvironment() {
    ::setenv("TOLVEK_TEST_SOCKETPAIR_ORIGINS", origins.c_str(), 1);
    ::setenv("TOLVEK_TEST_CRASH_DSN", ingestion.dsn().c_str(), 1);
  }
};

class DescriptorsE2e : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "the test runs under with-desktop";
    ASSERT_TRUE(sound_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(sound_.load_null_sink("speakers", 48000, 2));
    ASSERT_TRUE(sound_.set_default_sink("speakers"));
    install_fake_voice_answers(world_.platform(), answers_);
  }

  pid_t core() {
    if (core_ <= 0) core_ = core_of(world_.page().driver_pid());
    return core_;
  }

  // Opens an auxiliary window (a new web view, so a new web process) and comes back to the main one.
  void open_window(const char* command, const char* label) {
    auto main = world_.page().window_handle();
    ASSERT_TRUE(main) << main.error();
    const std::size_t before = web_process_count(core());
    ASSERT_OK(world_.invoke(command, {}));
    ASSERT_OK(world_.page().switch_to_window_labelled(label, kWait));
    ASSERT_TRUE(waits_until([&] { return web_process_count(core()) > before; }))
        << "no new web process for the " << label << " window";
    ASSERT_OK(world_.page().switch_to_window(*main));
  }

  // The core's descriptors now: each one close-on-exec, and none of them in any of WebKit's
  // processes. Its sockets and pipes are kept for the later looks.
  void expect_descriptors_kept(const std::string& moment) {
    const pid_t program = core();
    ASSERT_GT(program, 0) << "the program's process was not found";
    const auto origins = socketpair_origins(environment_.origins, program);
    ASSERT_FALSE(origins.empty()) << "the program noted no socket pair in " << environment_.origins;
    const std::vector<OpenDescriptor> all = descriptors_of(program);
    std::vector<OpenDescriptor> own;
    for (const auto& d : all)
      if (!made_by_a_library(program, d, world_.platform().ca_file(), origins)) own.push_back(d);
    ASSERT_FALSE(own.empty());
    // The comparison itself works here (a descriptor is its own description), so that a refused
    // comparison cannot pass for a clean process.
    ASSERT_TRUE(std::any_of(own.begin(), own.end(),
                            [&](const OpenDescriptor& d) { return same_description(program, d.fd, program, d.fd); }))
        << "kcmp: " << std::strerror(errno);
    for (const auto& d : own) {
      EXPECT_NE(d.flags & kCloseOnExec, 0u)
          << moment << ": the core's fd " << d.fd << " (" << d.target << ") is not close-on-exec, flags 0"
          << std::oct << d.flags;
      if (named_by_inode(d.target)) seen_.insert(d.target);
    }
    ASSERT_NO_FATAL_FAILURE(expect_reporter_inherited_nothing(moment, all));
    const auto webkit = webkit_processes_of(program);
    ASSERT_FALSE(webkit.empty()) << "no web process was found under the core";
    for (pid_t process : webkit) {
      for (const auto& theirs : descriptors_of(process)) {
        for (const auto& ours : own)
          EXPECT_FALSE(same_description(program, ours.fd, process, theirs.fd))
              << moment << ": " << process_executable(process) << " (" << process << ") holds the core's fd " << ours.fd
              << " as its fd " << theirs.fd << " (" << theirs.target << ")";
        EXPECT_EQ(seen_.count(theirs.target), 0u)
            << moment << ": " << process_executable(process) << " (" << process << ") holds the core's "
            << theirs.target << " as its fd " << theirs.fd;
      }
    }
  }

  // The crash reporter holds, beyond 0 to 2, the two channels it is handed and what it opened itself:
  // none of the core's descriptors, those the libraries left inheritable included.
  void expect_reporter_inherited_nothing(const std::string& moment, const std::vector<OpenDescriptor>& core_fds) {
    const pid_t program = core();
    pid_t reporter = -1;
    ASSERT_TRUE(waits_until([&] { return (reporter = crash_reporter_of(program)) > 0; }))
        << "the crash reporter was not found under the core";
    const std::set<int> handed{diagnostics::reporter_scope_fd, diagnostics::reporter_crash_fd};
    std::set<int> found;
    for (const auto& theirs : descriptors_of(reporter)) {
      if (handed.count(theirs.fd)) {
        found.insert(theirs.fd);
        continue;
      }
      // One of the core's open now, or a socket or pipe of its own seen at an earlier look.
      const auto core_fd = std::find_if(core_fds.begin(), core_fds.end(), [&](const OpenDescriptor& ours) {
        return same_description(program, ours.fd, reporter, theirs.fd);
      });
      EXPECT_TRUE(core_fd == core_fds.end() && seen_.count(theirs.target) == 0)
          << moment << ": the crash reporter holds the core's " << theirs.target << " as its fd " << theirs.fd;
    }
    EXPECT_EQ(found, handed) << moment << ": the crash reporter lacks a channel";
  }

  void click_button(const std::string& name) {
    const std::string find = fmt::format(
        "return [...document.querySelectorAll('button')].find((b) => "
        "(b.getAttribute('aria-label') || b.textContent).trim() === {}) || null;",
        bj::serialize(bj::value(name)));
    ASSERT_OK(world_.wait_for(fmt::format("return !!(() => {{ {} }})();", find)));
    auto element = world_.page().execute(find);
    ASSERT_TRUE(element) << element.error();
    ASSERT_OK(world_.page().click(*element));
  }

  std::string voice_phase() {
    auto status = world_.invoke("voice_status", {});
    if (!status || !status->is_object()) return {};
    const bj::value* v = status->as_object().if_contains("phase");
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }

  PrivateSoundServer sound_;  // first: the program reaches this sound server and no other
  WaitingBrowser browser_;    // registered before the program starts
  ProgramEnvironment environment_;
  CaptureWorld world_;
  FakeListenPlatform listen_{world_.platform()};
  std::shared_ptr<FakeVoiceAnswers> answers_ = std::make_shared<FakeVoiceAnswers>();
  pid_t core_ = -1;
  std::set<std::string> seen_;  // the core's sockets and pipes seen so far
};

TEST_F(DescriptorsE2e, WebProcessesStartedDuringASignInAndListenHoldNoneOfTheCoresDescriptors) {
  ASSERT_OK(world_.start_program());
  ASSERT_GT(core(), 0) << "the program's process was not found under the driver " << world_.page().driver_pid();
  // A baseline: the web process of the workspace, started with the program.
  ASSERT_NO_FATAL_FAILURE(expect_descriptors_kept("at start"));

  // A browser sign-in waits on its loopback listener while Settings starts a web process.
  ASSERT_OK(world_.invoke("account_sign_in", {{"provider", "google"}}));
  ASSERT_TRUE(waits_until([&] { return browser_.log().find("open https://") != std::string::npos; }))
      << "the browser was not asked to open the provider's page: " << browser_.log();
  auto pending = world_.invoke("account_login_status", {});
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_TRUE(pending->is_number()) << "no sign-in waits: " << bj::serialize(*pending);
  ASSERT_NO_FATAL_FAILURE(open_window("open_settings_window", "settings"));
  ASSERT_NO_FATAL_FAILURE(expect_descriptors_kept("while the browser sign-in waits"));
  ASSERT_OK(world_.invoke("account_cancel_login", {}));
  auto after_cancel = world_.invoke("account_login_status", {});
  ASSERT_TRUE(after_cancel) << after_cancel.error();
  EXPECT_TRUE(after_cancel->is_null()) << bj::serialize(*after_cancel);

  // Listen runs (sound capture, speech detection, the platform's session) while About starts one.
  ASSERT_OK(world_.click(".workspace-launcher-listen-main"));
  ASSERT_NO_FATAL_FAILURE(click_button("Start listening"));  // the one-time notice about system audio
  ASSERT_TRUE(waits_until([&] { return voice_phase() == "listening"; })) << "phase " << voice_phase();
  ASSERT_NO_FATAL_FAILURE(open_window("open_about_window", "about"));
  ASSERT_NO_FATAL_FAILURE(expect_descriptors_kept("while Listen runs"));
  ASSERT_OK(world_.invoke("voice_stop", {}));
  ASSERT_TRUE(waits_until([&] { return voice_phase() == "idle"; })) << "phase " << voice_phase();

  // Afterwards too: nothing of the sign-in's or Listen's lives on in a web process.
  ASSERT_NO_FATAL_FAILURE(expect_descriptors_kept("after the sign-in and the Listen session"));
}

}  // namespace
}  // namespace tolvek::test::e2e

#undef ASSERT_OK
