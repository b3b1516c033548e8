#include "base/text.hpp"
#include "store/settings/settings_defaults.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "desktop/plugins/global_shortcut.hpp"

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

bool in_range(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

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

bool is_legacy_default(std::string_view action, std::string_view accelerator) {
  for (const auto& [key, value] : kLegacyDefaults)
    if (key == action && value == accelerator) return true;
  return false;
}

bool is_default_action(std::string_view action) {
  for (const auto& [key, value] : kDefaultShortcuts)
    if (key == action) return true;
  return false;
}

}  // namespace

records::SettingsState build_default_settings() {
  SettingsState state;
  state.focus_mode = records::FocusModeSettings{};
  state.focus_mode.transparency = 30;
  state.focus_mode.width = 560;
  state.focus_mode.height = 440;
  state.focus_mode.dark_mode = true;
  state.focus_mode.blur = false;
  state.focus_mode.position_x.reset();
  state.focus_mode.position_y.reset();

  auto& p = state.prompter;
  p.workspace_context_width = 304;
  p.workspace_height = 660;
  p.workspace_sidebar_width = 256;
  p.workspace_width = 1280;
  p.workspace_context_sidebar_open = true;
  p.workspace_pinned = false;
  p.workspace_sidebar_open = true;
  p.workspace_maximized = false;
  p.workspace_layout_version = 3;
  p.workspace_position_x.reset();
  p.workspace_position_y.reset();

  auto& a = state.application;
  a.language = "auto";
  a.theme = "system";
  a.automatically_download_updates = true;
  a.voice_cloud_disclosure_accepted = false;
  a.stealth_introduction_seen = false;
  a.context_hint_dismissed = false;
  a.stealth_mode = false;
  a.hide_during_screen_sharing.reset();
  a.show_in_dock.reset();

  for (const auto& [action, accelerator] : kDefaultShortcuts)
    state.shortcuts.emplace(std::string(action), std::string(accelerator));
  return state;
}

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
  if (!left || !right) return a == b;
  return left->modifiers == right->modifiers && left->keysym == right->keysym;
}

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
    if (!accelerator) continue;
    if (accelerator->size() > kMaxAcceleratorBytes || !validate_shortcut_accelerator(*accelerator)) valid = false;
  }
  if (!valid) return fail(std::string(kInvalidSettings));
  return {};
}

records::SettingsState migrate_legacy_shortcuts(records::SettingsState state) {
  auto& shortcuts = state.shortcuts;
  std::erase_if(shortcuts, [](const auto& entry) { return !is_default_action(entry.first); });

  if (auto it = shortcuts.find(std::string(kCaptureAction));
      it != shortcuts.end() && it->second && one_of(kOlderCaptureAccelerators, *it->second)) {
    it->second = std::string(kCaptureLegacyDefault);
  }

  for (auto& [action, accelerator] : shortcuts)
    if (accelerator && !validate_shortcut_accelerator(*accelerator)) accelerator.reset();

  for (const auto& [action, default_accelerator] : kDefaultShortcuts) {
    const std::string key(action);
    auto it = shortcuts.find(key);
    if (it != shortcuts.end()) {
      if (!it->second) continue;
      const std::string& current = *it->second;
      if (!(is_legacy_default(action, current) && current != default_accelerator)) continue;
    }
    bool taken = false;
    for (const auto& [other, accelerator] : shortcuts) {
      if (other != key && accelerator && same_shortcut(*accelerator, default_accelerator)) {
        taken = true;
        break;
      }
    }
    shortcuts[key] = taken ? std::nullopt : std::optional<std::string>(std::string(default_accelerator));
  }

  auto& a = state.application;
  if (!a.stealth_mode) a.stealth_mode = a.show_in_dock.has_value() ? !*a.show_in_dock : false;
  a.hide_during_screen_sharing.reset();
  a.show_in_dock.reset();
  return state;
}

}  // namespace tolvek::store
