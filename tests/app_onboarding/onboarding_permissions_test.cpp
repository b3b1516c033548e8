// The onboarding's permission commands through the real dispatcher, with probes and a settings
// opener of the test's making, on the real onboarding store in a temporary data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/onboarding/onboarding_permissions.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "base/app_paths.hpp"
#include "desktop/dispatch.hpp"
#include "desktop_plugins/call_helpers.hpp"
#include "runtime/thread_name.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tolvek;
using namespace std::chrono_literals;
using desktop::testing::js;
using desktop::testing::route;
using ::testing::HasSubstr;

// The text of a failed screen probe that can be helped by opening a settings page. The tests set
// it against other failure texts, for which no page opens.
constexpr std::string_view kOcrMissing =
    "OCR is unavailable. Install the Tesseract OCR data (package tesseract-ocr-<language>) for one of the "
    "languages chosen in the desktop's language settings.";
// Serves both as the answer of onboarding_complete and as the exact content of the file, so key
// order and spacing count.
constexpr std::string_view kCompleted = R"({"step":2,"completed":true,"deferred":false,"systemAudioRequested":true})";

// The commands run against an App that manages the test's own store and probes. The fixture keeps
// shared pointers to both, so a test can replace a probe after SetUp and the commands use the new
// one. Probes run on other threads, which is why the counters are atomic and the opened addresses
// are behind a mutex.
class OnboardingPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(app.add_commands(table.entries()));
    auto data = base::app_data_dir();
    ASSERT_TRUE(data);
    // The data directory is the same for the tests of this process, so a record left by an earlier
    // one has to go.
    std::filesystem::remove_all(*data);
    std::filesystem::create_directories(*data);
    file = *data / "onboarding.json";
    app.manage(store);
    app.manage(probes);
    // The result is looked up when the probe runs, not when it is installed, so a test changes the
    // outcome by assigning screen_result between two calls.
    probes->screen = [this] {
      ++screen_runs;
      return screen_result;
    };
    probes->system_audio = [this] {
      ++audio_runs;
      return audio_result;
    };
    probes->open_address = [this](std::string_view address) -> Status {
      std::lock_guard lock(mutex);
      opened.emplace_back(address);
      return open_result;
    };
  }

  void write_file(std::string_view text) { std::ofstream(file) << text; }
  // A file that does not exist reads as an empty string, so tests for an absent record ask the
  // file system instead.
  std::string read_file() {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Returns a copy made under the lock, which can be compared while the opener may still add to
  // the list.
  std::vector<std::string> opened_pages() {
    std::lock_guard lock(mutex);
    return opened;
  }
  // The permission is passed on unchecked, so that tests can send names the command must refuse.
  desktop::testing::Answer request(std::string_view permission) {
    return route(app, "onboarding_request_permission", std::nullopt, boost::json::object{{"permission", permission}});
  }

  desktop::App app{desktop::testing::app_context()};
  desktop::CommandTable table{app::onboarding_permission_commands()};
  std::shared_ptr<app::OnboardingStore> store = std::make_shared<app::OnboardingStore>();
  std::shared_ptr<app::OnboardingProbes> probes = std::make_shared<app::OnboardingProbes>();
  std::filesystem::path file;
  // A default Status is a success: both probes and the opener succeed until a test assigns a
  // failure.
  Status screen_result, audio_result, open_result;
  std::atomic<int> screen_runs{0}, audio_runs{0};
  std::mutex mutex;
  std::vector<std::string> opened;
};

// A failed probe gives "unknown" and not a refusal, and one probe's failure leaves the other's
// answer alone. Asking for the states must neither write the record nor open a page.
TEST_F(OnboardingPermissions, StatesAreGrantedOnlyForProbesThatSucceed) {
  struct Case {
    bool screen, audio;
    const char* answer;
  };
  const Case cases[] = {
      {true, true, R"({"screen":"granted","systemAudio":"granted"})"},
      {false, true, R"({"screen":"unknown","systemAudio":"granted"})"},
      {true, false, R"({"screen":"granted","systemAudio":"unknown"})"},
      {false, false, R"({"screen":"unknown","systemAudio":"unknown"})"},
  };
  for (const auto& c : cases) {
    screen_result = c.screen ? Status{} : fail("Could not access the desktop");
    audio_result = c.audio ? Status{} : fail("AUDIO_OUTPUT_UNAVAILABLE");
    auto answer = route(app, "onboarding_permissions", std::nullopt);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, c.answer);
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is stored";
  EXPECT_TRUE(opened_pages().empty());
}

