#pragma once
// settings.json: the settings record with its sections (Focus Mode, application, workspace window)
// and the shortcut map, plus the snapshot that adds the settings store's revision. Every section's
// writers write all of its keys, so that a patch applied to the value form can only replace keys
// that exist.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

// The language and theme a section without those keys reads as.
std::string default_language_auto();
std::string default_system_value();

struct FocusModeSettings {
  double transparency = 30.0;
  bool dark_mode = true;
  bool blur = false;
  double width = 560.0;
  double height = 440.0;
  std::optional<double> position_x;
  std::optional<double> position_y;
  bool operator==(const FocusModeSettings&) const = default;
};

constexpr auto json_record(std::type_identity<FocusModeSettings>) {
  namespace j = tolvek::json;
  using S = FocusModeSettings;
  return j::record<S>("FocusModeSettings", j::defaulted("transparency", &S::transparency),
                      j::defaulted("darkMode", &S::dark_mode), j::defaulted("blur", &S::blur),
                      j::defaulted("width", &S::width), j::defaulted("height", &S::height),
                      j::defaulted("positionX", &S::position_x), j::defaulted("positionY", &S::position_y));
}

struct ApplicationSettings {
  bool automatically_download_updates = true;
  std::string language = default_language_auto();
  bool voice_cloud_disclosure_accepted = false;
  bool stealth_introduction_seen = true;
  bool context_hint_dismissed = false;
  std::optional<bool> stealth_mode;
  std::string theme = default_system_value();
  // Whether a native crash sends its report (with its minidump) off the machine.
  bool native_crash_upload = true;
  // Older settings files; read, never written (the settings store folds them into stealthMode).
  std::optional<bool> hide_during_screen_sharing;
  std::optional<bool> show_in_dock;
  bool operator==(const ApplicationSettings&) const = default;
};

constexpr auto json_record(std::type_identity<ApplicationSettings>) {
  namespace j = tolvek::json;
  using S = ApplicationSettings;
  return j::record<S>("ApplicationSettings",
                      j::defaulted("automaticallyDownloadUpdates", &S::automatically_download_updates),
                      j::defaulted("language", &S::language),
                      j::defaulted("voiceCloudDisclosureAccepted", &S::voice_cloud_disclosure_accepted),
                      j::defaulted("stealthIntroductionSeen", &S::stealth_introduction_seen),
                      j::defaulted("contextHintDismissed", &S::context_hint_dismissed),
                      j::defaulted("stealthMode", &S::stealth_mode), j::defaulted("theme", &S::theme),
                      j::legacy("hideDuringScreenSharing", &S::hide_during_screen_sharing),
                      j::legacy("showInDock", &S::show_in_dock),
                      // After the older keys, so that the array form keeps their places.
                      j::defaulted("nativeCrashUpload", &S::native_crash_upload));
}

struct PrompterSettings {
  bool workspace_context_sidebar_open = true;
  double workspace_context_width = 304.0;
  double workspace_height = 660.0;
  // A stored section without this key was made for the first layout.
  std::uint8_t workspace_layout_version = 1;
  bool workspace_pinned = false;
  bool workspace_sidebar_open = true;
  double workspace_sidebar_width = 256.0;
  double workspace_width = 1280.0;
  std::optional<double> workspace_position_x;
  std::optional<double> workspace_position_y;
  bool workspace_maximized = false;
  bool operator==(const PrompterSettings&) const = default;
};

constexpr auto json_record(std::type_identity<PrompterSettings>) {
  namespace j = tolvek::json;
  using S = PrompterSettings;
  return j::record<S>("PrompterSettings",
                      j::defaulted("workspaceContextSidebarOpen", &S::workspace_context_sidebar_open),
                      j::defaulted("workspaceContextWidth", &S::workspace_context_width),
                      j::defaulted("workspaceHeight", &S::workspace_height),
                      j::defaulted("workspaceLayoutVersion", &S::workspace_layout_version),
                      j::defaulted("workspacePinned", &S::workspace_pinned),
                      j::defaulted("workspaceSidebarOpen", &S::workspace_sidebar_open),
                      j::defaulted("workspaceSidebarWidth", &S::workspace_sidebar_width),
                      j::defaulted("workspaceWidth", &S::workspace_width),
                      j::defaulted("workspacePositionX", &S::workspace_position_x),
                      j::defaulted("workspacePositionY", &S::workspace_position_y),
                      j::defaulted("workspaceMaximized", &S::workspace_maximized));
}

// Action id to accelerator; none for a shortcut the user cleared. Held sorted so that settings.json
// keeps the same order from one save to the next.
using ShortcutMap = std::map<std::string, std::optional<std::string>>;

struct SettingsState {
  FocusModeSettings focus_mode;
  ApplicationSettings application;
  PrompterSettings prompter;
  ShortcutMap shortcuts;
  bool operator==(const SettingsState&) const = default;
};

constexpr auto json_record(std::type_identity<SettingsState>) {
  namespace j = tolvek::json;
  using S = SettingsState;
  return j::record<S>("SettingsState", j::defaulted("focusMode", &S::focus_mode),
                      j::required("application", &S::application), j::required("prompter", &S::prompter),
                      j::required("shortcuts", &S::shortcuts));
}

// Only written: the state as the front end receives it, with the store's revision last.
struct SettingsSnapshot {
  FocusModeSettings focus_mode;
  ApplicationSettings application;
  PrompterSettings prompter;
  ShortcutMap shortcuts;
  std::uint64_t revision = 0;
};

constexpr auto json_record(std::type_identity<SettingsSnapshot>) {
  namespace j = tolvek::json;
  using S = SettingsSnapshot;
  return j::record<S>("SettingsSnapshot", j::required("focusMode", &S::focus_mode),
                      j::required("application", &S::application), j::required("prompter", &S::prompter),
                      j::required("shortcuts", &S::shortcuts), j::required("revision", &S::revision));
}

SettingsSnapshot settings_snapshot(const SettingsState& state, std::uint64_t revision);

// The whole text of settings.json (one value, only blanks after it).
Result<SettingsState> settings_state_parse(std::string_view text);
Result<SettingsState> settings_state_from_value(const boost::json::value& value);
boost::json::value settings_state_to_value(const SettingsState& state);
// settings.json as written: indented, no line break at the end.
std::string settings_sections_to_json(const SettingsState& state);
// Command results and the settings events: compact.
std::string settings_state_to_json(const SettingsSnapshot& snapshot);

// The sections on their own (the settings store patches them through the value form).
Result<FocusModeSettings> focus_mode_settings_from_value(const boost::json::value& value);
boost::json::value focus_mode_settings_to_value(const FocusModeSettings& section);
Result<ApplicationSettings> application_settings_from_value(const boost::json::value& value);
boost::json::value application_settings_to_value(const ApplicationSettings& section);
Result<PrompterSettings> prompter_settings_from_value(const boost::json::value& value);
boost::json::value prompter_settings_to_value(const PrompterSettings& section);

}  // namespace tolvek::records
