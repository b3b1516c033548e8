/*
 * Supplies the default settings, checks a settings state against its limits and brings older
 * shortcuts up to date. The defaults are parsed once from built-in JSON and serve both as a record
 * and as the ordered shortcut list that the migration walks. Validation only accepts or refuses,
 * while migration returns a changed state. A state without a stealth mode value fails validation
 * until migration has filled it in, so migration has to come first for such a state.
 */
#include "store/settings/settings_defaults.hpp"

#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "desktop/plugins/global_shortcut.hpp"
#include "diagnostics/log.hpp"
#include "store/settings/settings_defaults_data.hpp"

namespace tolvek::store {
namespace {

using records::SettingsState;

constexpr std::array<std::string_view, 11> kLanguages{"auto", "en", "de", "fr", "pt", "es",
                                                      "nl",   "it", "ja", "ko", "zh"};
constexpr std::array<std::string_view, 3> kThemes{"dark", "light", "system"};
constexpr std::array<std::string_view, 11> kModifierNames{"alt",          "cmd",          "ctrl",
                                                          "super",        "option",       "command",
                                                          "control",      "cmdorctrl",    "cmdorcontrol",
                                                          "commandorctrl", "commandorcontrol"};
constexpr std::size_t kMaxAcceleratorBytes = 96;
constexpr double kMaxPosition = 100000;

// Older defaults, replaced by the current default of the same action.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLegacyDefaults{{
    {"toggleFocusMode", "Alt+CommandOrControl+F"},
    {"toggleWindow", "Alt+CommandOrControl+W"},
    {"pinTolvek", "Alt+CommandOrControl+P"},
    {"autopilotCapture", "Alt+CommandOrControl+S"},
    {"autopilotScreenCapture", "Alt+CommandOrControl+C"},
    {"voiceAssistant", "Alt+CommandOrControl+L"},
    {"toggleFocusMode", "Alt+Super+F"},
    {"toggleWindow", "Alt+Super+W"},
}};
constexpr std::array<std::string_view, 3> kOlderCaptureAccelerators{
    "CommandOrControl+Shift+Space", "Alt+CommandOrControl+I", "Alt+CommandOrControl+A"};
constexpr std::string_view kCaptureAction = "autopilotCapture";
constexpr std::string_view kCaptureLegacyDefault = "Alt+CommandOrControl+S";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view text) {
  for (std::string_view item : list)
    if (item == text) return true;
  return false;
}

