// A crash reporter that cannot be started: the program runs on, says once in its log that crash
// reports are off for this run, and sends one "crash_reporter_init" report about it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crash_probe_child.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

struct StartFailure {
  const char* name;
  // The reporter program, made in the folder (empty: the probe itself), and more of the environment.
  std::string (*program)(const fs::path& folder);
  std::vector<std::string> env;
  const char* cause;  // how the report's cause begins
};

void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

std::string file_with(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
  return path.string();
}

const StartFailure failures[] = {
    {"missing", [](const fs::path& folder) { return (folder / "no-such-reporter").string(); }, {},
     "Failed to spawn process: No such file or directory"},
    {"not_executable",
     [](const fs::path& folder) { return file_with(folder / "reporter", "#!/bin/sh\nexit 0\n", fs::perms::owner_read); },
     {}, "Failed to spawn process: Permission denied"},
    {"not_a_program",
     [](const fs::path& folder) {
       return file_with(folder / "reporter", "just some words\n", fs::perms::owner_read | fs::perms::owner_exec);
     },
     {}, "Failed to spawn process: Exec format error"},
    // It starts, but it is no crash reporter: it ends without ever saying that it serves.
    {"ends_at_once", [](const fs::path&) { return std::string("/bin/true"); }, {},
     "Failed to spawn process: the crash reporter ended before it served"},
    {"no_descriptors", [](const fs::path&) { return std::string(); }, {"CRASH_PROBE_FD_LIMIT=1"},
     "Failed to spawn process: Too many open files"},
};

class ReporterStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ReporterStart, FailsOnceInTheLogAndInOneReportAndTheProgramRunsOn) {
  FakeIngestion ingestion;
  TempDir folder("reporter-start");
  const std::string program = GetParam().program(folder.path());
  std::vector<std::string> env = {"CRASH_PROBE_DSN=" + ingestion.dsn(), "CRASH_PROBE_SEND_MS=0"};
  if (!program.empty()) env.push_back("CRASH_PROBE_REPORTER=" + program);
  env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
  const std::string log = (folder / "stderr.txt").string();
  Child probe({probe_path()}, env, {}, log);
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(probe.line(), "attached -1");
  probe.send("ping");
  EXPECT_EQ(probe.line(), "pong");
  probe.send("report still working");
  probe.close_input();
  const int status = probe.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(log);
  std::vector<std::string> notices;
  for (std::string line; std::getline(in, line);)
    if (line.find("Crash reports are off for this run: ") != std::string::npos) notices.push_back(line);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(GetParam().cause), std::string::npos) << notices[0];

  std::vector<json::object> init_reports;
  bool later_report = false;
  for (const StoredEnvelope& envelope : ingestion.envelopes_with("event")) {
    json::object event = json::parse(envelope.item("event")->payload).as_object();
    if (event.at("tags").at("operation") == "crash_reporter_init") init_reports.push_back(event);
    later_report = later_report || event.at("message").at("formatted") == "still working";
  }
  ASSERT_EQ(init_reports.size(), 1u);
  const json::object& report = init_reports[0];
  EXPECT_EQ(report.at("level"), "error");
  EXPECT_EQ(report.at("message").at("formatted"), "Failed to spawn process");
  const json::object& fields = report.at("contexts").at("operation").as_object();
  EXPECT_EQ(fields.at("process"), "app");
  EXPECT_TRUE(std::string(fields.at("cause").as_string()).starts_with(GetParam().cause)) << fields;
  EXPECT_TRUE(later_report);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReporterStart, ::testing::ValuesIn(failures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvek::test
