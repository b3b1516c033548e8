// The onboarding progress store on a real application-data directory: reads, the step mapping,
// navigation, the system-audio flag, damaged files moved aside, the poisoned lock, and the event of
// every save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/onboarding/onboarding_store.hpp"
#include "base/app_paths.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"

namespace {

using namespace tolvek;
using namespace tolvek::app;
using records::Progress;
using ::testing::HasSubstr;

// Runs the onboarding store's read, navigate and audio-flag operations against a real
// onboarding.json and checks the returned record, the file's bytes and the events. The fixture
// deletes the data directory, registers the store with the app and records each event as its name
// followed by its JSON payload. Read and navigate get the store as an argument while the audio
// update finds it through the app, so both have to be the same object. The operations share the
// store's file lock, which is held over a whole read, change and save.
class OnboardingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = base::app_data_dir();
    ASSERT_TRUE(data);
    dir = *data;
    std::filesystem::remove_all(dir);
    file = dir / "onboarding.json";
    app.manage(store);
    app.observe_events([this](std::string_view event, const boost::json::value& payload) {
      // In the concurrency test saves run on several threads, so the list of events has its own
      // lock.
      std::lock_guard lock(events_mutex);
      events.push_back(std::string(event) + " " + boost::json::serialize(payload));
    });
  }

  // Creates the directory because SetUp removed it. Binary mode keeps the bytes as given, so
  // contents() can be compared with them exactly.
  void write(std::string_view text) {
    std::filesystem::create_directories(dir);
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string contents(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::filesystem::path> preserved() const {
    std::vector<std::filesystem::path> out;
    // directory_iterator throws on a missing directory, which is the state before the first write
    // or save.
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("onboarding-invalid-")) out.push_back(entry.path());
    return out;
  }
  std::vector<std::string> taken_events() {
    std::lock_guard lock(events_mutex);
    // Hands over the events and leaves the list empty, so the next check sees only what came after
    // this call.
    return std::exchange(events, {});
  }

  desktop::App app{config::build_generated_context(config::embedded_assets())};
  std::shared_ptr<OnboardingStore> store = std::make_shared<OnboardingStore>();
  std::filesystem::path dir, file;
  std::mutex events_mutex;
  std::vector<std::string> events;
};

TEST_F(OnboardingStoreTest, ReadsTheStoredStepWithStepOneAsTwo) {
  auto fresh = read_onboarding_progress(app, *store);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, Progress{});
  EXPECT_FALSE(std::filesystem::exists(file));  // reading creates nothing
  EXPECT_FALSE(std::filesystem::exists(dir));

  struct Case {
    std::string_view stored;
    Progress read;
  };
  // A stored 1 reads as 2, while 0 and 7 pass through. Unknown keys are skipped. The array form
  // lists step, completed, deferred and the audio flag in that order; the last may be missing and
  // then reads as false.
  const Case cases[] = {
      {R"({"step":1,"completed":false,"deferred":true})", {2, false, true, false}},
      {R"({"step":7,"completed":true,"deferred":false,"systemAudioRequested":true})", {7, true, false, true}},
      {R"({"step":0,"completed":false,"deferred":false,"later":{"x":[1]}})", {0, false, false, false}},
      {"[2,true,false]", {2, true, false, false}},
      {" [1,false,false,true] \n", {2, false, false, true}},
  };
  for (const auto& c : cases) {
    write(c.stored);
    auto read = read_onboarding_progress(app, *store);
    ASSERT_TRUE(read) << c.stored << ": " << read.error();
    EXPECT_EQ(*read, c.read) << c.stored;
    // The mapping from 1 to 2 happens in the returned record only.
    EXPECT_EQ(contents(file), c.stored);  // nothing written back
  }
  EXPECT_TRUE(taken_events().empty());
}

