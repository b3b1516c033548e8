// Native crash reports end to end: the probe program (with crash reporting as the application has
// it) crashes, its reporter takes the dump and posts it to the fake ingestion service, and an
// independent reader (minidump_stackwalk) judges the dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tolvek::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Long enough for a loaded machine; each wait ends as soon as its condition holds.
constexpr auto patience = 60s;

std::string probe_path() { return (fs::path(build_dir()) / "tests/diagnostics/crash_probe").string(); }

std::string stackwalk_path() {
  const fs::path path = fs::path(source_dir()) / "tests/minidump_reader/node_modules/minidump/bin/linux-x64/minidump_stackwalk";
  return fs::exists(path) ? path.string() : std::string();
}

// A started program with its standard input and output on pipes and extra descriptors given through.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
        const std::vector<std::pair<int, int>>& give = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (auto [from, to] : give) posix_spawn_file_actions_adddup2(&actions, from, to);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]), close(out[1]);
    in_ = in[1], out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(in_, text.data(), text.size());
  }
  void close_input() {
    close(in_);
    in_ = -1;
  }
  // The next line of output, or nothing when the output ends or the limit passes.
  std::optional<std::string> line(std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto eol = pending_.find('\n'); eol != std::string::npos) {
        std::string out = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The wait status once it has ended (polled through a pidfd-free loop on WNOHANG would be a sleep;
  // a blocking wait is bounded by the caller's kill instead).
  int wait() {
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// Whether the process is gone (or a zombie nobody reaps), waiting for it up to the limit. The
// reporter is not our child, so its end is seen through /proc.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool ended = poll(&p, 1, static_cast<int>(left.count())) > 0;
  close(fd);
  return ended;
}

struct Frame {
  int thread = -1, index = -1;
  std::string module;
  std::uint64_t offset = 0;
};

struct Walk {
  int exit_code = -1;
  std::string reason;  // "SIGSEGV /SEGV_MAPERR"
  int crashing_thread = -1;
  std::vector<Frame> frames;
  std::string text;
};

Walk stackwalk(const std::string& dump) {
  TempDir dir("crash-dump");
  const std::string path = (dir / "crash.dmp").string();
  std::ofstream(path, std::ios::binary) << dump;
  const ProcessResult result = run_process({stackwalk_path(), "-m", path});
  Walk walk;
  walk.exit_code = result.exit_code;
  walk.text = result.out + result.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
    if (f.size() >= 4 && f[0] == "Crash") {
      walk.reason = f[1];
      walk.crashing_thread = std::atoi(f[3].c_str());
    } else if (f.size() >= 7 && std::isdigit(static_cast<unsigned char>(f[0][0]))) {
      walk.frames.push_back({std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), f[2], std::stoull(f[6], nullptr, 16)});
    }
  }
  return walk;
}

struct Symbol {
  std::uint64_t start = 0, size = 0;
};

// The probe's function as an offset into its module.
Symbol symbol(const std::string& name) {
  const ProcessResult nm = run_process({"nm", "-S", "--defined-only", probe_path()});
  std::ifstream file(probe_path(), std::ios::binary);
  char header[18] = {};
  file.read(header, sizeof header);
  const bool fixed_address = header[16] == 2;  // ET_EXEC: addresses are absolute, from 0x400000
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string address, size, type, symbol_name;
    if (f >> address >> size >> type >> symbol_name && symbol_name == name) {
      Symbol s{std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
      if (fixed_address) s.start -= 0x400000;
      return s;
    }
  }
  return {};
}

bool inside(const Frame& frame, const Symbol& s) {
  return frame.module == "crash_probe" && frame.offset >= s.start && frame.offset <= s.start + s.size;
}

struct Crash {
  const char* kind;
  const char* thread;
  const char* reason;
};

void PrintTo(const Crash& crash, std::ostream* out) { *out << crash.kind << " on the " << crash.thread << " thread"; }

