// The real program, signed in and holding an own provider key, killed by SIGSEGV: the crash report its
// reporter posts carries no piece of 8 bytes or more of any secret the program held at the crash
// (the provider keys, the live refresh token, the access token and so its signature), wherever in
// the report it would lie. Once right after a key was saved, once after a restart, and after the
// program took its secrets and the page recorded a burst of breadcrumbs while the reporter stood
// stopped (as a descheduled one would) or read along.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/capture_world.hpp"
#include "e2e/status_asserts.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/secret_pieces.hpp"

namespace tolvek::test::e2e {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// An OpenAI-style project key of 46 characters, saved through the page's command.
constexpr const char* kLongKey = "sk-proj-Qm7vT2xW9kLp4RzN8cYb3HdF6gJs1AeUoViXq5";
// A Google AI key: of a form no text rule of the scrubbing knows, so only its being held filters it.
constexpr const char* kPlainKey = "AIzaSyD4tQ8vR2mX7kL9pW3nB6cJ1hF5gT0yU2e";

struct Secret {
  std::string name;
  std::string text;
};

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

// The crash reporter beside the program, or none.
std::optional<pid_t> reporter_of(pid_t program) {
  for (pid_t child : child_processes(program))
    if (process_cmdline(child).find("--tolvek-crash-reporter") != std::string::npos) return child;
  return std::nullopt;
}

// The state letter of /proc/<pid>/stat ('T' once stopped).
char process_state(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? 0 : text[name_end + 2];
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
      const auto found = secret_pieces_in(report, secret.text);
      EXPECT_TRUE(found.empty()) << secret.name << " (" << secret.text.size() << " bytes) left "
                                 << found.size() << " pieces in the report: " << fmt::format("{}", fmt::join(found, ", "));
    }
  }

  // Records the page's breadcrumbs "burst <n> of the page", one after the other, as the page's
  // client does.
  Status record_page_breadcrumbs(int count) {
    auto answer = world_.page().execute_async(R"JS(
      const [count, done] = arguments;
      (async () => {
        for (let i = 0; i < count; i++) {
          const r = await fetch("ipc://localhost/" + encodeURIComponent("plugin:sentry|breadcrumb"), { method: "POST",
              headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
              body: JSON.stringify({ breadcrumb: { category: "test", message: `burst ${String(i).padStart(4, "0")} of the page` } }) });
          if (r.status !== 200) return done(`breadcrumb ${i} answered ${r.status}`);
        }
        done("recorded");
      })().catch((e) => done(String(e)));
    )JS", bj::array{count});
    if (!answer) return fail(answer.error());
    if (*answer != bj::value("recorded")) return fail(bj::serialize(*answer));
    return {};
  }

  // The program takes its secrets and the page records a burst of breadcrumbs, with the reporter
  // stopped meanwhile or not; then the program crashes. The report holds no piece of any secret it
  // held, the replaced access token included, and every breadcrumb of the burst once.
  void take_secrets_and_crash(bool reporter_stopped) {
    constexpr int kBurst = 400;
    // Every session is refreshed at its next use a second after it was issued, while the one it
    // replaces is still valid for a minute.
    world_.platform().set_expires_in(61);
    ASSERT_OK(world_.start_program());
    const auto program = program_with_reporter(world_.page().driver_pid());
    ASSERT_TRUE(program);
    const auto reporter = reporter_of(*program);
    ASSERT_TRUE(reporter);
    struct Resume {
      pid_t pid;
      ~Resume() { kill(pid, SIGCONT); }
    } resume{*reporter};
    const std::string replaced = newest_token(world_.platform().durable_state(), "access_tokens");
    if (reporter_stopped) {
      ASSERT_EQ(kill(*reporter, SIGSTOP), 0);
      ASSERT_TRUE(waits_until([&] { return process_state(*reporter) == 'T'; }));
    }

    // Recorded before the key is held.
    ASSERT_OK(world_.invoke("plugin:sentry|breadcrumb",
                            {{"breadcrumb", {{"category", "test"}, {"message", fmt::format("pasted {} early", kPlainKey)}}}}));
    ASSERT_OK(record_page_breadcrumbs(kBurst));
    ASSERT_OK(world_.invoke("byok_save_api_key", {{"provider", "gemini"}, {"apiKey", kPlainKey}}));
    ASSERT_OK(world_.invoke("byok_save_api_key", {{"provider", "openai"}, {"apiKey", kLongKey}}));
    // A refresh replaces the session.
    ASSERT_TRUE(waits_until([&] {
      (void)world_.invoke("account_me", {});
      return newest_token(world_.platform().durable_state(), "access_tokens") != replaced;
    }));
    if (reporter_stopped) {
      ASSERT_EQ(kill(*reporter, SIGCONT), 0);
    }

    std::vector<Secret> secrets = held_secrets();
    secrets.push_back({"the key saved first here", kPlainKey});
    secrets.push_back({"the access token a refresh replaced", replaced});
    secrets.push_back({"the replaced access token's signature", replaced.substr(replaced.rfind('.') + 1)});
    const auto report = crash_and_take_report();
    ASSERT_TRUE(report);
    expect_no_piece_of(secrets, *report);

    const StoredEnvelope stored = ingestion_.envelopes_with("attachment").back();
    const bj::value event = bj::parse(stored.item("event")->payload);
    std::map<std::string, int> seen;
    bool early = false;
    for (const bj::value& crumb : event.at("breadcrumbs").at("values").as_array()) {
      const bj::value* message = crumb.as_object().if_contains("message");
      if (!message || !message->is_string()) continue;
      const std::string text(message->as_string());
      if (text.starts_with("burst ")) ++seen[text];
      early = early || text == "pasted [Filtered] early";
    }
    EXPECT_TRUE(early) << "the breadcrumb recorded before the key was saved";
    std::vector<std::string> wrong;
    for (int i = 0; i < kBurst; ++i) {
      const int count = seen[fmt::format("burst {:04} of the page", i)];
      if (count != 1) wrong.push_back(fmt::format("{:04} x{}", i, count));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kBurst << " not once: " << fmt::format("{}", fmt::join(wrong, ", "));
  }

  FakeIngestion ingestion_;
  CaptureWorld world_;
};

TEST_F(CrashSecrets, AStoppedReporterMissesNoSecretAndNoBreadcrumb) { take_secrets_and_crash(true); }

TEST_F(CrashSecrets, ARunningReporterGetsEveryBreadcrumbOfABurstOnce) { take_secrets_and_crash(false); }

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
