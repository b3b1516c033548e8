#pragma once
// The application configuration fixed at build time: identity, the window declared up front, the
// content-security policy, development and bundling settings, plugin settings and the package
// information. build_generated_context assembles it once per process.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "config/asset_table.hpp"

namespace tolvek::config {

// A window as the framework builds it. Unset optionals take the framework's default.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url = "index.html";  // an application path below the page origin
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<int> x, y;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
  std::optional<std::string> parent;  // transient owner's label
};

// Directive name to its sources, one text with single spaces between them.
using CspMap = std::map<std::string, std::string>;

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct SecurityConfig {
  CspMap csp;
  bool csp_modifiable_script = true;  // nonces and hashes may be added to "script-src"
  bool csp_modifiable_style = true;   // and to "style-src"
  bool freeze_prototype = false;
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  // The maker's web site (host only) and support address: the only addresses pages may open.
  std::string site_domain;
  std::string support_mail;
  // Plugin name to settings; the pairs keep the order shown by the configuration.
  std::vector<std::pair<std::string, boost::json::value>> plugins;
};

struct GeneratedContext {
  AppConfig config;
  EmbeddedAssets assets;
  PackageInfo package;
  // The icon every window shows (taskbar, window switcher, title bar), as PNG bytes; none leaves the
  // desktop's generic one.
  std::optional<std::vector<unsigned char>> default_window_icon;
};

// The main window's record and the policy as they are declared.
WindowConfig main_window_config();
CspMap content_security_policy();

GeneratedContext build_generated_context(EmbeddedAssets assets);

// The program's icon linked into it: the page's app icon, a 256 × 256 PNG.
std::span<const unsigned char> window_icon_png();

// The plugin settings object of a plugin, or nothing.
const boost::json::value* plugin_settings(const AppConfig& config, std::string_view plugin);

}  // namespace tolvek::config
