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

#include "crash_probe_child.hpp"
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

constexpr auto patience = crash_patience;

std::string stackwalk_path() {
  const fs::path path = fs::path(source_dir()) / "tests/minidump_reader/node_modules/minidump/bin/linux-x64/minidump_stackwalk";
  return fs::exists(path) ? path.string() : std::string();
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
  const char* crashing_function;  // the first frame's, when the crash is no abort
  const char* calling_function;   // one whose return address is on the crashing thread's stack
};

constexpr const char* crash_now = "tolvek_probe_crash_now";
constexpr const char* crash_caller = "tolvek_probe_crash_caller";
constexpr const char* overflow = "tolvek_probe_overflow";
// A stack overflow is reported from the handler's alternate stack, which every thread has.
const Crash crashes[] = {
    {"segv", "main", "SIGSEGV", crash_now, crash_caller},   {"segv", "worker", "SIGSEGV", crash_now, crash_caller},
    {"abort", "main", "SIGABRT", nullptr, crash_caller},    {"abort", "worker", "SIGABRT", nullptr, crash_caller},
    {"overflow", "main", "SIGSEGV", overflow, overflow},    {"overflow", "worker", "SIGSEGV", overflow, overflow},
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
  const pid_t reporter = std::stoi(attached->substr(9));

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
  ASSERT_TRUE(ingestion.wait_for_items("attachment", 1, patience));
  // Ended once it has had the service's answer; sent once.
  ASSERT_TRUE(ended_within(reporter, patience));
  ASSERT_EQ(ingestion.envelopes_with("attachment").size(), 1u);
  const StoredEnvelope envelope = ingestion.envelopes_with("attachment").at(0);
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
  const Symbol caller = symbol(GetParam().calling_function);
  ASSERT_GT(caller.size, 0u);
  std::vector<Frame> crashing;
  for (const Frame& f : walk.frames)
    if (f.thread == walk.crashing_thread) crashing.push_back(f);
  ASSERT_FALSE(crashing.empty()) << walk.text;
  if (GetParam().crashing_function) {
    const Symbol crashed = symbol(GetParam().crashing_function);
    ASSERT_GT(crashed.size, 0u);
    EXPECT_TRUE(inside(crashing[0], crashed)) << walk.text;
  }
  // The crashing function's return address (into its caller) is on the crashing thread's stack.
  bool found = false;
  for (std::size_t i = 1; i < crashing.size(); ++i) found = found || inside(crashing[i], caller);
  EXPECT_TRUE(found) << walk.text;
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReport,
                         ::testing::ValuesIn(crashes),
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
  EXPECT_TRUE(ingestion.envelopes_with("event").empty());
}

TEST(CrashReporterProcess, ACrashReportThatMeetsAPassingFailureIsSentAgainOnce) {
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn(), "CRASH_PROBE_SEND_MS=0"});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached ") && *attached != "attached -1");
  const pid_t reporter = std::stoi(attached->substr(9));
  ingestion.script({IngestionAnswer::answer_status(503), IngestionAnswer::answer_status(429)});
  probe.send("crash segv main");
  ASSERT_TRUE(WIFSIGNALED(probe.wait()));
  ASSERT_TRUE(ingestion.wait_for_items("attachment", 1, patience));
  ASSERT_TRUE(ended_within(reporter, patience));
  EXPECT_EQ(ingestion.envelopes_with("attachment").size(), 1u);
  EXPECT_EQ(ingestion.attempt_count(), 3u);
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
  EXPECT_TRUE(ingestion.envelopes_with("event").empty());
  EXPECT_EQ(ingestion.refused(), 0u);
}

TEST(CrashReportClient, SendsOperationReportsWhileTheProgramRunsAndWhenItEnds) {
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn()});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached "));
  probe.send("secret held-secret-value-42");
  probe.send("report Could not save: held-secret-value-42");
  ASSERT_TRUE(ingestion.wait_for_items("event", 1, patience));
  // The rest goes out when the program closes its client.
  probe.send("report Second");
  probe.close_input();
  const int status = probe.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto events = ingestion.envelopes_with("event");
  ASSERT_EQ(events.size(), 2u);
  const auto first = json::parse(events[0].item("event")->payload);
  EXPECT_EQ(first.at("message").at("formatted"), "Could not save: [Filtered]");
  EXPECT_EQ(first.at("tags").at("operation"), "probe_operation");
  EXPECT_EQ(events[0].item("attachment"), nullptr);
  const auto second = json::parse(events[1].item("event")->payload);
  EXPECT_EQ(second.at("message").at("formatted"), "Second");
}

// The probe's GNU build id as readelf prints it.
std::string readelf_build_id() {
  const ProcessResult notes = run_process({"readelf", "-n", probe_path()});
  const std::string marker = "Build ID: ";
  const std::size_t at = notes.out.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t end = notes.out.find_first_of(" \n", at + marker.size());
  return notes.out.substr(at + marker.size(), end - at - marker.size());
}