class CrashReport : public ::testing::TestWithParam<Crash> {};

TEST_P(CrashReport, ReachesTheServiceWithAReadableScrubbedDump) {
  ASSERT_FALSE(stackwalk_path().empty()) << "scripts/setup installs the minidump reader";
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn()});
  ASSERT_TRUE(probe.started());
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached ") && *attached != "attached -1") << attached.value_or("");

  const std::string secret = "sk-planted-0123456789abcdefSECRET";
  probe.send("secret " + secret);
  probe.send("breadcrumb key " + secret + " in use");
  probe.send("breadcrumb Authorization: Bearer abcdef.ghijkl.mnopqr");
  probe.send(fmt::format("breadcrumb opened {}/notes.txt", env_or("HOME", "/home/someone")));
  probe.send("ping");
  ASSERT_EQ(probe.line(), "pong");
  probe.send(fmt::format("crash {} {}", GetParam().kind, GetParam().thread));

  const int status = probe.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), std::string(GetParam().kind) == "abort" ? SIGABRT : SIGSEGV);
  ASSERT_TRUE(ingestion.wait_for(1, patience));
  const StoredEnvelope envelope = ingestion.envelopes().at(0);
  EXPECT_EQ(envelope.raw.find(secret), std::string::npos) << "the planted secret left the machine";

  const EnvelopeItem* event = envelope.item("event");
  ASSERT_TRUE(event);
  const json::value body = json::parse(event->payload);
  EXPECT_EQ(body.at("level"), "fatal");
  EXPECT_EQ(body.at("release"), "tolvek@0.3.17");
  EXPECT_EQ(body.at("environment"), "production");
  const std::string crumbs = json::serialize(body.at("breadcrumbs"));
  EXPECT_NE(crumbs.find("key [Filtered] in use"), std::string::npos) << crumbs;
  EXPECT_EQ(crumbs.find("abcdef.ghijkl"), std::string::npos) << crumbs;
  EXPECT_NE(crumbs.find("opened ~/notes.txt"), std::string::npos) << crumbs;

  const EnvelopeItem* attachment = envelope.item("attachment");
  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->header.at("attachment_type"), "event.minidump");
  const std::string& dump = attachment->payload;
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  // The crashing thread's stack was taken (the copy is there) and the secret in it overwritten.
  const std::size_t marker = dump.find("PLANTED:");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(dump.substr(marker + 8, secret.size()), std::string(secret.size(), '\0'));

  const Walk walk = stackwalk(dump);
  ASSERT_EQ(walk.exit_code, 0) << walk.text;
  EXPECT_EQ(walk.reason.substr(0, std::strlen(GetParam().reason)), GetParam().reason) << walk.text;
  const Symbol crash_now = symbol("tolvek_probe_crash_now");
  const Symbol caller = symbol("tolvek_probe_crash_caller");
  ASSERT_GT(crash_now.size, 0u);
  std::vector<Frame> crashing;
  for (const Frame& f : walk.frames)
    if (f.thread == walk.crashing_thread) crashing.push_back(f);
  ASSERT_FALSE(crashing.empty()) << walk.text;
  if (std::string(GetParam().kind) == "segv") {
    EXPECT_TRUE(inside(crashing[0], crash_now)) << walk.text;
  }
  // The crashing function's return address (into its caller) is on the crashing thread's stack.
  bool found = false;
  for (const Frame& f : crashing) found = found || inside(f, caller);
  EXPECT_TRUE(found) << walk.text;
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReport,
                         ::testing::Values(Crash{"segv", "main", "SIGSEGV"}, Crash{"segv", "worker", "SIGSEGV"},
                                           Crash{"abort", "main", "SIGABRT"}, Crash{"abort", "worker", "SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.kind) + "_" + info.param.thread; });

TEST(CrashReporterProcess, AKilledReporterLeavesTheProgramRunning) {
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn()});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached "));
  const pid_t reporter = std::stoi(attached->substr(9));
  ASSERT_GT(reporter, 0);
  ASSERT_EQ(kill(reporter, SIGKILL), 0);
  ASSERT_TRUE(ended_within(reporter, patience));
  // Breadcrumbs and secrets now go nowhere, without a broken pipe or a wait.
  probe.send("breadcrumb after the reporter");
  probe.send("secret another-secret-value-123");
  probe.send("ping");
  EXPECT_EQ(probe.line(), "pong");
  // A crash then still ends the program as the signal would, without a report.
  probe.send("crash segv main");
  const int status = probe.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(ingestion.envelopes().empty());
}

