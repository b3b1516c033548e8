// The injectable wall clock, XDG directories and local identifiers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/app_paths.hpp"
#include "base/clock.hpp"
#include "base/error_codes.hpp"
#include "base/local_id.hpp"
#include "base/path_name.hpp"

namespace tolvek::base {
namespace {

// Pins down the wall clock, the UtcTime conversions, the application directories and the rules for
// identifiers, file names and error codes. The clock test reads a settable fake through the
// WallClock interface, and most directory tests pass a lookup built from a map, so the results
// don't depend on the machine. The real clock, the password database and the process environment
// are used only where they are themselves under test. The name checks run tables of text and
// expected verdict.
TEST(WallClock, SystemClockIsNearTheProcessClockAndFakeIsSettable) {
  const std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::int64_t now = unix_ms_now();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);

  FakeWallClock fake(1'700'000'000'123);
  const WallClock& clock = fake;
  EXPECT_EQ(clock.now_unix_ms(), 1'700'000'000'123);
  EXPECT_EQ(clock.now_unix_seconds(), 1'700'000'000);
  // nanos holds only the fraction of the second: the 123 ms left after 1'700'000'000 whole
  // seconds, times 1'000'000.
  EXPECT_EQ(clock.now().nanos, 123'000'000u);
  // 123 + 877 is exactly 1000, so the step has to carry into the seconds.
  fake.advance_ms(877);
  EXPECT_EQ(clock.now_unix_ms(), 1'700'000'001'000);
}

TEST(UtcTime, MillisecondsRoundTowardsThePast) {
  EXPECT_EQ(unix_ms(UtcTime{1, 999'999'999}), 1999);
  // nanos counts forward from the second even before 1970, so this value lies 1 ns before the
  // epoch. Rounding down gives -1; plain integer division towards zero would give 0.
  EXPECT_EQ(unix_ms(UtcTime{-1, 999'999'999}), -1);
  EXPECT_EQ(utc_from_unix_ms(-1), (UtcTime{-1, 999'000'000}));
  EXPECT_EQ(utc_from_unix_ms(-1000), (UtcTime{-1, 0}));
  // Splits into -124 s and 544 ms, and -124'000 + 544 is -123'456 again.
  EXPECT_EQ(unix_ms(utc_from_unix_ms(-123'456)), -123'456);
}

// The closure owns the map, so the lookup outlives the braces it was built from. An unset name
// gives nullopt, which stays distinct from a variable set to the empty string.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppPaths, UsesXdgVariablesWhenAbsolute) {
  auto env = fake_env({{"HOME", "/home/u"},
                       {"XDG_DATA_HOME", "/x/data"},
                       {"XDG_CONFIG_HOME", "/x/config"},
                       {"XDG_CACHE_HOME", "/x/cache"},
                       {"XDG_RUNTIME_DIR", "/run/user/1000"}});
  EXPECT_EQ(*app_data_dir(env), "/x/data/app.tolvek.desktop");
  EXPECT_EQ(*app_config_dir(env), "/x/config/app.tolvek.desktop");
  EXPECT_EQ(*app_cache_dir(env), "/x/cache/app.tolvek.desktop");
  EXPECT_EQ(*app_runtime_dir(env), "/run/user/1000/app.tolvek.desktop");
  EXPECT_EQ(*xdg_runtime_dir(env), "/run/user/1000");
}

TEST(AppPaths, FallsBackToHomeForMissingEmptyOrRelativeValues) {
  // XDG_CACHE_HOME is left out on purpose: it is the missing case beside the empty and the
  // relative one.
  auto env = fake_env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "relative/dir"},
                       {"XDG_RUNTIME_DIR", "run"}});
  EXPECT_EQ(*app_data_dir(env), "/home/u/.local/share/app.tolvek.desktop");
  EXPECT_EQ(*app_config_dir(env), "/home/u/.config/app.tolvek.desktop");
  EXPECT_EQ(*app_cache_dir(env), "/home/u/.cache/app.tolvek.desktop");
  // The runtime directory has no fallback under HOME: the relative "run" is refused and nothing
  // takes its place.
  EXPECT_FALSE(xdg_runtime_dir(env));
  EXPECT_FALSE(app_runtime_dir(fake_env({})));
  // Without HOME the password database answers.
  auto home = home_dir(fake_env({}));
  ASSERT_TRUE(home) << home.error();
  EXPECT_TRUE(home->is_absolute());
}

TEST(AppPaths, ProcessEnvironmentOfTheTestWrapper) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) GTEST_SKIP() << "not run inside the temporary-home wrapper";
  EXPECT_EQ(*app_data_dir(), std::filesystem::path(data) / "app.tolvek.desktop");
}

TEST(LocalId, AcceptsOneToSixtyFourSafeCharacters) {
  // The texts are std::string, not char pointers, so the row with a NUL in the middle keeps all
  // three bytes instead of ending after "a".
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"project-1_A", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"..", false},
      {".", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a.json", false},
      {std::string("a\0b", 3), false},
      {"\xc3\xa9", false},
      {"~", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_local_id(text), ok) << text;
}

TEST(PathName, OnlyPlainComponents) {
  // Wider than a local identifier: spaces, dots and non-ASCII bytes pass. "..." is an ordinary
  // name, as only "." and ".." have a special meaning in a path.
  const std::pair<std::string, bool> cases[] = {
      {"notes.json", true}, {".hidden", true}, {"...", true}, {"a b", true}, {"\xc3\xa9", true},
      {"", false},          {".", false},      {"..", false}, {"a/b", false}, {"/", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_plain_name(text), ok) << text;
}

TEST(ErrorCodes, ShapeOfPlatformCodes) {
  EXPECT_TRUE(is_error_code(kAccountChanged));
  EXPECT_TRUE(is_error_code("A1_"));
  EXPECT_TRUE(is_error_code(std::string(64, 'A')));
  EXPECT_FALSE(is_error_code(std::string(65, 'A')));
  EXPECT_FALSE(is_error_code(""));
  EXPECT_FALSE(is_error_code("lower"));
  EXPECT_FALSE(is_error_code("A-B"));
  EXPECT_FALSE(is_error_code("Could not do it"));
}

}  // namespace
}  // namespace tolvek::base