std::uint64_t address_of(const json::value& text) { return std::stoull(std::string(text.as_string()), nullptr, 16); }

TEST(CrashReportClient, AnErrorReportCarriesTheReportingThreadsStackAndTheModules) {
  // The build folder as the probe's home: every path under it must leave the machine as "~".
  const std::string home = fs::canonical(build_dir()).string();
  for (const bool stacks : {true, false}) {
    SCOPED_TRACE(stacks ? "stacks on" : "stacks off");
    FakeIngestion ingestion;
    Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn(), "CRASH_PROBE_SEND_MS=0", "HOME=" + home,
                                 stacks ? "CRASH_PROBE_STACKS=1" : "CRASH_PROBE_STACKS=0"});
    auto attached = probe.line();
    ASSERT_TRUE(attached && attached->starts_with("attached "));
    probe.send("report with a stack");
    probe.send("info without one");
    probe.send("flush");
    ASSERT_EQ(probe.line(), "flushed");
    const auto events = ingestion.envelopes_with("event");
    ASSERT_EQ(events.size(), 2u);
    const json::object error = json::parse(events[0].item("event")->payload).as_object();
    const json::object info = json::parse(events[1].item("event")->payload).as_object();
    EXPECT_FALSE(info.contains("threads"));
    EXPECT_FALSE(info.contains("debug_meta"));
    if (!stacks) {
      EXPECT_FALSE(error.contains("threads"));
      EXPECT_FALSE(error.contains("debug_meta"));
      continue;
    }
    EXPECT_EQ(events[0].raw.find(home), std::string::npos) << "an unscrubbed path left the machine";
    const std::string own_file = "~/tests/diagnostics/crash_probe";

    const json::object& thread = error.at("threads").at("values").at(0).as_object();
    EXPECT_EQ(thread.at("id").to_number<std::int64_t>(), probe.pid());  // the main thread: its id is the process's
    EXPECT_EQ(thread.at("name"), "crash_probe");
    const json::array& frames = thread.at("stacktrace").at("frames").as_array();
    const Symbol reporting = symbol("tolvek_probe_report_now");
    ASSERT_GT(reporting.size, 0u);
    const json::object* found = nullptr;
    for (const json::value& frame : frames) {
      const json::object& f = frame.as_object();
      if (f.contains("symbol") && f.at("symbol") == "tolvek_probe_report_now") found = &f;
    }
    ASSERT_TRUE(found) << json::serialize(frames);
    EXPECT_EQ(found->at("package"), own_file.c_str());
    const std::uint64_t image = address_of(found->at("image_addr"));
    const std::uint64_t offset = address_of(found->at("instruction_addr")) - image;
    EXPECT_GE(offset, reporting.start);
    EXPECT_LE(offset, reporting.start + reporting.size);
    EXPECT_EQ(address_of(found->at("symbol_addr")) - image, reporting.start);
    // Outermost first: main comes before the reporting function.
    const Symbol main_symbol = symbol("main");
    std::optional<std::size_t> main_at, reporting_at;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const json::object& f = frames[i].as_object();
      const std::uint64_t at = address_of(f.at("instruction_addr")) - address_of(f.at("image_addr"));
      if (f.at("package") != own_file.c_str()) continue;
      if (at >= main_symbol.start && at <= main_symbol.start + main_symbol.size) main_at = i;
      if (at >= reporting.start && at <= reporting.start + reporting.size) reporting_at = i;
    }
    ASSERT_TRUE(main_at && reporting_at) << json::serialize(frames);
    EXPECT_LT(*main_at, *reporting_at);

    const std::string build_id = readelf_build_id();
    ASSERT_GE(build_id.size(), 16u);
    bool own_image = false, libc = false;
    for (const json::value& entry : error.at("debug_meta").at("images").as_array()) {
      const json::object& image_entry = entry.as_object();
      EXPECT_EQ(image_entry.at("type"), "elf");
      const std::string file(image_entry.at("code_file").as_string());
      libc = libc || file.find("libc.so") != std::string::npos;
      if (file != own_file) continue;
      own_image = true;
      EXPECT_EQ(image_entry.at("code_id"), build_id.c_str());
      EXPECT_EQ(address_of(image_entry.at("image_addr")), image);
      // The first 16 bytes, with the GUID's first three fields byte-swapped.
      std::string b = build_id.substr(0, 32);
      b.resize(32, '0');  // a shorter id is padded with zero bytes
      const std::string want = b.substr(6, 2) + b.substr(4, 2) + b.substr(2, 2) + b.substr(0, 2) + "-" + b.substr(10, 2) +
                               b.substr(8, 2) + "-" + b.substr(14, 2) + b.substr(12, 2) + "-" + b.substr(16, 4) + "-" +
                               b.substr(20, 12);
      EXPECT_EQ(image_entry.at("debug_id"), want.c_str());
    }
    EXPECT_TRUE(own_image);
    EXPECT_TRUE(libc);
  }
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
