// The real program, signed in and holding an own provider key, killed by SIGSEGV: the crash report its
// reporter posts carries no piece of 8 bytes or more of any secret the program held at the crash
// (the provider keys, the live refresh token, the access token and so its signature), wherever in
// the report it would lie. Once right after a key was saved, once after a restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/capture_world.hpp"
#include "e2e/status_asserts.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace tolvek::test::e2e {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// An OpenAI-style project key of 46 characters, saved through the page's command.
constexpr const char* kLongKey = "sk-proj-Qm7vT2xW9kLp4RzN8cYb3HdF6gJs1AeUoViXq5";

struct Secret {
  std::string name;
  std::string text;
};

// Every place in `report` where an 8-byte piece of `secret` stands, as "piece@offset", merged into
// runs so that a longer copy is told as one: searched byte by byte, at every offset of the secret.
std::vector<std::string> pieces_in(const std::string& report, const std::string& secret) {
  constexpr std::size_t piece = 8;
  std::vector<bool> covered(report.size(), false);
  for (std::size_t from = 0; from + piece <= secret.size(); ++from) {
    const std::string_view window(secret.data() + from, piece);
    for (std::size_t at = report.find(window); at != std::string::npos; at = report.find(window, at + 1))
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at), covered.begin() + static_cast<std::ptrdiff_t>(at + piece), true);
  }
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < report.size();) {
    if (!covered[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < report.size() && covered[end]) ++end;
    runs.push_back(fmt::format("{}@{}", report.substr(i, end - i), i));
    i = end;
  }
  return runs;
}

// The token of the fake platform's newest issue in one of its lists ("access_tokens", "refresh_tokens").
std::string newest_token(const bj::object& state, const char* list) {
  std::string newest;
  std::uint64_t serial = 0;
  for (const auto& entry : state.at(list).as_array()) {
    const auto& record = entry.as_object();
    const auto number = bj::value_to<std::uint64_t>(record.at("serial"));
    if (newest.empty() || number > serial) {
      newest = std::string(record.at("token").as_string());
      serial = number;
    }
  }
  return newest;
}

// The program the driver started, once its crash reporter runs beside it; none when that does not
// happen in time.
std::optional<pid_t> program_with_reporter(pid_t driver) {
  const std::string program = fs::weakly_canonical(build_dir() + "/tolvek").string();
  std::optional<pid_t> found;
  // Polled: processes appearing give this test nothing to wait on.
  (void)waits_until([&] {
    for (pid_t pid : child_processes(driver)) {
      if (process_executable(pid) != program) continue;
      for (pid_t child : child_processes(pid))
        if (process_cmdline(child).find("--tolvek-crash-reporter") != std::string::npos) found = pid;
    }
    return found.has_value();
  });
  return found;
}

class CrashSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOLVEK_TEST_CRASH_DSN", ingestion_.dsn().c_str(), 1);
    ::setenv("TOLVEK_TEST_CRASH_GRACE_MS", "1000", 1);
  }
  void TearDown() override {
    ::unsetenv("TOLVEK_TEST_CRASH_DSN");
    ::unsetenv("TOLVEK_TEST_CRASH_GRACE_MS");
  }

  // The secrets the running program holds now: both keys, and the session the fake platform issued
  // last (the one the program took at its start).
  std::vector<Secret> held_secrets() {
    const bj::object state = world_.platform().durable_state();
    const std::string access = newest_token(state, "access_tokens");
    return {{"the provider key saved first", kProviderKey},
            {"the provider key saved last", kLongKey},
            {"the refresh token", newest_token(state, "refresh_tokens")},
            {"the access token", access},
            {"the access token's signature", access.substr(access.rfind('.') + 1)}};
  }

  // Sends SIGSEGV to the program and answers the crash report it posts, whole, as it arrived.
  std::optional<std::string> crash_and_take_report() {
    const auto program = program_with_reporter(world_.page().driver_pid());
    if (!program) {
      ADD_FAILURE() << "the program and its crash reporter were not found under the driver";
      return std::nullopt;
    }
    const std::size_t before = ingestion_.envelopes_with("attachment").size();
    if (kill(*program, SIGSEGV) != 0) {
      ADD_FAILURE() << "could not signal the program";
      return std::nullopt;
    }
    if (!ingestion_.wait_for_items("attachment", before + 1, kWait)) {
      ADD_FAILURE() << "no crash report with a minidump arrived";
      return std::nullopt;
    }
    const StoredEnvelope report = ingestion_.envelopes_with("attachment").at(before);
    // Still a dump that a reader walks: overwriting must not cut into its structure.
    const fs::path file = fs::path(env_or("TOLVEK_TEST_ROOT", fs::temp_directory_path().string())) / "secrets.dmp";
    std::ofstream(file, std::ios::binary) << report.item("attachment")->payload;
    const std::string reader = source_dir() + "/tests/minidump_reader/node_modules/minidump/bin/linux-x64/minidump_stackwalk";
    const auto walked = run_process({reader, "-m", file.string()});
    EXPECT_EQ(walked.exit_code, 0) << walked.err;
    EXPECT_NE(walked.out.find("Crash|SIGSEGV"), std::string::npos) << walked.out.substr(0, 2000);
    return report.raw;
  }

  void expect_no_piece_of(const std::vector<Secret>& secrets, const std::string& report) {
    for (const Secret& secret : secrets) {
      ASSERT_GE(secret.text.size(), 8u) << secret.name;
      const auto found = pieces_in(report, secret.text);
      EXPECT_TRUE(found.empty()) << secret.name << " (" << secret.text.size() << " bytes) left "
                                 << found.size() << " pieces in the report: " << fmt::format("{}", fmt::join(found, ", "));
    }
  }

  FakeIngestion ingestion_;
  CaptureWorld world_;
};

TEST_F(CrashSecrets, NoPieceOfAHeldSecretLeavesWithTheCrashReport) {
  ASSERT_OK(world_.start_program());
  ASSERT_OK(world_.invoke("byok_save_api_key", {{"provider", "openai"}, {"apiKey", kLongKey}}));
  const auto right_after_saving = crash_and_take_report();
  ASSERT_TRUE(right_after_saving);
  {
    SCOPED_TRACE("right after saving a key");
    expect_no_piece_of(held_secrets(), *right_after_saving);
  }

  // The next start reads the stored refresh token, spends it and holds the new session.
  ASSERT_OK(world_.start_program());
  // Both keys are read into the program again and sent, as the model lists ask for them.
  world_.provider().set_models("groq", {"llama-3.1-8b-instant"}, kProviderKey);
  world_.provider().set_models("openai", {"gpt-4o-mini"}, kLongKey);
  ASSERT_OK(world_.invoke("byok_list_models", {{"provider", "groq"}}));
  ASSERT_OK(world_.invoke("byok_list_models", {{"provider", "openai"}}));
  const auto after_restart = crash_and_take_report();
  ASSERT_TRUE(after_restart);
  SCOPED_TRACE("after a restart");
  expect_no_piece_of(held_secrets(), *after_restart);
}

}  // namespace
}  // namespace tolvek::test::e2e