TEST(CrashReporterProcess, UploadSwitchedOffSendsNothing) {
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn(), "CRASH_PROBE_UPLOAD=0"});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached ") && *attached != "attached -1");
  const pid_t reporter = std::stoi(attached->substr(9));
  probe.send("breadcrumb something");
  probe.send("crash abort worker");
  const int status = probe.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  // The reporter ends as soon as the crash is answered; whatever it would send has gone by then.
  ASSERT_TRUE(ended_within(reporter, patience));
  EXPECT_TRUE(ingestion.envelopes().empty());
  EXPECT_EQ(ingestion.refused(), 0u);
}

TEST(CrashReportClient, SendsOperationReportsWhileTheProgramRunsAndWhenItEnds) {
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn()});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached "));
  probe.send("secret held-secret-value-42");
  probe.send("report Could not save: held-secret-value-42");
  ASSERT_TRUE(ingestion.wait_for(1, patience));
  // The rest goes out when the program closes its client.
  probe.send("report Second");
  probe.close_input();
  const int status = probe.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(ingestion.envelopes().size(), 2u);
  const auto first = json::parse(ingestion.envelopes()[0].item("event")->payload);
  EXPECT_EQ(first.at("message").at("formatted"), "Could not save: [Filtered]");
  EXPECT_EQ(first.at("tags").at("operation"), "probe_operation");
  EXPECT_EQ(ingestion.envelopes()[0].item("attachment"), nullptr);
  const auto second = json::parse(ingestion.envelopes()[1].item("event")->payload);
  EXPECT_EQ(second.at("message").at("formatted"), "Second");
}

// The reporter started by hand, with channels this test holds: how it ends.
struct ReporterRun {
  const char* parent;  // TOLVEK_CRASH_REPORTER_PARENT, or null for none
  bool close_channels;
};

int run_reporter(const ReporterRun& run, pid_t dead_pid) {
  int scope[2], crash[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, scope), 0);
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, crash), 0);
  std::vector<std::string> env = {"CRASH_PROBE_DSN=http://0123456789abcdef0123456789abcdef@127.0.0.1:1/4242",
                                  "CRASH_PROBE_GRACE_MS=50"};
  if (run.parent) env.push_back(fmt::format("TOLVEK_CRASH_REPORTER_PARENT={}", run.parent[0] ? run.parent : std::to_string(dead_pid)));
  Child reporter({probe_path(), "--tolvek-crash-reporter"}, env, {{scope[1], 3}, {crash[1], 4}});
  close(scope[1]), close(crash[1]);
  if (run.close_channels) close(scope[0]), close(crash[0]);
  // It writes nothing on its standard output, ever; the end of that output is its end.
  EXPECT_EQ(reporter.line(), std::nullopt);
  const int status = reporter.wait();
  if (!run.close_channels) close(scope[0]), close(crash[0]);
  return status;
}

TEST(CrashReporterProcess, EndsWithCodeZeroAfterTheParentOrWhenItsChannelsClose) {
  // A process that has ended: its id is the parent that is watched.
  Child gone({"/bin/true"}, {});
  gone.wait();
  for (const ReporterRun& run : {ReporterRun{"", false}, ReporterRun{"-4242", true}, ReporterRun{nullptr, true}}) {
    const int status = run_reporter(run, gone.pid());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace tolvek::test