TEST_F(OnboardingStoreTest, NavigationSavesEveryTimeAndAnnouncesIt) {
  // The first save creates the missing application-data directory.
  auto moved = navigate_onboarding(app, *store, 2, true);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (Progress{2, false, true, false}));
  const std::string saved = R"({"step":2,"completed":false,"deferred":true,"systemAudioRequested":false})";
  EXPECT_EQ(contents(file), saved);
  EXPECT_EQ(taken_events(), std::vector<std::string>{"onboarding-changed " + saved});

  // The same step and flag again: rewritten and announced again.
  const auto before = std::filesystem::last_write_time(file);
  ASSERT_TRUE(navigate_onboarding(app, *store, 2, true));
  EXPECT_EQ(taken_events().size(), 1u);
  // Equal times are allowed, since two quick saves can fall into one tick of the file clock. The
  // event above is the firmer sign of the second save.
  EXPECT_GE(std::filesystem::last_write_time(file), before);

  // An old file without the audio flag and with an extra key: the save writes the four keys in order.
  write(R"({"deferred":false,"extra":1,"completed":true,"step":2})");
  auto back = navigate_onboarding(app, *store, 0, true);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (Progress{0, true, true, false}));  // completion is never cleared
  EXPECT_EQ(contents(file), R"({"step":0,"completed":true,"deferred":true,"systemAudioRequested":false})");
}

TEST_F(OnboardingStoreTest, InvalidStepsAreRefusedWithoutTouchingTheFile) {
  const std::string stored = R"({"step":0,"completed":false,"deferred":false})";
  write(stored);
  // 1 and 3 are the neighbours of the valid 2, and 255 is the largest 8-bit value. 1 is refused
  // here although a stored 1 can be read.
  for (std::uint8_t step : {1, 3, 255}) {
    auto result = navigate_onboarding(app, *store, step, true);
    // Without the cast the step would print as a character.
    ASSERT_FALSE(result) << int(step);
    EXPECT_EQ(result.error(), "Invalid onboarding step");
  }
  EXPECT_EQ(contents(file), stored);
  EXPECT_TRUE(taken_events().empty());

  // Checked before the lock: a poisoned lock does not change the answer.
  { store->file_lock.lock_ignoring_poison().poison(); }
  EXPECT_EQ(navigate_onboarding(app, *store, 1, false).error(), "Invalid onboarding step");
}

TEST_F(OnboardingStoreTest, SystemAudioRequestIsRecordedOnce) {
  write(R"({"step":2,"completed":false,"deferred":true})");
  ASSERT_TRUE(update_onboarding_progress(app));
  const std::string saved = R"({"step":2,"completed":false,"deferred":true,"systemAudioRequested":true})";
  EXPECT_EQ(contents(file), saved);
  EXPECT_EQ(taken_events(), std::vector<std::string>{"onboarding-changed " + saved});

  std::filesystem::remove(file);
  // The flag is already set, so nothing is saved or announced. The step also stays 1 in the file,
  // where a save for the flag alone would have no reason to happen.
  write(R"({"step":1,"completed":false,"deferred":false,"systemAudioRequested":true})");
  ASSERT_TRUE(update_onboarding_progress(app));
  EXPECT_EQ(contents(file), R"({"step":1,"completed":false,"deferred":false,"systemAudioRequested":true})");
  EXPECT_TRUE(taken_events().empty());

  // This app manages no store, so the update finds nothing to work on and reports failure.
  desktop::App bare{config::build_generated_context(config::embedded_assets())};
  EXPECT_FALSE(update_onboarding_progress(bare));
}

TEST_F(OnboardingStoreTest, ADamagedFileIsMovedAsideAndOnboardingStartsAfresh) {
  // A null, an empty array and object, a missing key, a repeated key, text after the end, a step
  // of the wrong type, a step above 255, a cut-off object and an empty file.
  const std::string_view damaged[] = {
      "null", "[]", "{}", R"({"completed":true,"deferred":true})", R"({"step":0,"step":0,"completed":true,"deferred":true})",
      R"({"step":0,"completed":true,"deferred":true} x)", R"({"step":"2","completed":true,"deferred":true})",
      R"({"step":300,"completed":true,"deferred":true})", "{\"step\":", "",
  };
  for (const auto text : damaged) {
    // Clearing the directory for each text keeps the number of files moved aside at one.
    std::filesystem::remove_all(dir);
    write(text);
    auto read = read_onboarding_progress(app, *store);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, Progress{}) << text;
    // Reading moves the damaged file away but writes no fresh one in its place.
    EXPECT_FALSE(std::filesystem::exists(file)) << text;
    const auto kept = preserved();
    ASSERT_EQ(kept.size(), 1u) << text;
    // The moved copy keeps its bytes, so the damaged content can still be inspected.
    EXPECT_EQ(contents(kept[0]), text);
    EXPECT_THAT(kept[0].filename().string(), ::testing::MatchesRegex("onboarding-invalid-[A-Za-z0-9]{6}\\.json"));
  }
  // Navigation then works on the fresh record.
  write("[]");
  auto moved = navigate_onboarding(app, *store, 2, true);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (Progress{2, false, true, false}));
  // One copy is left from the last pass of the loop, after which the directory was not cleared,
  // and one comes from this navigation. Their differing names keep both.
  EXPECT_EQ(preserved().size(), 2u);
}