TEST_F(OnboardingPermissions, BothProbesRunAtOnce) {
  // Each probe waits (bounded) for the other to have started: run one after the other they would
  // both see the other missing.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool overlapped = true;
  // The second probe to arrive raises started to 2 and wakes the first, so both return at once.
  // Were they run in turn, the first would wait its 20 seconds with started at 1 and clear
  // overlapped. The probe succeeds in either case, so a failure shows up in the flag and not as a
  // hang.
  auto meet = [&]() -> Status {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, 20s, [&] { return started == 2; })) overlapped = false;
    return {};
  };
  probes->screen = meet;
  probes->system_audio = meet;
  auto answer = route(app, "onboarding_permissions", std::nullopt);
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(overlapped);
}

TEST_F(OnboardingPermissions, RequestingAPermissionProbesAndOpensItsPageOnlyWhereItHelps) {
  struct Case {
    const char* name;
    const char* permission;
    Status probe;
    Status open;
    bool ok;
    std::string answer;
    std::vector<std::string> pages;
    bool audio_requested;
  };
  // A page opens for the missing OCR data and for the missing audio output, not for other
  // failures. When that page does not open, the opener's error replaces the probe's in the answer.
  // Keep "audio works" as the last case: the check after the loop needs the file it leaves behind.
  const Case cases[] = {
      {"screen works", "screen", {}, {}, true, "null", {}, false},
      {"screen fails otherwise", "screen", fail("Could not access the desktop"), {}, false,
       js("Could not access the desktop"), {}, false},
      {"screen lacks OCR", "screen", fail(std::string(kOcrMissing)), {}, false, js(kOcrMissing),
       {"ms-settings:regionlanguage"}, false},
      {"screen lacks OCR and the page does not open", "screen", fail(std::string(kOcrMissing)),
       fail("no page here"), false, js("no page here"), {"ms-settings:regionlanguage"}, false},
      {"audio fails", "systemAudio", fail("AUDIO_OUTPUT_UNAVAILABLE"), {}, false, js("AUDIO_OUTPUT_UNAVAILABLE"),
       {"ms-settings:sound"}, false},
      // No sound settings program could help, and one that is missing must not be what the user reads.
      {"no sound server", "systemAudio", fail("SOUND_SERVER_NOT_RUNNING"), fail("No sound settings program"), false,
       js("SOUND_SERVER_NOT_RUNNING"), {}, false},
      {"audio works", "systemAudio", {}, {}, true, "null", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting without a record shows that a file found afterwards was written by this case.
    std::filesystem::remove(file);
    {
      std::lock_guard lock(mutex);
      opened.clear();
    }
    // Both results get the case's value, so the table need not say which probe a permission runs.
    screen_result = c.probe;
    audio_result = c.probe;
    open_result = c.open;
    auto answer = request(c.permission);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
    EXPECT_EQ(opened_pages(), c.pages);
    if (c.audio_requested) {
      // A record made from nothing starts at step 0 and has just the audio flag set.
      EXPECT_EQ(read_file(), R"({"step":0,"completed":false,"deferred":false,"systemAudioRequested":true})");
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << "a failed or screen probe records nothing";
    }
  }
  // Requested again on a record that has it already: nothing is written.
  const auto before = std::filesystem::last_write_time(file);
  // Lets the clock move on, so that a rewrite with the same content would still show in the file's
  // time.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(request("systemAudio").ok);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

// A missing key, an unknown name and a name in the wrong case ("Screen" for "screen") are refused.
// The counters only go up, so a sum of zero means that neither probe ran.
TEST_F(OnboardingPermissions, ArgumentsAreCheckedBeforeAnyProbe) {
  auto missing = route(app, "onboarding_request_permission", std::nullopt, boost::json::object{});
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.json, HasSubstr("missing required key permission"));
  auto unknown = request("camera");
  EXPECT_FALSE(unknown.ok);
  EXPECT_THAT(unknown.json, HasSubstr("unknown variant `camera`"));
  auto open_unknown =
      route(app, "onboarding_open_permission", std::nullopt, boost::json::object{{"permission", "Screen"}});
  EXPECT_FALSE(open_unknown.ok);
  EXPECT_EQ(screen_runs.load() + audio_runs.load(), 0);
  EXPECT_TRUE(opened_pages().empty());
}

TEST_F(OnboardingPermissions, OpeningAPermissionOpensItsPage) {
  for (const char* permission : {"screen", "systemAudio"}) {
    EXPECT_TRUE(route(app, "onboarding_open_permission", std::nullopt, boost::json::object{{"permission", permission}}).ok);
  }
  // The order of the loop above: screen leads to the language page, where OCR data is chosen, and
  // systemAudio to the sound page.
  EXPECT_EQ(opened_pages(), (std::vector<std::string>{"ms-settings:regionlanguage", "ms-settings:sound"}));
  open_result = fail("nothing opens pages here");
  auto failed = route(app, "onboarding_open_permission", std::nullopt, boost::json::object{{"permission", "screen"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, js("nothing opens pages here"));
}

TEST_F(OnboardingPermissions, CompletionProbesInOrderThenReplacesEvenADamagedRecord) {
  // A record that cannot be parsed must not block the completion, since the new record does not
  // depend on the old one.
  write_file("{ not json");
  auto done = route(app, "onboarding_complete", std::nullopt);
  EXPECT_TRUE(done.ok) << done.json;
  EXPECT_EQ(done.json, kCompleted);
  EXPECT_EQ(read_file(), kCompleted);
  EXPECT_EQ(screen_runs.load(), 1);
  EXPECT_EQ(audio_runs.load(), 1);

  // A failing screen probe: the audio probe does not run and the record stays as it was.
  write_file(R"({"step":0,"completed":false,"deferred":true,"systemAudioRequested":false})");
  screen_result = fail(std::string(kOcrMissing));
  auto refused = route(app, "onboarding_complete", std::nullopt);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, js(kOcrMissing));
  // Still 1 from the first completion: the screen probe failed, so the audio probe was not
  // reached.
  EXPECT_EQ(audio_runs.load(), 1);
  EXPECT_EQ(read_file(), R"({"step":0,"completed":false,"deferred":true,"systemAudioRequested":false})");
  // Unlike a request for the permission, a completion opens no page, even for the missing OCR
  // data.
  EXPECT_TRUE(opened_pages().empty());

  screen_result = {};
  audio_result = fail("AUDIO_OUTPUT_UNAVAILABLE");
  auto no_audio = route(app, "onboarding_complete", std::nullopt);
  EXPECT_EQ(no_audio.json, js("AUDIO_OUTPUT_UNAVAILABLE"));
  EXPECT_FALSE(store->completion_gate.taken()) << "a failed completion frees the gate";
}

// The first completion runs on a thread of its own and is held inside its screen probe while the
// second is sent. The promise entered proves that the first has got that far, and release lets it
// go on.
TEST_F(OnboardingPermissions, ASecondCompletionIsRefusedAtOnceWhileTheFirstProbes) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> first{true};
  probes->screen = [&]() -> Status {
    // Just the first call blocks. The third completion goes through this probe again, and a second
    // set_value on the same promise would throw.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return {};
  };
  auto completing = std::async(std::launch::async, [&] { return route(app, "onboarding_complete", std::nullopt); });
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  // Made on the test's own thread before release is set: a completion that queued behind the first
  // would never return here.
  auto second = route(app, "onboarding_complete", std::nullopt);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, js("Setup is still running"));
  release.set_value();
  auto finished = completing.get();
  EXPECT_TRUE(finished.ok) << finished.json;
  EXPECT_EQ(finished.json, kCompleted);
  EXPECT_TRUE(route(app, "onboarding_complete", std::nullopt).ok) << "a third completion runs again";
}

