// The engine the captures share: made once, made again exactly when what it was made for changes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "autopilot/screen_capture/kept_ocr_engine.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "scripted_ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using test::ScriptedOcrBackend;

// The user's "en-US" is served by the installed "en". The table test compares the engine's tag
// with first_language, so a case that changes the user's first choice must set both fields.
void script(ScriptedOcrBackend& platform) {
  platform.languages = {{"en", std::vector<os::ocr::OcrEngineLine>{test::engine_line({"hello"}, 0, 0)}},
                        {"ru", std::vector<os::ocr::OcrEngineLine>{test::engine_line({"привет"}, 0, 0)}}};
  platform.user = {"en-US"};
  platform.first_language = "en";
}

// Calls engine() twice before the change and twice after it, reading the backend's count of
// engines made. An installed language gives counts of 1, 1, 2, 2; a failing listing gives 1, 1, 2,
// 3.
TEST(KeptOcrEngineTest, MadeOnceAndMadeAgainWhenItsOriginChanges) {
  struct Case {
    const char* name;
    std::function<void(ScriptedOcrBackend&)> change;
    bool made_again;
  };
  // Both whole lists count as the origin, not just the language chosen from them: adding "ru" for
  // the user or removing it from the platform leaves English first, yet a new engine is expected.
  // What a language reads is not part of the origin.
  const Case cases[] = {
      {"nothing changed", [](ScriptedOcrBackend&) {}, false},
      {"what the engine reads changed", [](ScriptedOcrBackend& p) { p.languages[0].reading = {}; }, false},
      {"the user's languages changed",
       [](ScriptedOcrBackend& p) {
         p.user = {"ru-RU"};
         p.first_language = "ru";
       },
       true},
      {"a language of lower preference was added", [](ScriptedOcrBackend& p) { p.user = {"en-US", "ru"}; }, true},
      {"a language was installed", [](ScriptedOcrBackend& p) { p.languages.push_back({"ja"}); }, true},
      {"a language was removed", [](ScriptedOcrBackend& p) { p.languages.pop_back(); }, true},
      {"the installed languages cannot be listed", [](ScriptedOcrBackend& p) { p.listing_fails = true; }, true},
  };
  for (const auto& c : cases) {
    // A fresh backend and keeper for each case let the counts start from zero and keep one case's
    // change out of the next.
    ScriptedOcrBackend platform;
    script(platform);
    KeptOcrEngine kept;
    auto first = kept.engine(platform);
    ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error();
    auto again = kept.engine(platform);
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(*again, *first) << c.name;
    c.change(platform);
    auto after = kept.engine(platform);
    ASSERT_TRUE(after.has_value()) << c.name << ": " << after.error();
    EXPECT_EQ(platform.user_engines_made, c.made_again ? 2 : 1) << c.name;
    // The engine given is the one for the user's languages as they are now.
    EXPECT_EQ((*after)->recognizer_language_tag().value(), platform.first_language) << c.name;
    auto later = kept.engine(platform);
    ASSERT_TRUE(later.has_value()) << c.name;
    // Made once more after the change, then kept; never kept while the languages cannot be listed.
    EXPECT_EQ(platform.user_engines_made, c.made_again ? (platform.listing_fails ? 3 : 2) : 1) << c.name;
  }
}

// The optional rebuilds its value in the same storage, so the second backend has the address and
// the languages of the first. A keeper that told backends apart by those alone would hand out an
// engine tied to the destroyed one.
TEST(KeptOcrEngineTest, AnotherBackendInTheSamePlaceGetsItsOwnEngine) {
  std::optional<ScriptedOcrBackend> platform;
  platform.emplace();
  script(*platform);
  KeptOcrEngine kept;
  ASSERT_TRUE(kept.engine(*platform).has_value());
  const void* place = &*platform;
  platform.reset();
  platform.emplace();
  script(*platform);
  // Guards the premise: with a different address the rest would prove nothing.
  ASSERT_EQ(static_cast<const void*>(&*platform), place);
  auto engine = kept.engine(*platform);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  // The new backend counts from zero, so 1 shows that the engine was made from it and not carried
  // over.
  EXPECT_EQ(platform->user_engines_made, 1);
  // It reads through the new backend, not the destroyed one.
  ASSERT_TRUE((*engine)->recognize(os::ocr::OcrImage{1, 1, std::vector<std::uint8_t>(4, 255)}).has_value());
  EXPECT_EQ(platform->reads, std::vector<std::string>{"en"});
}

TEST(KeptOcrEngineTest, AFailedMakeKeepsNothingAndADroppedEngineIsMadeAgain) {
  ScriptedOcrBackend platform;
  script(platform);
  platform.languages[0].creatable = false;
  KeptOcrEngine kept;
  auto refused = kept.engine(platform);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kOcrUnavailableMessage);
  // Nothing was kept: the data installed since is loaded on the next use.
  platform.languages[0].creatable = true;
  ASSERT_TRUE(kept.engine(platform).has_value());
  // The refused attempt counts as well: one refusal and one success make 2.
  EXPECT_EQ(platform.user_engines_made, 2);

  // After the drop the first call makes the third engine and the second call reuses it, so the
  // count stops at 3.
  kept.drop();
  ASSERT_TRUE(kept.engine(platform).has_value());
  ASSERT_TRUE(kept.engine(platform).has_value());
  EXPECT_EQ(platform.user_engines_made, 3);
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
