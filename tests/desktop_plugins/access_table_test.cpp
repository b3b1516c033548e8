/*
 * Checks which framework commands each window may call, from the permission catalogue through the
 * capabilities to the resolved table and its use in a running App. Most tests share one table
 * built for the app, compare its grants with the permissions the capabilities name, and then ask
 * it about single calls, windows and URLs. The last test installs such a table in an App and
 * routes calls through it, where the app's own commands stay outside the check.
 */
#include "desktop/plugins/access_table.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tolvek::desktop {
namespace {

// Built on first use and then shared, so tests must treat it as read-only. A failed build makes
// value() throw, which fails the test that asked for it.
const AccessTable& table() {
  static const AccessTable t = build_app_access_table("tolvek.app", "support@tolvek.app").value();
  return t;
}

bool allowed(std::string_view key, std::string_view window) {
  // check_access answers with the matching grants, and an empty answer is a refusal. The one label
  // is passed for both window arguments.
  return !check_access(table(), key, window, window, CallOrigin::local()).empty();
}

// The commands a permission of the catalogue allows, with "plugin:<group>:<id>" ids and default sets
// followed through, as a capability's entry names them.
void allowed_by(const PermissionCatalogue& c, const std::string& id, std::set<std::string>& out, int depth = 0) {
  // Default sets may name other default sets, so the depth limit ends a circle among them. A fatal
  // assertion needs a void function, which is why the commands come back through "out"; it leaves
  // this call only, and the callers carry on.
  ASSERT_LT(depth, 8) << id;
  // The last colon splits the id, since a plugin's own name may hold one:
  // "core:window:allow-close" gives "core:window" and "allow-close".
  const auto colon = id.rfind(':');
  ASSERT_NE(colon, std::string::npos) << id;
  const std::string plugin = id.substr(0, colon), name = id.substr(colon + 1);
  const auto& manifest = c.at(plugin);
  if (name == "default") {
    // A member without a colon belongs to the same plugin and gets its prefix; one with a colon,
    // such as "core:path:default", is already a full id.
    for (const auto& member : manifest.default_set)
      allowed_by(c, member.find(':') == std::string::npos ? plugin + ":" + member : member, out, depth + 1);
    return;
  }
  for (const auto& command : manifest.permissions.at(name).allow_commands) out.insert(command_key(plugin, command));
}

TEST(AccessTable, GrantsExactlyWhatTheCapabilitiesNameAndOnlyToOurWindows) {
  const AccessTable& t = table();
  // The expected set is worked out here from the capabilities and the catalogue, apart from the
  // code that resolves the table. Comparing the two sets for equality catches a missing grant as
  // well as an extra one.
  std::set<std::string> named;
  for (const auto& capability : app_capabilities("tolvek.app", "support@tolvek.app"))
    for (const auto& entry : capability.permissions) allowed_by(t.catalogue, entry.identifier, named);
  std::set<std::string> granted;
  for (const auto& [key, records] : t.allowed) {
    granted.insert(key);
    ASSERT_TRUE(parse_command_key(key)) << key;
    for (const auto& record : records) {
      EXPECT_FALSE(record.remote_url) << key;
      for (const auto& window : record.windows)
        EXPECT_TRUE(window == "about" || window == "main" || window == "settings") << key << " to " << window;
    }
  }
  EXPECT_EQ(granted, named);
  // Two empty sets would also be equal, so the comparison above needs this.
  EXPECT_FALSE(granted.empty());
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_FALSE(t.app_commands_checked);
  // Permissions the catalogue lists but no capability names stay refused.
  for (auto key : {"plugin:window|show", "plugin:window|hide", "plugin:dialog|open", "plugin:opener|open_path"})
    EXPECT_FALSE(granted.contains(key)) << key;
}

TEST(AccessTable, GrantRecordsCarryWindowsAndTheOneScope) {
  const AccessTable& t = table();
  const auto& close = t.allowed.at("plugin:window|close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].windows, (std::vector<std::string>{"about", "main", "settings"}));
  EXPECT_FALSE(close[0].remote_url);
  EXPECT_FALSE(close[0].scope_id);
  // Two capabilities may grant the same command. Their grants stay separate records, one for the
  // three windows and one for "main", and are not merged.
  for (auto key : {"plugin:window|is_resizable", "plugin:window|is_maximizable"}) {
    const auto& records = t.allowed.at(key);
    ASSERT_EQ(records.size(), 2u) << key;
    EXPECT_EQ(records[0].windows.size(), 3u);
    EXPECT_EQ(records[1].windows, std::vector<std::string>{"main"});
  }
  EXPECT_EQ(t.allowed.at("plugin:window|set_resizable").at(0).windows, std::vector<std::string>{"main"});
  const auto& open = t.allowed.at("plugin:opener|open_url");
  ASSERT_EQ(open.size(), 1u);
  // The id is the key into command_scopes, where the URLs this grant covers are kept. The grant
  // for closing a window has no id and so no such limit.
  EXPECT_EQ(open[0].scope_id, std::optional<std::uint64_t>(1));
  ASSERT_EQ(t.command_scopes.size(), 1u);
  const Scope& scope = t.command_scopes.at(1);
  EXPECT_EQ(scope.allow, (std::vector<ScopeValue>{{"https://tolvek.app"},
                                                  {"mailto:support@tolvek.app"},
                                                  {"mailto:support@tolvek.app?subject=*"}}));
  EXPECT_TRUE(scope.deny.empty());
}

TEST(AccessTable, CatalogueFollowsTheNamingRuleWithItsExceptions) {
  const auto& c = table().catalogue;
  const auto& window = c.at("core:window").permissions;
  // The command's name is the permission's name without "allow-" or "deny-" and with hyphens
  // turned into underscores: "allow-set-always-on-top" gives "set_always_on_top".
  EXPECT_EQ(window.at("allow-set-always-on-top").allow_commands, std::vector<std::string>{"set_always_on_top"});
  EXPECT_EQ(window.at("deny-set-always-on-top").deny_commands, std::vector<std::string>{"set_always_on_top"});
  const auto& dialog = c.at("dialog").permissions;
  // The exception: "ask" and "confirm" have no commands of their own, and their permissions act on
  // "message".
  EXPECT_EQ(dialog.at("allow-ask").allow_commands, std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.at("deny-confirm").deny_commands, std::vector<std::string>{"message"});
  // This permission carries URLs and no command, so it widens a scope without granting a call.
  const auto& defaults = c.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(defaults.allow_commands.empty());
  ASSERT_TRUE(defaults.allow_scope);
  EXPECT_EQ(defaults.allow_scope->size(), 4u);
  // "core" has no permissions itself. Its default set points to the defaults of other plugins,
  // which is the case allowed_by follows by recursion.
  EXPECT_TRUE(c.at("core").permissions.empty());
  EXPECT_EQ(c.at("core").default_set.front(), "core:path:default");
  EXPECT_TRUE(c.at("global-shortcut").default_set.empty());
}

// One row of the access matrix. An empty set means that the command is refused from every window
// tried.
struct Case {
  std::string key;
  std::set<std::string> windows;  // the windows it runs from; refused from the others
};

TEST(AccessTable, CheckAdmitsExactlyTheGrantedWindows) {
  const std::set<std::string> all = {"about", "main", "settings"};
  const std::vector<Case> cases = {
      {"plugin:window|set_resizable", {"main"}},
      {"plugin:window|set_maximizable", {"main"}},
      {"plugin:window|is_resizable", all},
      {"plugin:window|start_dragging", all},
      {"plugin:window|close", all},
      {"plugin:window|set_size", all},
      {"plugin:window|show", {}},
      {"plugin:window|set_focus", {}},
      {"plugin:window|hide", {}},
      {"plugin:window|set_content_protected", {}},
      {"plugin:updater|check", {}},
      {"plugin:dialog|message", {}},
      {"plugin:dialog|open", {}},
      {"plugin:autostart|enable", {}},
      {"plugin:deep-link|get_current", {}},
      {"plugin:global-shortcut|register", all},
      {"plugin:global-shortcut|unregister_all", all},
      {"plugin:global-shortcut|unregister", {}},
      {"plugin:global-shortcut|is_registered", {}},
      {"plugin:os|locale", all},
      {"plugin:os|platform", {}},
      {"plugin:sentry|breadcrumb", all},
      {"plugin:sentry|envelope", all},
      {"plugin:opener|open_url", all},
      {"plugin:opener|open_path", {}},
      {"plugin:opener|reveal_item_in_dir", {}},
      {"plugin:app|version", all},
      {"plugin:app|app_show", {}},
      {"plugin:core:window|close", {}},
      {"plugin:window|no_such_command", {}},
  };
  // All 30 keys are tried from six labels. "overlay", the empty label and "mai*" are in no row, so
  // they must be refused throughout; "mai*" shows that a pattern sent as the caller's label
  // doesn't match "main".
  for (const auto& c : cases)
    for (const auto& window : {"about", "main", "settings", "overlay", "", "mai*"})
      EXPECT_EQ(allowed(c.key, window), c.windows.contains(window)) << c.key << " from '" << window << "'";
}

TEST(AccessTable, RemoteOriginsAreNeverAdmitted) {
  // The command and window are ones that a local call is granted, so the origin alone causes the
  // refusal. It holds even for the address that the URL scope lets the app open.
  EXPECT_TRUE(check_access(table(), "plugin:window|close", "main", "main", CallOrigin{"https://tolvek.app"}).empty());
}

TEST(AccessTable, UrlScopeAdmitsTheSiteRootAndSupportMailOnly) {
  const Scope& scope = table().command_scopes.at(1);
  // An entry without a star has to equal the whole URL, so even a trailing slash after the site's
  // address is refused. The star after "subject=" matches any text, including none.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://tolvek.app", true},
      {"https://tolvek.app/", false},
      {"https://tolvek.app/pricing", false},
      {"http://tolvek.app", false},
      {"https://tolvek.app.evil.example", false},
      {"mailto:support@tolvek.app", true},
      {"mailto:support@tolvek.app?subject=Hello there", true},
      {"mailto:support@tolvek.app?subject=", true},
      {"mailto:other@tolvek.app", false},
      {"tel:+4912345", false},
      {"https://example.com", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_in_scope(scope, url), expected) << url;
}

TEST(AccessTable, GlobMatchesWholeText) {
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a*c", "ac"));
  EXPECT_FALSE(glob_match("a*c", "acd"));
  EXPECT_TRUE(glob_match("a?c", "abc"));
  EXPECT_FALSE(glob_match("a?c", "ac"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("", "x"));
  // The stars can take "a", "a" and "aba", leaving the two b's to match.
  EXPECT_TRUE(glob_match("*b*b*", "abababa"));
  // A matcher that tried every way of sharing 2000 letters among 30 stars would not finish in
  // useful time. This case keeps the matching from growing like that.
  EXPECT_FALSE(glob_match(std::string(30, '*') + "b", std::string(2000, 'a')));
}

TEST(AccessTable, KeysAndRefusalText) {
  // The "core:" prefix is dropped in the key, so a call names "plugin:window|close". The matrix
  // above shows that the longer form is refused.
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
  auto parsed = parse_command_key("plugin:global-shortcut|register");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->plugin, "global-shortcut");
  EXPECT_EQ(parsed->command, "register");
  // A key needs the "plugin:" prefix, a bar and a plugin name; each of these three lacks one of
  // them. A name without the prefix is how the app's own commands look.
  EXPECT_FALSE(parse_command_key("get_settings"));
  EXPECT_FALSE(parse_command_key("plugin:window"));
  EXPECT_FALSE(parse_command_key("plugin:|close"));
  EXPECT_EQ(acl_refusal("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
}

TEST(AccessTable, ResolutionRejectsUnknownPermissions) {
  // The plugin exists but has no such permission. Resolution fails as a whole and names the entry,
  // so a misspelt capability can't quietly turn into a missing grant.
  std::vector<Capability> caps = {{"x", {"main"}, {}, {{"core:window:allow-fly", std::nullopt, std::nullopt}}}};
  auto result = resolve_access_table(permission_catalogue(), caps);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("allow-fly"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::desktop

#include "call_helpers.hpp"

namespace tolvek::desktop {
namespace {

TEST(AccessTable, InstalledTableGuardsTheAppsFrameworkCalls) {
  App app(testing::app_context(), AppOptions{false, 1});
  add_core_framework_commands(app);
  ASSERT_TRUE(app.add_commands({{"get_settings", RunKind::sync, [](CommandCall& call) { call.reply.succeed(true); }}}));
  // After this call the App holds the table among its managed objects, and routed framework calls
  // are checked against it.
  install_access_table(app, build_app_access_table("tolvek.app", "support@tolvek.app").value());
  ASSERT_TRUE(app.managed<AccessTable>());
  EXPECT_EQ(testing::route(app, "plugin:app|version", "about").json, testing::js("0.3.17"));
  for (auto window : {"main", "settings", "about"}) {
    auto refused = testing::route(app, "plugin:window|show", window);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, testing::js("Command plugin:window|show not allowed by ACL"));
    // The app's own command runs from the same windows, as the table doesn't check app commands.
    EXPECT_EQ(testing::route(app, "get_settings", window).json, "true");
  }
  EXPECT_EQ(testing::route(app, "plugin:app|version", "overlay").json,
            testing::js("Command plugin:app|version not allowed by ACL"));
  // A call with no window can't match a grant and is refused like one from an unknown window,
  // while the app's own command below still runs.
  EXPECT_EQ(testing::route(app, "plugin:app|version", std::nullopt).json,
            testing::js("Command plugin:app|version not allowed by ACL"));
  EXPECT_EQ(testing::route(app, "get_settings", std::nullopt).json, "true");
}

}  // namespace
}  // namespace tolvek::desktop
