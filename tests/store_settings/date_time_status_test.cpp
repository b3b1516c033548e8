// Date and time preferences from the locale environment, and the status and Focus Mode answers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "records/app_status.hpp"
#include "records/onboarding.hpp"
#include "store/settings/date_time_preferences.hpp"

namespace tolvek::store {
namespace {

// The first hour letter outside quotes decides: h and K mean a 12-hour clock, H and k a 24-hour
// one. "a h:mm H" meets h first and gives true; 'h H k K' is all quoted text, so nothing is found.
TEST(DateTimePreferences, TimePatternScan) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"HH:mm", false},          {"h:mm a", true},        {"k:mm", false},
      {"K:mm a", true},          {"'h' HH:mm", false},    {"'o''clock' h", true},
      {"mm:ss", std::nullopt},   {"'h H k K'", std::nullopt}, {"", std::nullopt},
      {"a h:mm H", true},        {"H 'h' h", false},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(hour12_from_time_pattern(pattern), expected) << pattern;
}

// %I, %l and %r mean 12 hours; %H, %k and %T mean 24. A flag before the letter is skipped, as in
// %-l. %% is a literal percent sign, so the H in "%%H %M" is plain text and there is no answer.
TEST(DateTimePreferences, StrftimeFormatScan) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"%H:%M:%S", false}, {"%I:%M:%S %p", true}, {"%r", true},          {"%T", false},
      {"%-l:%M %p", true}, {"%%H %M", std::nullopt}, {"%M:%S", std::nullopt}, {"%k.%M", false},
  };
  for (const auto& [format, expected] : cases) EXPECT_EQ(hour12_from_strftime_format(format), expected) << format;
}

// The codeset and modifier are dropped, the underscore becomes a hyphen and the region is put in
// capitals: pt_br gives pt-BR. C, POSIX, an empty name and a language that starts with a digit
// give no tag.
TEST(DateTimePreferences, LocaleTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"de_DE.UTF-8@euro", "de-DE"}, {"en_US.UTF-8", "en-US"}, {"fr", "fr"},
      {"pt_br", "pt-BR"},            {"C", std::nullopt},     {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},       {"", std::nullopt},      {"1_X", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(locale_tag_from_posix_name(name), expected) << name;
}

TEST(DateTimePreferences, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> locale;
    std::optional<bool> hour12;
  };
  // LC_ALL wins over LC_TIME, which wins over LANG. In the third row both answers must come from
  // en_GB, since en_US would give a 12-hour clock. Without a usable locale the clock is 24-hour.
  const Case cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, "en-US", true},
      {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "de-DE", false},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_TIME", "en_US.UTF-8"}}, "en-GB", false},
      {{{"LANG", "C"}}, std::nullopt, false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The lookup reads the case's own map instead of the process environment.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const records::DateTimePreferences p = date_time_preferences(env);
    EXPECT_EQ(p.locale, c.locale);
    EXPECT_EQ(p.hour12, c.hour12) << p.locale.value_or("<none>");
  }
  // A missing locale is written as null rather than left out.
  EXPECT_EQ(records::date_time_preferences_to_json({std::nullopt, true}), R"({"locale":null,"hour12":true})");
}

// The answers are compared as text, so member order and number format count too: a width of 560
// must appear as 560.0, and an absent position as null.
TEST(StatusResponses, EveryMemberInOrder) {
  auto status = records::app_status_to_json({"linux", false, false, false, false});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status,
            R"({"platform":"linux","contentProtected":false,"focusable":false,"windowsBackdrop":false,)"
            R"("captureShowsBlankWindow":false})");
  auto on = records::app_status_to_json({"linux", true, true, true, true});
  ASSERT_TRUE(on);
  EXPECT_EQ(*on,
            R"({"platform":"linux","contentProtected":true,"focusable":true,"windowsBackdrop":true,)"
            R"("captureShowsBlankWindow":true})");

  auto no_position = records::focus_mode_geometry_to_json({560, 440, std::nullopt, std::nullopt});
  ASSERT_TRUE(no_position);
  EXPECT_EQ(*no_position, R"({"width":560.0,"height":440.0,"positionX":null,"positionY":null})");
  auto placed = records::focus_mode_geometry_to_json({600.5, 400, -12, 30});
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, R"({"width":600.5,"height":400.0,"positionX":-12.0,"positionY":30.0})");
}

}  // namespace
}  // namespace tolvek::store