TEST_F(OnboardingPermissions, APoisonedFileLockFailsTheCompletionAndFreesTheGate) {
  {
    // The guard goes out of scope at the end of this block, so the lock is free again but stays
    // poisoned.
    auto guard = store->file_lock.lock();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
  }
  // The second round checks the gate: had the first failure left it taken, the answer would be
  // "Setup is still running" instead of the poison text.
  for (int i = 0; i < 2; ++i) {
    auto answer = route(app, "onboarding_complete", std::nullopt);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, js("poisoned lock: another task failed inside"));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

using runtime::current_thread_name;

// Probes block on the capture lock or their own thread: they, and the opener, run on the blocking
// pool, never on a worker. A probe that throws answers with the runtime's text for a failed task.
TEST_F(OnboardingPermissions, ProbesAndOpeningsRunOnTheBlockingPool) {
  std::vector<std::string> threads;
  auto record = [&] {
    std::lock_guard lock(mutex);
    threads.push_back(current_thread_name());
  };
  probes->screen = [&]() -> Status {
    record();
    return fail(std::string(kOcrMissing));  // so that a request opens the page too
  };
  probes->system_audio = [&]() -> Status {
    record();
    return {};
  };
  probes->open_address = [&](std::string_view) -> Status {
    record();
    return {};
  };
  EXPECT_TRUE(route(app, "onboarding_permissions", std::nullopt).ok);
  EXPECT_FALSE(request("screen").ok);
  EXPECT_TRUE(request("systemAudio").ok);
  EXPECT_TRUE(route(app, "onboarding_open_permission", std::nullopt, boost::json::object{{"permission", "screen"}}).ok);
  EXPECT_FALSE(route(app, "onboarding_complete", std::nullopt).ok);
  {
    std::lock_guard lock(mutex);
    // The seven: two probes for the states, probe and page for the screen request, one probe for
    // the audio request, one page opened directly, and one probe for the completion, which ends at
    // the failing screen.
    EXPECT_EQ(threads.size(), 7u);
    for (const auto& name : threads) EXPECT_EQ(name, "tolvek-blocking");
  }

  probes->screen = []() -> Status { throw std::runtime_error("capture thread lost"); };
  // For the states a thrown exception counts like a failed probe, and the other probe's result is
  // kept. The request and the completion below pass the exception's text on.
  EXPECT_EQ(route(app, "onboarding_permissions", std::nullopt).json, R"({"screen":"unknown","systemAudio":"granted"})");
  EXPECT_EQ(request("screen").json, js("task failed: capture thread lost"));
  EXPECT_EQ(route(app, "onboarding_complete", std::nullopt).json, js("task failed: capture thread lost"));
  EXPECT_FALSE(store->completion_gate.taken());
}

TEST(LinuxSettingsPages, SoundSettingsStartTheInstalledProgramAndLanguagesNameWhatToInstall) {
  const tolvek::test::TempDir temp("settings");
  const std::string bin = temp.string();
  const std::string marker = bin + "/started";
  const std::string script = bin + "/pavucontrol";
  std::ofstream(script) << "#!/bin/sh\n: > '" << marker << "'\n";
  chmod(script.c_str(), 0755);
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";

  setenv("PATH", bin.c_str(), 1);
  EXPECT_TRUE(app::open_linux_settings_page("ms-settings:sound").has_value());
  bool started = false;
  // The program runs in a process of its own, so the marker may appear after the call has
  // returned. The loop allows 3000 checks at 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !started; ++i) {
    started = std::filesystem::exists(marker);
    if (!started) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(started) << "the sound settings program never ran";

  setenv("PATH", (bin + "/nothing-here").c_str(), 1);
  auto none = app::open_linux_settings_page("ms-settings:sound");
  // Restored before the assertion, which would otherwise leave the test early with a PATH where
  // nothing is found.
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error(), HasSubstr("install pavucontrol"));

  // No program is started for the languages: the answer is an error that names the packages to
  // install.
  auto language = app::open_linux_settings_page("ms-settings:regionlanguage");
  ASSERT_FALSE(language.has_value());
  EXPECT_THAT(language.error(), HasSubstr("tesseract-ocr-"));
}

}  // namespace

namespace {

// The page recognises the core's message by the same phrase: its constant holds the core's text.
TEST(OcrUnavailablePhrase, IsTheOneThePageLooksFor) {
  std::ifstream in(tolvek::test::source_dir() + "/frontend/src/bridge/errors.ts");
  ASSERT_TRUE(in) << "frontend/src/bridge/errors.ts not found";
  std::stringstream text;
  text << in.rdbuf();
  // The whole declaration is searched for, with its quotes and semicolon, so reformatting that
  // line of the page's source fails the test as a changed phrase does.
  const std::string declaration =
      fmt::format("export const OCR_UNAVAILABLE_PREFIX = \"{}\";", tolvek::app::kOcrUnavailablePhrase);
  EXPECT_NE(text.str().find(declaration), std::string::npos) << "the page's constant differs from " << declaration;
}

}  // namespace