TEST_F(OnboardingStoreTest, AnUnreadableFileIsAnErrorAndStaysWhereItIs) {
  std::filesystem::create_directories(file);  // a directory in the file's place
  // A failed read is kept apart from damaged content: nothing is moved aside, and the caller gets
  // the system's error instead of a fresh record.
  auto read = read_onboarding_progress(app, *store);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("os error"));
  // Step 0 is valid, so this failure comes from the file and not from the step check.
  EXPECT_FALSE(navigate_onboarding(app, *store, 0, false));
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_TRUE(preserved().empty());
  EXPECT_TRUE(taken_events().empty());
}

TEST_F(OnboardingStoreTest, APoisonedLockRefusesEveryOperationForGood) {
  const std::string stored = R"({"step":2,"completed":false,"deferred":false})";
  write(stored);
  { store->file_lock.lock_ignoring_poison().poison(); }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(read_onboarding_progress(app, *store).error(), poisoned);
  // The step has to be valid, because an invalid one is answered before the lock is tried.
  EXPECT_EQ(navigate_onboarding(app, *store, 0, true).error(), poisoned);
  EXPECT_EQ(update_onboarding_progress(app).error(), poisoned);
  // Asked a second time: a refused operation does not clear the poison.
  EXPECT_EQ(read_onboarding_progress(app, *store).error(), poisoned);
  EXPECT_EQ(contents(file), stored);
  EXPECT_TRUE(taken_events().empty());
}

TEST_F(OnboardingStoreTest, ASaveWithoutAParentDirectoryFails) {
  // The application-data directory cannot be created under a file.
  std::filesystem::create_directories(dir.parent_path());
  std::filesystem::remove_all(dir);
  // A plain file now sits at the directory's path. The fixture's SetUp can clear it for the next
  // test, as remove_all takes files too.
  std::ofstream(dir) << "not a directory";
  auto result = navigate_onboarding(app, *store, 2, false);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("os error"));
  EXPECT_EQ(contents(dir), "not a directory");
  EXPECT_TRUE(taken_events().empty());
}

TEST_F(OnboardingStoreTest, ConcurrentChangesNeverLoseOneAnother) {
  ASSERT_TRUE(navigate_onboarding(app, *store, 0, false));
  // Drops the event of the first save, which the total at the end does not include.
  taken_events();
  // Split over four threads at 40 each; it has to stay a multiple of 4 for the final count to
  // match.
  constexpr int kNavigations = 160;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // (t + i) % 2 alternates between steps 2 and 0, with neighbouring threads out of phase. The
      // final step depends on scheduling and is not checked, but deferred is true in each of these
      // calls and can be.
      for (int i = 0; i < kNavigations / 4; ++i)
        if (!navigate_onboarding(app, *store, (t + i) % 2 ? 2 : 0, true)) ++failures;
    });
  threads.emplace_back([&] {
    if (!update_onboarding_progress(app)) ++failures;
  });
  // Joining first makes the failure count final and lets the read below see the finished saves.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto last = read_onboarding_progress(app, *store);
  ASSERT_TRUE(last) << last.error();
  // The audio flag set between two navigations survives all of them (a read-modify-write of one
  // never overlaps another), and every save was announced.
  EXPECT_TRUE(last->system_audio_requested);
  EXPECT_TRUE(last->deferred);
  // 160 navigations plus one audio update, which saves because the flag was still unset.
  EXPECT_EQ(taken_events().size(), static_cast<std::size_t>(kNavigations + 1));
}

}  // namespace
