#pragma once
// The onboarding's permission commands: onboarding_permissions, onboarding_request_permission,
// onboarding_open_permission and onboarding_complete. A permission is tested by trying it: the
// screen probe reads one pixel of the screen and makes the OCR engine (cheap enough to run at every
// focus of a window: nothing of the screen's contents is captured or recognised), the system-audio
// probe opens the default output's monitor for recording.

#include <functional>
#include <string_view>
#include <vector>

#include "autopilot/capture_probe.hpp"
#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "records/enums.hpp"

namespace tolvek::app {

inline constexpr std::string_view kSetupStillRunning = "Setup is still running";
// The screen probe fails with the OCR unavailability message (which starts with this phrase) when no
// text recognition language is installed.
using autopilot::screen_capture::kOcrUnavailablePhrase;

// What the commands try and open. Registered on the app by tests; without one the system's own
// probes and settings pages serve.
struct OnboardingProbes {
  std::function<Status()> screen;
  std::function<Status()> system_audio;
  // Opens the page of a settings address ("ms-settings:…").
  std::function<Status(std::string_view address)> open_address;
};

OnboardingProbes system_onboarding_probes();

// The settings address of a permission.
std::string_view settings_page_address(records::PermissionKind permission);

// Opens the page where the permission is set up: the desktop's sound settings for system audio;
// text recognition has no settings page here, so the answer names what to install.
Status open_linux_settings_page(std::string_view address);

// Opens the permission's settings page with the app's probes (or the system's).
Status open_windows_settings_page(desktop::App& app, records::PermissionKind permission);

std::vector<desktop::CommandEntry> onboarding_permission_commands();

}  // namespace tolvek::app
