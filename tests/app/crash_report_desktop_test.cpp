// The real program (a test build) crashing on its test-only crash flag under Xvfb: its crash
// reporter posts a crash report with a minidump that an independent reader can walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path test_root() { return tolvek::test::env_or("TOLVEK_TEST_ROOT", fs::temp_directory_path().string()); }

// Starts the program with the flag (none when empty) and the fake's address; gives its process id.
pid_t start_program(const std::string& how, const std::string& dsn, const std::vector<std::string>& extra_env = {}) {
  const std::string path = tolvek::test::build_dir() + "/tolvek";
  std::string flag = how.empty() ? std::string() : "--tolvek-test-crash=" + how;
  char* argv[] = {const_cast<char*>(path.c_str()), how.empty() ? nullptr : flag.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TOLVEK_TEST_CRASH_DSN=" + dsn);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const fs::path err = test_root() / ("crash-" + (how.empty() ? std::string("none") : how) + ".err");
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// What the program wrote on standard error, to show with a failure.
std::string program_log(const std::string& how) {
  std::ifstream in(test_root() / ("crash-" + (how.empty() ? std::string("none") : how) + ".err"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int wait_status(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Starts the program with the flag and the fake's address; gives its wait status.
int crash_program(const std::string& how, const std::string& dsn, const std::vector<std::string>& extra_env = {}) {
  return wait_status(start_program(how, dsn, extra_env));
}

std::string stackwalk_machine_output(const std::string& dump) {
  const fs::path file = test_root() / "program.dmp";
  std::ofstream(file, std::ios::binary) << dump;
  const std::string reader = tolvek::test::source_dir() + "/tests/minidump_reader/node_modules/minidump/bin/linux-x64/minidump_stackwalk";
  const auto walked = tolvek::test::run_process({reader, "-m", file.string()});
  return walked.exit_code == 0 ? walked.out : std::string();
}

struct Case {
  const char* how;
  int signal;
  const char* reason;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.how; }

class ProgramCrash : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramCrash, SendsAReportWithAWalkableMinidump) {
  tolvek::test::FakeIngestion ingestion;
  const int status = crash_program(GetParam().how, ingestion.dsn());
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  ASSERT_TRUE(ingestion.wait_for_items("attachment", 1, 60s)) << program_log(GetParam().how);
  const auto envelope = ingestion.envelopes_with("attachment").at(0);
  const auto* event = envelope.item("event");
  ASSERT_TRUE(event);
  const auto body = boost::json::parse(event->payload);
  EXPECT_EQ(body.at("release"), "tolvek@0.3.17");
  EXPECT_EQ(body.at("level"), "fatal");
  // The run's session ends with the crash, in the crash's own envelope.
  const auto* session = envelope.item("session");
  ASSERT_TRUE(session) << envelope.raw;
  const auto update = boost::json::parse(session->payload);
  EXPECT_EQ(update.at("status"), "crashed");
  EXPECT_EQ(update.at("attrs").at("release"), "tolvek@0.3.17");
  EXPECT_GE(update.at("errors").as_int64(), 1);
  const auto* dump = envelope.item("attachment");
  ASSERT_TRUE(dump);
  const std::string walked = stackwalk_machine_output(dump->payload);
  ASSERT_FALSE(walked.empty());
  std::istringstream lines(walked);
  std::string crash_line;
  std::vector<std::string> frames, modules;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Crash|")) crash_line = line;
    if (line.starts_with("Module|")) modules.push_back(line);
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) frames.push_back(line);
  }
  EXPECT_NE(crash_line.find(std::string("|") + GetParam().reason), std::string::npos) << walked;
  // The crashing thread's frames reach into the program's own code, which is the application
  // library's (the executable itself holds only main and the PDF text worker).
  const std::string crashing = crash_line.substr(crash_line.rfind('|') + 1) + "|";
  bool own_code = false;
  for (const auto& frame : frames)
    own_code = own_code || (frame.starts_with(crashing) && frame.find("|libtolvek-app.so|") != std::string::npos);
  EXPECT_TRUE(own_code) << walked;
  // Both files of the program are in the dump with the build ids that their symbols are found by
  // (Module|name|version|debug file|debug id|base|end|main); the executable is the main module.
  for (const std::string name : {"tolvek", "libtolvek-app.so"}) {
    const auto module = std::find_if(modules.begin(), modules.end(),
                                     [&](const std::string& m) { return m.starts_with("Module|" + name + "|"); });
    ASSERT_NE(module, modules.end()) << name << "\n" << walked;
    std::vector<std::string> fields;
    std::istringstream parts(*module);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 8u) << *module;
    EXPECT_NE(fields[4].find_first_not_of('0'), std::string::npos) << "no build id: " << *module;
    EXPECT_EQ(fields[7], name == "tolvek" ? "1" : "0") << *module;
  }
}

// Whether every process left to this one (as their subreaper) has ended within the limit.
bool adopted_children_ended_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended < 0) return errno == ECHILD;
    if (ended > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// "Send crash reports" switched off in settings.json: the crash still kills the program, and its
// reporter ends without sending anything.
TEST(ProgramCrashSettings, UploadSwitchedOffInSettingsSendsNothing) {
  const fs::path data = fs::path(tolvek::test::env_or("XDG_DATA_HOME")) / "app.tolvek.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"application":{"nativeCrashUpload":false},"prompter":{},"shortcuts":{}})";
  // The reporter outlives the program: it is left to this process, which can then wait for its end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  tolvek::test::FakeIngestion ingestion;
  const int status = crash_program("segv-main", ingestion.dsn(), {"TOLVEK_TEST_CRASH_GRACE_MS=1000"});
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_TRUE(adopted_children_ended_within(60s));
  // No crash report of any kind: neither a minidump nor a fatal event.
  for (const auto& envelope : ingestion.envelopes()) {
    EXPECT_EQ(envelope.item("attachment"), nullptr) << envelope.raw;
    if (const auto* event = envelope.item("event")) {
      EXPECT_NE(boost::json::parse(event->payload).at("level"), "fatal");
    }
  }
  EXPECT_EQ(ingestion.refused(), 0u);
}

bool trace_has(const fs::path& trace, const std::string& step) {
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line == step) return true;
  return false;
}

// The framework's exit event (here from a quit signal) ends the run's session "exited", with the id
// it had from the start.
TEST(ProgramSession, TheExitEventEndsTheSessionExited) {
  tolvek::test::FakeIngestion ingestion;
  const fs::path trace = test_root() / "session-trace";
  fs::remove(trace);
  const pid_t program = start_program("", ingestion.dsn(), {"TOLVEK_TEST_STARTUP_TRACE=" + trace.string()});
  ASSERT_GT(program, 0);
  // Polled: the trace is a file the program appends to, with nothing to wait on.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!trace_has(trace, "ready") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(trace_has(trace, "ready")) << program_log("");
  ASSERT_EQ(kill(program, SIGTERM), 0);
  const int status = wait_status(program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << program_log("");
  const auto sessions = ingestion.envelopes_with("session");
  ASSERT_FALSE(sessions.empty()) << program_log("");
  const auto last = boost::json::parse(sessions.back().item("session")->payload);
  EXPECT_EQ(last.at("status"), "exited");
  EXPECT_EQ(last.at("attrs").at("release"), "tolvek@0.3.17");
  EXPECT_EQ(last.at("attrs").at("environment"), "production");
  for (const auto& envelope : sessions)
    EXPECT_EQ(boost::json::parse(envelope.item("session")->payload).at("sid"), last.at("sid")) << envelope.raw;
}

// The dialog's window id, once a window of that exact title exists; empty when none came in time.
std::string window_titled(const std::string& title, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto found = tolvek::test::run_process({"xdotool", "search", "--name", "^" + title + "$"});
    std::istringstream ids(found.out);
    if (std::string id; std::getline(ids, id) && !id.empty()) return id;
    // Polled: a window appearing on the X server gives this process nothing to wait on.
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// Without a usable web view the program reports why and shows "Tolvek can't start": the report has
// reached the service by the time the dialog is on screen, not only when a periodic send happens
// to fall while the dialog waits (it then exits at once, without closing the report client).
TEST(ProgramWebViewFailure, TheReportIsSentBeforeTheDialogAndTheProgramEndsWithCodeOne) {
  tolvek::test::FakeIngestion ingestion;
  const pid_t program =
      start_program("", ingestion.dsn(), {"TOLVEK_TEST_WEBVIEW_FAILURE=the web process did not start"});
  ASSERT_GT(program, 0);
  const std::string dialog = window_titled("Tolvek can't start", 90s);
  ASSERT_FALSE(dialog.empty()) << program_log("");
  // No wait here: the report must already be there.
  bool reported = false;
  for (const auto& envelope : ingestion.envelopes_with("event")) {
    reported = reported || (envelope.raw.find("webview_unavailable") != std::string::npos &&
                            envelope.raw.find("WebKitGTK could not create a web view") != std::string::npos);
  }
  EXPECT_TRUE(reported) << ingestion.envelopes().size() << " envelopes\n" << program_log("");
  // Answer the dialog as a user would, until the program has gone.
  int status = 0;
  bool ended = false;
  for (int attempt = 0; attempt < 60 && !ended; ++attempt) {
    tolvek::test::run_process({"xdotool", "windowactivate", dialog});
    tolvek::test::run_process({"xdotool", "key", "--clearmodifiers", "Return"});
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!(ended = waitpid(program, &status, WNOHANG) == program) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
  }
  if (!ended) {
    kill(program, SIGKILL);
    wait_status(program);
  }
  ASSERT_TRUE(ended) << program_log("");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << program_log("");
}

INSTANTIATE_TEST_SUITE_P(Flags, ProgramCrash,
                         ::testing::Values(Case{"segv-main", SIGSEGV, "SIGSEGV"}, Case{"abort-worker", SIGABRT, "SIGABRT"}),
                         [](const auto& info) {
                           std::string name = info.param.how;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
