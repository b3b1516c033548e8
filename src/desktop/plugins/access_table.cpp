/*
 * Builds the table that says which window may call which plugin command, and answers questions
 * from it. A catalogue of permissions per plugin is made from fixed command lists, and the app's
 * capabilities name permissions or default sets from it. Resolving expands these into allow and
 * deny records under command keys, with scopes kept apart and linked by number. At call time
 * check_access picks the records that admit the caller, call_scope gathers their scopes and
 * url_in_scope tests an address against them. A denial wins over a grant at both steps.
 */
#include "desktop/plugins/access_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop/app.hpp"

namespace tolvek::desktop {
namespace {

// One plugin's raw command lists, from which the catalogue derives its permissions. The views
// refer to string literals, so they stay valid for the whole run.
struct ManifestSpec {
  std::string_view key;
  std::vector<std::string_view> commands;
  // Commands that "<plugin>:default" grants. Left empty, the set resolves without granting
  // anything, as for global-shortcut; core, dialog and opener get theirs in permission_catalogue.
  std::vector<std::string_view> default_set;
};

// The 28 read-only window operations every window gets by default.
const std::vector<std::string_view> window_defaults = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};

// Commands are written with underscores and permissions with hyphens: "allow-" and
// "set_always_on_top" give "allow-set-always-on-top".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// The first list is taken by value, so the shared static lists passed in stay unchanged.
std::vector<std::string_view> concat(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built on the first call and kept. A command missing here has no permission in the catalogue, and
// a capability that names one makes the whole table fail to resolve.
const std::vector<ManifestSpec>& manifest_specs() {
  static const std::vector<std::string_view> app_defaults = {
      "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "framework_version", "version"};
  static const std::vector<std::string_view> menu = {
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"};
  static const std::vector<std::string_view> tray = {
      "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
  static const std::vector<std::string_view> path = {"basename", "dirname", "extname", "is_absolute",
                                                     "join", "normalize", "resolve", "resolve_directory"};
  static const std::vector<std::string_view> webview_defaults = {"get_all_webviews", "internal_toggle_devtools",
                                                                 "webview_position", "webview_size"};
  static const std::vector<std::string_view> window_others = {
      "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_size", "set_size_constraints",
      "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
      "start_dragging", "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"};
  static const std::vector<std::string_view> events = {"emit", "emit_to", "listen", "unlisten"};
  static const std::vector<std::string_view> image = {"from_bytes", "from_path", "new", "rgba", "size"};
  static const std::vector<std::string_view> os = {"arch", "exe_extension", "family", "hostname",
                                                   "locale", "os_type", "platform", "version"};
  static const std::vector<std::string_view> updater = {"check", "download", "download_and_install", "install"};
  static const std::vector<ManifestSpec> specs = {
      {"core", {}, {}},
      {"core:app",
       concat(app_defaults, {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                             "remove_data_store", "set_app_theme", "set_dock_visibility"}),
       app_defaults},
      {"core:event", events, events},
      {"core:image", image, image},
      {"core:menu", menu, menu},
      {"core:path", path, path},
      {"core:resources", {"close"}, {"close"}},
      {"core:tray", tray, tray},
      {"core:webview",
       concat(webview_defaults, {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                                 "reparent", "set_webview_focus", "set_webview_position", "set_webview_size",
                                 "set_webview_zoom", "webview_close"}),
       webview_defaults},
      {"core:window", concat(window_defaults, window_others), window_defaults},
      {"autostart", {"disable", "enable", "is_enabled"}, {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
      {"dialog", {"message", "open", "save"}, {}},
      {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {}},
      {"os", os, os},
      {"sentry", {"breadcrumb", "envelope"}, {"breadcrumb", "envelope"}},
      {"updater", updater, updater},
  };
  return specs;
}

std::vector<std::string> sorted_unique(std::vector<std::string> items) {
  // Sorting comes first because unique drops only neighbouring duplicates.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// A record admits a call when the origin fits and either a window or a web view pattern matches.
// With both lists empty it admits nothing.
bool record_admits(const GrantRecord& record, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) {
  // Local records serve only local calls and remote records only remote ones. It also ensures that
  // the origin has an address when the next line reads it.
  if (record.remote_url.has_value() != origin.remote_url.has_value()) return false;
  if (record.remote_url && !glob_match(*record.remote_url, *origin.remote_url)) return false;
  for (const auto& pattern : record.windows)
    if (glob_match(pattern, window)) return true;
  for (const auto& pattern : record.webviews)
    if (glob_match(pattern, webview)) return true;
  return false;
}

// Expands capability entries into the table's records. It holds references to the catalogue and
// the table, so both must outlive it and stay in place while it works.
struct Resolver {
  const PermissionCatalogue& catalogue;
  AccessTable& table;
  // Runs across all capabilities, so each scoped grant gets a number of its own.
  std::uint64_t next_scope = 1;

  // Resolves one identifier, calling itself for each member of a default set. The entry is handed
  // down unchanged, so scopes given with a set apply to every permission in it.
  Status add_entry(const Capability& capability, const PermissionEntry& entry, std::string_view identifier,
                   int depth) {
    // Stops a set that contains itself. The app's deepest path is short: core:default is at depth
    // 0, core:window:default at 1 and core:window:allow-title at 2.
    if (depth > 8) return fail(fmt::format("permission set `{}` nests too deeply", identifier));
    // Split at the last colon, since plugin keys may contain one: "core:window:allow-close" is
    // plugin "core:window" and permission "allow-close".
    const auto colon = identifier.rfind(':');
    if (colon == std::string_view::npos) return fail(fmt::format("permission `{}` names no plugin", identifier));
    const std::string_view plugin = identifier.substr(0, colon);
    const std::string_view name = identifier.substr(colon + 1);
    auto manifest = catalogue.find(plugin);
    if (manifest == catalogue.end()) return fail(fmt::format("unknown plugin `{}` in `{}`", plugin, identifier));
    if (name == "default") {
      for (const auto& member : manifest->second.default_set) {
        // Members of the core set are already full identifiers such as "core:path:default"; those
        // of other plugins lack the plugin's key.
        const std::string full = plugin == "core" ? member : fmt::format("{}:{}", plugin, member);
        TRY(add_entry(capability, entry, full, depth + 1));
      }
      return {};
    }
    auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end())
      return fail(fmt::format("unknown permission `{}`", identifier));
    add_permission(capability, entry, permission->second, plugin);
    return {};
  }

  // Writes one permission into the table, joining the scopes of the permission itself with those
  // the capability entry adds.
  void add_permission(const Capability& capability, const PermissionEntry& entry, const Permission& permission,
                      std::string_view plugin) {
    // A list that is present but empty still counts, so such a grant gets a scope number too.
    const bool scoped = permission.allow_scope || permission.deny_scope || entry.allow_scope || entry.deny_scope;
    Scope scope;
    for (const auto* list : {&permission.allow_scope, &entry.allow_scope})
      if (*list) scope.allow.insert(scope.allow.end(), (*list)->begin(), (*list)->end());
    for (const auto* list : {&permission.deny_scope, &entry.deny_scope})
      if (*list) scope.deny.insert(scope.deny.end(), (*list)->begin(), (*list)->end());
    // A permission without commands has no key to be stored under. Its scope applies to the whole
    // plugin, and without a scope it has no effect.
    if (permission.allow_commands.empty() && permission.deny_commands.empty()) {
      if (scoped) {
        Scope& global = table.global_scopes[std::string(plugin)];
        global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
        global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
      }
      return;
    }
    std::optional<std::uint64_t> scope_id;
    if (scoped) {
      // All commands of this permission share the one number, through copies of the same record.
      scope_id = next_scope++;
      table.command_scopes[*scope_id] = std::move(scope);
    }
    // No remote address is set, so records made here admit local calls only.
    GrantRecord record{std::nullopt, sorted_unique(capability.windows), capability.webviews, scope_id};
    for (const auto& command : permission.allow_commands)
      table.allowed[command_key(plugin, command)].push_back(record);
    for (const auto& command : permission.deny_commands)
      table.denied[command_key(plugin, command)].push_back(record);
  }
};

}  // namespace

// Matches the whole text, with '?' for any one character and '*' for any run, including an empty
// one and slashes.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion on outside input.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The last test keeps a '*' in the pattern a wildcard even where the text has a '*' at the
    // same place.
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t]) && pattern[p] != '*') {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing; resume marks where its run would end.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one character more and matching restarts behind it.
      // For "a*c" and "abcc" it takes "b", then "bc", and the final "c" matches the end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The "core:" group is dropped, so "core:window" and "close" give "plugin:window|close". Records
// are stored under these keys and looked up by the call's name, so both must have this form.
std::string command_key(std::string_view plugin_key, std::string_view command) {
  if (plugin_key.starts_with("core:")) plugin_key.remove_prefix(5);
  return fmt::format("plugin:{}|{}", plugin_key, command);
}

// Splits a key at its first bar and gives nothing for a command of another form. The plugin comes
// back without "core:", so it cannot be used directly to look up the catalogue.
std::optional<PluginCommand> parse_command_key(std::string_view key) {
  if (!key.starts_with("plugin:")) return std::nullopt;
  key.remove_prefix(7);
  const auto bar = key.find('|');
  // Both sides of the bar must have text: "plugin:|x" and "plugin:window|" are turned down.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return PluginCommand{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

// Gives every listed command an allow and a deny permission, then adds the sets and permissions
// that do not follow from the lists.
PermissionCatalogue permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& entry : manifest_specs()) {
    PluginManifest manifest;
    manifest.key = entry.key;
    for (auto command : entry.commands) {
      const std::string allow = permission_name("allow-", command), deny = permission_name("deny-", command);
      manifest.permissions[allow] = Permission{allow, {std::string(command)}, {}, std::nullopt, std::nullopt};
      manifest.permissions[deny] = Permission{deny, {}, {std::string(command)}, std::nullopt, std::nullopt};
    }
    for (auto command : entry.default_set) manifest.default_set.push_back(permission_name("allow-", command));
    catalogue[manifest.key] = std::move(manifest);
  }
  // The core entry has no commands of its own; its default set refers to the default sets of its
  // groups.
  auto& core = catalogue["core"];
  for (auto group : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core.default_set.push_back(fmt::format("core:{}:default", group));

  // "ask" and "confirm" are further names for the message command. Denying either one therefore
  // denies message as a whole, whichever name it was granted under.
  auto& dialog = catalogue["dialog"];
  for (auto name : {"ask", "confirm"}) {
    const std::string allow = fmt::format("allow-{}", name), deny = fmt::format("deny-{}", name);
    dialog.permissions[allow] = Permission{allow, {"message"}, {}, std::nullopt, std::nullopt};
    dialog.permissions[deny] = Permission{deny, {}, {"message"}, std::nullopt, std::nullopt};
  }
  dialog.default_set = {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"};

  auto& opener = catalogue["opener"];
  // Carries no command, so it resolves to a scope for the whole opener plugin. It takes effect
  // only where it is granted, by name or through opener:default.
  opener.permissions["allow-default-urls"] =
      Permission{"allow-default-urls", {}, {}, std::vector<ScopeValue>{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}},
                 std::nullopt};
  opener.default_set = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  return catalogue;
}

// The grants of the app's own windows. Identifiers use the hyphenated permission names, and each
// one must exist in the catalogue.
std::vector<Capability> app_capabilities(std::string_view site_domain, std::string_view support_mail) {
  auto entry = [](std::string id) { return PermissionEntry{std::move(id), std::nullopt, std::nullopt}; };
  Capability app_windows{"app-windows", {"about", "main", "settings"}, {}, {}};
  app_windows.permissions.push_back(entry("core:default"));
  for (auto command : {"close", "destroy", "set-always-on-top", "set-position", "set-size", "set-title",
                       "start-dragging"})
    app_windows.permissions.push_back(entry(fmt::format("core:window:allow-{}", command)));
  app_windows.permissions.push_back(entry("global-shortcut:allow-register"));
  app_windows.permissions.push_back(entry("global-shortcut:allow-unregister-all"));
  // Names allow-open-url alone instead of opener:default, so the broad default addresses stay out
  // and only this list applies. The first two patterns have no wildcard added, so they do not
  // extend to longer addresses. The empty deny list adds nothing.
  app_windows.permissions.push_back(PermissionEntry{
      "opener:allow-open-url",
      std::vector<ScopeValue>{{fmt::format("https://{}", site_domain)},
                              {fmt::format("mailto:{}", support_mail)},
                              {fmt::format("mailto:{}?subject=*", support_mail)}},
      std::vector<ScopeValue>{}});
  app_windows.permissions.push_back(entry("os:allow-locale"));
  app_windows.permissions.push_back(entry("sentry:default"));

  // Adds to app-windows, whose patterns cover "main" as well. The two "is" commands already come
  // with core:default, so they simply end up with two records for this window.
  Capability main_window{"main-window", {"main"}, {}, {}};
  for (auto command : {"is-maximizable", "is-resizable", "set-maximizable", "set-resizable"})
    main_window.permissions.push_back(entry(fmt::format("core:window:allow-{}", command)));
  return {std::move(app_windows), std::move(main_window)};
}

// Turns capabilities into records. The first entry that cannot be resolved fails the whole table,
// with the capability's name in the message, so no partial table is returned.
Result<AccessTable> resolve_access_table(PermissionCatalogue catalogue, std::vector<Capability> capabilities) {
  AccessTable table;
  // Moved in before the resolver is made, because the resolver refers to the table's own copy.
  table.catalogue = std::move(catalogue);
  // Sorting makes scope numbers and record order independent of the order in which capabilities
  // are passed, as long as their identifiers differ.
  std::sort(capabilities.begin(), capabilities.end(),
            [](const Capability& a, const Capability& b) { return a.identifier < b.identifier; });
  Resolver resolver{table.catalogue, table};
  for (const auto& capability : capabilities)
    for (const auto& entry : capability.permissions)
      if (Status s = resolver.add_entry(capability, entry, entry.identifier, 0); !s)
        return fail(fmt::format("capability `{}`: {}", capability.identifier, s.error()));
  return table;
}

Result<AccessTable> build_app_access_table(std::string_view site_domain, std::string_view support_mail) {
  return resolve_access_table(permission_catalogue(), app_capabilities(site_domain, support_mail));
}

// Returns every allow record that fits, not just the first, because each may carry a scope that
// call_scope needs. An empty result means the call is refused.
std::vector<GrantRecord> check_access(const AccessTable& table, std::string_view key, std::string_view window,
                                      std::string_view webview, const CallOrigin& origin) {
  std::vector<GrantRecord> admitted;
  // Denials are tested first: a single one that fits outweighs any number of grants.
  if (auto denied = table.denied.find(key); denied != table.denied.end())
    for (const auto& record : denied->second)
      if (record_admits(record, window, webview, origin)) return {};
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return {};
  for (const auto& record : allowed->second)
    if (record_admits(record, window, webview, origin)) admitted.push_back(record);
  return admitted;
}

// Joins the scopes of the admitted records with those of the command's plugin. Records without a
// scope add nothing, so the result may be empty, which url_in_scope answers with a refusal for
// every address.
Scope call_scope(const AccessTable& table, std::string_view key, const std::vector<GrantRecord>& admitted) {
  Scope scope;
  for (const auto& record : admitted) {
    if (!record.scope_id) continue;
    auto it = table.command_scopes.find(*record.scope_id);
    if (it == table.command_scopes.end()) continue;
    scope.allow.insert(scope.allow.end(), it->second.allow.begin(), it->second.allow.end());
    scope.deny.insert(scope.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  if (auto parsed = parse_command_key(key)) {
    for (const auto& [plugin, global] : table.global_scopes) {
      // Scopes are stored under the full plugin key, but the parsed key has lost "core:". Building
      // a key with the placeholder command "x" brings both to one form: "core:window" becomes
      // "plugin:window|x".
      if (command_key(plugin, "x") != fmt::format("plugin:{}|x", parsed->plugin)) continue;
      scope.allow.insert(scope.allow.end(), global.allow.begin(), global.allow.end());
      scope.deny.insert(scope.deny.end(), global.deny.begin(), global.deny.end());
    }
  }
  return scope;
}

std::string acl_refusal(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

// An address must match an allow pattern and no deny pattern; one that matches neither list is
// refused.
bool url_in_scope(const Scope& scope, std::string_view url) {
  for (const auto& value : scope.deny)
    if (glob_match(value.url, url)) return false;
  for (const auto& value : scope.allow)
    if (glob_match(value.url, url)) return true;
  return false;
}

void install_access_table(App& app, AccessTable table) {
  // Shared between the App's managed objects and the check below, so both use the same table and
  // the check keeps it alive.
  auto shared = std::make_shared<AccessTable>(std::move(table));
  app.manage(shared);
  // Calls reach the App only from our own pages (the per-launch key proves it): local content, and
  // each window has one web view that carries its label.
  app.set_access_check([shared](std::string_view name, std::string_view window) -> Status {
    // The label stands for both window and web view. This settles only whether the command may be
    // called; scopes are not looked at here.
    if (check_access(*shared, name, window, window, CallOrigin::local()).empty()) return fail(acl_refusal(name));
    return {};
  });
}

}  // namespace tolvek::desktop