// Both bounds are included, and NaN and infinities are refused.
bool in_range(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

// A position has both coordinates or neither. Negative values are allowed, down to -100000.
bool position_valid(const std::optional<double>& x, const std::optional<double>& y) {
  if (x.has_value() != y.has_value()) return false;
  for (const auto& p : {x, y})
    if (p && !(std::isfinite(*p) && std::fabs(*p) <= kMaxPosition)) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

// Action and accelerator must match as a pair: "Alt+CommandOrControl+W" is an old default for
// toggleWindow but not for toggleFocusMode.
bool is_legacy_default(std::string_view action, std::string_view accelerator) {
  for (const auto& [key, value] : kLegacyDefaults)
    if (key == action && value == accelerator) return true;
  return false;
}

struct BuiltInDefaults {
  SettingsState state;
  std::vector<std::pair<std::string, std::string>> shortcuts;  // the record's map is sorted; this is not
};

// Read once. The file is checked when the build is configured and its record by the tests, so a
// failure here is a broken build, not something a user's files can cause.
const BuiltInDefaults& built_in_defaults() {
  static const BuiltInDefaults defaults = [] {
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(kSettingsDefaultsJson, error);
    // The parse error is tested first, because only a successful parse leaves a value worth
    // reading as a record.
    auto parsed = error ? Result<SettingsState>(fail(error.message())) : records::settings_state_from_value(value);
    if (!parsed) {
      diagnostics::write_standard_error_line("the built-in settings defaults do not read as a settings record");
      std::abort();
    }
    BuiltInDefaults built{.state = std::move(*parsed), .shortcuts = {}};
    // Walks the JSON object and not the record's map, since Boost.JSON keeps members in the order
    // of the text. The migration depends on that order when two actions compete for one
    // accelerator.
    for (const auto& member : value.at("shortcuts").as_object())
      built.shortcuts.emplace_back(std::string(member.key()), std::string(member.value().as_string()));
    return built;
  }();
  return defaults;
}

bool is_default_action(std::string_view action) {
  for (const auto& [key, value] : default_shortcuts())
    if (key == action) return true;
  return false;
}

}  // namespace

// Returns a copy that the caller may change without touching the shared defaults.
records::SettingsState build_default_settings() { return built_in_defaults().state; }

const std::vector<std::pair<std::string, std::string>>& default_shortcuts() { return built_in_defaults().shortcuts; }

// Wants at least two parts around "+" and a known modifier before the last one. "Ctrl+K" and "
// ctrl + K" pass, "K" has too few parts, and "K+Ctrl" fails because the last part is not tested as
// a modifier.
bool validate_shortcut_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto plus = accelerator.find('+', start);
    parts.push_back(trim(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (!parts[i].empty() && one_of(kModifierNames, base::ascii_lower(parts[i]))) return true;
  return false;
}

bool same_shortcut(std::string_view a, std::string_view b) {
  auto left = desktop::parse_accelerator(a);
  auto right = desktop::parse_accelerator(b);
  // When either side does not parse, only identical text counts as the same; otherwise spellings
  // with equal modifiers and keysym match.
  if (!left || !right) return a == b;
  return left->modifiers == right->modifiers && left->keysym == right->keysym;
}

// The first failing group decides the message: transparency, then focus geometry, then one shared
// message for everything else.
Status validate_settings_state(const records::SettingsState& state) {
  const auto& f = state.focus_mode;
  if (!in_range(f.transparency, 0, 90)) return fail(std::string(kInvalidTransparency));
  if (!in_range(f.width, 400, 5740) || !in_range(f.height, 300, 3000) || !position_valid(f.position_x, f.position_y))
    return fail(std::string(kInvalidFocusGeometry));

  const auto& p = state.prompter;
  const auto& a = state.application;
  bool valid = in_range(p.workspace_context_width, 264, 420) && in_range(p.workspace_height, 400, 3000) &&
               in_range(p.workspace_sidebar_width, 210, 320) && in_range(p.workspace_width, 600, 5740) &&
               p.workspace_layout_version >= 1 && p.workspace_layout_version <= 3 &&
               position_valid(p.workspace_position_x, p.workspace_position_y) && one_of(kLanguages, a.language) &&
               one_of(kThemes, a.theme) && a.stealth_mode.has_value();
  for (const auto& [action, accelerator] : state.shortcuts) {
    // An action without an accelerator is valid; it has no shortcut.
    if (!accelerator) continue;
    if (accelerator->size() > kMaxAcceleratorBytes || !validate_shortcut_accelerator(*accelerator)) valid = false;
  }
  if (!valid) return fail(std::string(kInvalidSettings));
  return {};
}

records::SettingsState migrate_legacy_shortcuts(records::SettingsState state) {
  auto& shortcuts = state.shortcuts;
  // Actions that the defaults no longer list are dropped first, so their accelerators cannot block
  // a default below.
  std::erase_if(shortcuts, [](const auto& entry) { return !is_default_action(entry.first); });

  if (auto it = shortcuts.find(std::string(kCaptureAction));
      it != shortcuts.end() && it->second && one_of(kOlderCaptureAccelerators, *it->second)) {
    // Goes through the old default on purpose: "Alt+CommandOrControl+I" becomes
    // "Alt+CommandOrControl+S", which the loop below recognises as a legacy default and replaces
    // if the current one differs. This step must therefore come before that loop.
    it->second = std::string(kCaptureLegacyDefault);
  }

  // An invalid accelerator is cleared but its action stays in the map, so the loop below leaves it
  // without a shortcut and does not restore the default.
  for (auto& [action, accelerator] : shortcuts)
    if (accelerator && !validate_shortcut_accelerator(*accelerator)) accelerator.reset();

  // Only missing actions and those still on an old default get the current one; cleared and custom
  // shortcuts stay.
  for (const auto& [action, default_accelerator] : default_shortcuts()) {
    const std::string key(action);
    auto it = shortcuts.find(key);
    if (it != shortcuts.end()) {
      if (!it->second) continue;
      const std::string& current = *it->second;
      if (!(is_legacy_default(action, current) && current != default_accelerator)) continue;
    }
    // A default already used by another action is not assigned twice; this action then gets none.
    // The map changes as the loop runs, so an earlier action in the default order wins over a
    // later one.
    bool taken = false;
    for (const auto& [other, accelerator] : shortcuts) {
      if (other != key && accelerator && same_shortcut(*accelerator, default_accelerator)) {
        taken = true;
        break;
      }
    }
    shortcuts[key] = taken ? std::nullopt : std::optional<std::string>(default_accelerator);
  }

  auto& a = state.application;
  // An existing stealth value wins. Otherwise it is the opposite of show_in_dock: true gives
  // false, false gives true, and unset gives false. This has to be read before show_in_dock is
  // cleared below.
  if (!a.stealth_mode) a.stealth_mode = a.show_in_dock.has_value() ? !*a.show_in_dock : false;
  a.hide_during_screen_sharing.reset();
  a.show_in_dock.reset();
  return state;
}

}  // namespace tolvek::store
