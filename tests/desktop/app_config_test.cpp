// The build-time configuration: identity, the declared window, the policy and the plugin settings.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>

#include "config/app_config.hpp"
#include "desktop/fixture_assets.hpp"
#include "desktop/serve.hpp"

namespace {

using namespace tolvek::config;

// Compares the configuration built into the program with literal values, so a deliberate change to
// the identity, window, policy or plugin settings has to be repeated here. Most tests build a
// context from the embedded assets or call the function that supplies one part of it. The others
// check that environment variables leave the result alone and that the version parser refuses
// malformed text.
TEST(AppConfig, IdentityAndPackage) {
  const auto context = build_generated_context(embedded_assets());
  EXPECT_EQ(context.config.product_name, "Tolvek");
  EXPECT_EQ(context.config.version, "0.3.17");
  EXPECT_EQ(context.config.identifier, "app.tolvek.desktop");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 3, 17, "", ""}));
  EXPECT_EQ(context.package.description, "Cross-platform Tolvek desktop application");
  EXPECT_EQ(context.package.crate_name, "tolvek-app");
  EXPECT_EQ(context.config.build.dev_url, "http://localhost:1420/");
  ASSERT_EQ(context.config.bundle_icons.size(), 5u);
  EXPECT_EQ(context.config.bundle_icons.back(), "icons/icon.ico");
}

TEST(AppConfig, TheEnvironmentDoesNotChangeTheConfiguration) {
  const auto before = build_generated_context(embedded_assets());
  // The last argument overwrites any value already set, so the second build sees these whatever
  // environment the test was started in.
  setenv("XDG_DATA_HOME", "/elsewhere", 1);
  setenv("TOLVEK_ANALYTICS_HOST", "https://evil.example", 1);
  const auto after = build_generated_context(embedded_assets());
  EXPECT_EQ(before.config.security.csp, after.config.security.csp);
  // Only the number of windows is compared; the main window's fields are pinned in the next test.
  EXPECT_EQ(before.config.windows.size(), after.config.windows.size());
}

TEST(AppConfig, MainWindowIsDeclaredHiddenTransparentAndCentred) {
  const WindowConfig w = main_window_config();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create && w.center && w.transparent && w.content_protected && w.decorations);
  // Passes only if all six flags are false; the window starts hidden, so it has to be shown
  // explicitly later.
  EXPECT_FALSE(w.visible || w.shadow || w.devtools || w.drag_drop_enabled || w.always_on_top || w.skip_taskbar);
  EXPECT_EQ(w.width, 780);
  EXPECT_EQ(w.height, 520);
  EXPECT_EQ(w.min_width, 600);
  EXPECT_EQ(w.min_height, 400);
  EXPECT_EQ(w.title, "Tolvek");
}

TEST(AppConfig, PolicyHasTheNineDirectivesAndNoScriptSource) {
  const CspMap policy = content_security_policy();
  // The count and the nine names checked below together rule out any further directive.
  EXPECT_EQ(policy.size(), 9u);
  // Without script-src, browsers apply default-src to scripts, so a change to default-src also
  // changes which scripts may run.
  EXPECT_FALSE(policy.contains("script-src"));
  EXPECT_EQ(policy.at("base-uri"), "'self'");
  // Only the beginning of connect-src and img-src is pinned; the sources after it can change
  // without failing this test.
  EXPECT_TRUE(policy.at("connect-src").starts_with("ipc: http://ipc.localhost"));
  EXPECT_EQ(policy.at("default-src"), "'self' customprotocol: asset:");
  EXPECT_EQ(policy.at("font-src"), "'self' data:");
  EXPECT_EQ(policy.at("frame-ancestors"), "'none'");
  EXPECT_TRUE(policy.at("img-src").starts_with("'self' asset: http://asset.localhost blob: data: https://"));
  EXPECT_EQ(policy.at("media-src"), "'self' data:");
  EXPECT_EQ(policy.at("object-src"), "'none'");
  EXPECT_EQ(policy.at("style-src"), "'self' 'unsafe-inline'");
  // A space joins name and value, and "; " stands between directives but not after the last.
  EXPECT_EQ(tolvek::desktop::csp_text({{"a", "x y"}, {"b", "z"}}), "a x y; b z");
}

TEST(AppConfig, PluginSettingsKeepTheirOrder) {
  const auto context = build_generated_context(embedded_assets());
  // Stops the test here if the count is wrong, since the indexing below would otherwise run past
  // the end.
  ASSERT_EQ(context.config.plugins.size(), 3u);
  EXPECT_EQ(context.config.plugins[0].first, "tolvek-platform");
  EXPECT_EQ(context.config.plugins[1].first, "deep-link");
  EXPECT_EQ(context.config.plugins[2].first, "updater");
  const auto& platform = plugin_settings(context.config, "tolvek-platform")->as_object();
  // Boost.JSON objects iterate in insertion order, so this compares the order in which the keys
  // were written as well as their names.
  std::vector<std::string> keys;
  for (const auto& kv : platform) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"authRedirectUri", "publishableKey", "region", "supabaseUrl"}));
  EXPECT_EQ(platform.at("authRedirectUri"), "tolvek://auth/callback");
  EXPECT_EQ(platform.at("region"), "us-east-1");
  EXPECT_EQ(boost::json::serialize(*plugin_settings(context.config, "deep-link")), R"({"desktop":{"schemes":["tolvek"]}})");
  // Checks only that the key is present, so replacing its value needs no change here.
  EXPECT_TRUE(plugin_settings(context.config, "updater")->as_object().contains("pubkey"));
  // An unknown plugin gives a null pointer, so callers have to check before dereferencing.
  EXPECT_EQ(plugin_settings(context.config, "nope"), nullptr);
}

TEST(AppConfig, SemanticVersions) {
  // The pre-release part runs from the hyphen to the plus sign and keeps its inner dot.
  EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+build.5"), (SemanticVersion{1, 2, 3, "rc.1", "build.5"}));
  // Covers missing, extra and empty components, a leading zero, a non-digit, a sign, and a hyphen
  // or plus with nothing after it.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
