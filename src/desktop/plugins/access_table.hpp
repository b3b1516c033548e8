#pragma once
// Which framework and plugin operations each window may call. The table is resolved once at start
// from the permission catalogue and the program's capabilities, and read-only afterwards, so lookups
// from any thread need no lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvek::desktop {

class App;

// A scope value of this program: a glob over the whole URL ("url" key).
struct ScopeValue {
  std::string url;
  friend bool operator==(const ScopeValue&, const ScopeValue&) = default;
};

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// One permission of a plugin: commands it allows or denies, and its own scopes.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<ScopeValue>> allow_scope;
  std::optional<std::vector<ScopeValue>> deny_scope;
};

struct PluginManifest {
  std::string key;  // "core:window", "opener", ...
  // Permission identifiers of the same plugin; for "core", other plugins' set ids ("core:path:default").
  std::vector<std::string> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

using PermissionCatalogue = std::map<std::string, PluginManifest, std::less<>>;

struct PermissionEntry {
  std::string identifier;  // "core:window:allow-close", "core:default"
  std::optional<std::vector<ScopeValue>> allow_scope;
  std::optional<std::vector<ScopeValue>> deny_scope;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<PermissionEntry> permissions;
};

// Every grant of this program admits local content (our own pages) only; a remote pattern is kept
// for completeness of the record.
struct GrantRecord {
  std::optional<std::string> remote_url;  // none: local content
  std::vector<std::string> windows;       // glob patterns, sorted, unique
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
};

using CommandGrants = std::map<std::string, std::vector<GrantRecord>, std::less<>>;

struct AccessTable {
  CommandGrants allowed;
  CommandGrants denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
  bool app_commands_checked = false;
  PermissionCatalogue catalogue;
};

// The origin of the calling page: local content, or a remote URL.
struct CallOrigin {
  std::optional<std::string> remote_url;
  static CallOrigin local() { return {}; }
};

// `*` any run of characters, `?` any one character, everything else itself; over the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// The catalogue of the framework's groups and of the plugins this program assembles.
PermissionCatalogue permission_catalogue();
// The program's two capabilities; the URL scope names the maker's site and support address.
std::vector<Capability> app_capabilities(std::string_view site_domain, std::string_view support_mail);

Result<AccessTable> resolve_access_table(PermissionCatalogue catalogue, std::vector<Capability> capabilities);
// The table of this program.
Result<AccessTable> build_app_access_table(std::string_view site_domain, std::string_view support_mail);

// The command key of a plugin command: "plugin:<plugin>|<command>", the core groups without "core:".
std::string command_key(std::string_view plugin_key, std::string_view command);

// A parsed "plugin:<name>|<command>" key; none for an application command or a malformed key.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> parse_command_key(std::string_view key);

// The records of the command that admit the call; empty refuses it.
std::vector<GrantRecord> check_access(const AccessTable& table, std::string_view key, std::string_view window,
                                      std::string_view webview, const CallOrigin& origin);

// The scopes an admitted call's operation receives: the admitting records' scopes joined, plus the
// plugin's global scope.
Scope call_scope(const AccessTable& table, std::string_view key, const std::vector<GrantRecord>& admitted);

std::string acl_refusal(std::string_view key);

// True when the URL matches an allow pattern and no deny pattern of the scope.
bool url_in_scope(const Scope& scope, std::string_view url);

// Installs the table as the App's check of framework calls (and keeps it as a managed object).
void install_access_table(App& app, AccessTable table);

}  // namespace tolvek::desktop
