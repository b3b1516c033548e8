/*
 * Builds the application's fixed configuration from literals and build settings.
 * build_generated_context fills an AppConfig, taking the window and the security policy from their
 * own functions, and wraps it with the assets, a copy of the linked icon and the package details.
 * The package version is parsed from the configured version text by a strict parser that can also
 * be called on its own. plugin_settings later finds a plugin's settings in the finished
 * configuration by name.
 */
#include "config/app_config.hpp"

#include <fmt/format.h>

#include <charconv>

#include "config/build_settings.hpp"

extern "C" {
// The linked icon's bytes (window_icon.S).
extern const unsigned char tolvek_window_icon_png[];
// Marks the address just past the last icon byte; it is used for the length and is not to be read.
extern const unsigned char tolvek_window_icon_png_end[];
}

namespace tolvek::config {
namespace {

// The origin part of a configured address: scheme, host and port, without the path.
std::string origin_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, address.find('/', scheme_end + 3)));
}

// from_chars stops at the first character that is not a digit, so comparing `end` with the end of
// the part rejects "1a". A value too large for 64 bits is caught by `ec`. "0" passes, "01" does
// not.
Result<std::uint64_t> version_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || (part.size() > 1 && part[0] == '0') || ec != std::errc{} || end != part.data() + part.size())
    return fail(fmt::format("invalid version `{}`: `{}` is not a number without leading zeros", text, part));
  return value;
}

// Checks a dot-separated list of identifiers made of letters, digits and hyphens. Empty pieces
// fail, so "a..b", ".a" and "a." are all refused.
bool identifiers_valid(std::string_view list) {
  if (list.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = list.find('.', start);
    const std::string_view id = list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // Build metadata is cut off before the hyphen is looked for, because it may contain hyphens
  // itself: "1.2.3+a-b" has metadata "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(rest.substr(plus + 1));
    // An empty list is invalid, so "1.2.3+" fails, and an empty field in the result means that the
    // part was absent.
    if (!identifiers_valid(version.build_metadata)) return fail(fmt::format("invalid version `{}`: bad build metadata", text));
    rest = rest.substr(0, plus);
  }
  // Splits at the first hyphen, so "1.0.0-x-y" has the pre-release "x-y".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!identifiers_valid(version.pre_release)) return fail(fmt::format("invalid version `{}`: bad pre-release", text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail(fmt::format("invalid version `{}`: expected major.minor.patch", text));
    auto number = TRY(version_number(rest.substr(0, dot), text));
    *parts[i] = number;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

// Many of these lines repeat WindowConfig's defaults. The ones that differ are the label, title,
// sizes, centring, transparency, content protection, and the switched-off drag and drop, shadow
// and initial visibility.
WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.drag_drop_enabled = false;
  w.center = true;
  w.width = 780;
  w.height = 520;
  w.min_width = 600;
  w.min_height = 400;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.title = "Tolvek";
  w.fullscreen = false;
  w.focus = w.focusable = true;
  w.transparent = true;
  w.maximized = false;
  // The window is created hidden and appears only once it is shown explicitly.
  w.visible = false;
  w.decorations = true;
  w.always_on_bottom = w.always_on_top = w.visible_on_all_workspaces = false;
  w.content_protected = true;
  w.skip_taskbar = false;
  w.shadow = false;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.devtools = false;
  w.javascript_disabled = false;
  w.general_autofill_enabled = true;
  return w;
}

// No "script-src" is declared, so under the rules of CSP scripts fall back to "default-src" unless
// that directive is added later.
CspMap content_security_policy() {
  std::string connect = "ipc: http://ipc.localhost";
  // Only the origin is listed, because a source with a path would narrow what it matches. An empty
  // setting adds nothing.
  if (std::string_view host = TOLVEK_SETTING_ANALYTICS_HOST; !host.empty()) connect += " " + origin_of(host);
  std::string img = "'self' asset: http://asset.localhost blob: data:";
  // Adds lh1 to lh6 one by one, since a CSP wildcard can stand only for whole leading labels, not
  // for a digit within one.
  for (int i = 1; i <= 6; ++i) img += fmt::format(" https://lh{}.googleusercontent.com", i);
  return {
      {"base-uri", "'self'"},
      {"connect-src", connect},
      {"default-src", "'self' customprotocol: asset:"},
      {"font-src", "'self' data:"},
      {"frame-ancestors", "'none'"},
      {"img-src", img},
      {"media-src", "'self' data:"},
      {"object-src", "'none'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

// A view of bytes linked into the program, valid for the whole run; the caller must not free them.
std::span<const unsigned char> window_icon_png() {
  return {tolvek_window_icon_png, static_cast<std::size_t>(tolvek_window_icon_png_end - tolvek_window_icon_png)};
}

GeneratedContext build_generated_context(EmbeddedAssets assets) {
  AppConfig config;
  config.product_name = "Tolvek";
  // Also the source of the package version below, where "0.3.17" becomes 0, 3 and 17.
  config.version = "0.3.17";
  config.identifier = "app.tolvek.desktop";
  config.windows.push_back(main_window_config());
  config.security.csp = content_security_policy();
  config.build.dev_url = "http://localhost:1420/";
  config.build.frontend_dist = "../dist";
  config.site_domain = "tolvek.app";
  config.support_mail = "support@tolvek.app";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  boost::json::object platform;
  platform["authRedirectUri"] = "tolvek://auth/callback";
  platform["publishableKey"] = TOLVEK_SETTING_PLATFORM_PUBLISHABLE_KEY;
  platform["region"] = "us-east-1";
  platform["supabaseUrl"] = TOLVEK_SETTING_PLATFORM_URL;
  boost::json::object desktop;
  desktop["schemes"] = boost::json::array{"tolvek"};
  boost::json::object deep_link;
  deep_link["desktop"] = std::move(desktop);
  boost::json::object updater;
  updater["pubkey"] = TOLVEK_SETTING_UPDATER_PUBLIC_KEY;
  // plugin_settings compares these names exactly, so a renamed entry has to be renamed where it is
  // looked up too.
  config.plugins.emplace_back("tolvek-platform", std::move(platform));
  config.plugins.emplace_back("deep-link", std::move(deep_link));
  config.plugins.emplace_back("updater", std::move(updater));

  GeneratedContext context;
  // `config` is moved from here, which is why the version below is read through context.config.
  context.config = std::move(config);
  context.assets = assets;
  const auto icon = window_icon_png();
  context.default_window_icon = std::vector<unsigned char>(icon.begin(), icon.end());
  context.package.name = "Tolvek";
  // A constant of the build: the parse cannot fail, and a test pins it.
  context.package.version = parse_semantic_version(context.config.version).value_or(SemanticVersion{});
  context.package.authors = "Tolvek";
  context.package.description = "Cross-platform Tolvek desktop application";
  context.package.crate_name = "tolvek-app";
  return context;
}

// Returns a pointer into `config`, so it holds only while that configuration lives and its plugin
// list is unchanged.
const boost::json::value* plugin_settings(const AppConfig& config, std::string_view plugin) {
  for (const auto& [name, value] : config.plugins)
    if (name == plugin) return &value;
  return nullptr;
}

}  // namespace tolvek::config
