#pragma once
// Focus Mode: the workspace window (label "main") as a compact companion with a frame of its own, a
// smaller minimum size and a dark theme of its own; leaving gives the workspace its normal frame
// back. Also the workspace's normal window profile and the main window's theme, which Stealth reuses.
//
// There is no system backdrop on X11: the backdrop step behaves as on a system without one (it
// succeeds and changes nothing), and the blur flag still follows the requests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/window.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app {

class FocusWindow;  // app/modes/focus_mode_window.hpp

inline constexpr std::string_view kFocusModeMainOnly = "Focus Mode belongs to the main window";
inline constexpr std::string_view kWorkspaceGeometryMainOnly = "workspace geometry belongs to the main window";

// Process-wide, never persisted: a new process starts outside Focus Mode.
std::atomic<bool>& focus_mode_active();
std::atomic<bool>& focus_mode_blur();
std::atomic<bool>& focus_mode_dark();

// Where a switch hands the frame it leaves: stored in the background into the Focus Mode section
// when `focus_active`, otherwise into the workspace frame with `maximized`. Without one registered
// on the app, the window-geometry saver (persist_window_frame) does it; a registered one replaces
// it (tests watch the frames that way).
struct FocusFrameSaver {
  std::function<void(desktop::App& app, const records::WindowGeometry& frame, bool focus_active, bool maximized)>
      persist;
};

// The switch: answers the frame the window had before it. On a failed frame change the old frame is
// put back and the flags stay as they were.
Result<records::WindowGeometry> set_focus_mode(desktop::App& app, FocusWindow& window, bool active,
                                               const records::WindowGeometry& geometry, bool blur);
Status set_focus_mode_theme(desktop::App& app, std::string_view window_label, bool dark);
Status set_focus_mode_appearance(FocusWindow& window, bool blur);
// False for the workspace (the page animates itself); other windows are refused.
Result<bool> fade_main_window(std::string_view window_label, std::uint32_t duration_ms, bool visible);

// The system backdrop of a window, remembered per label; succeeds without change on X11.
Status set_window_backdrop(std::string_view window_label, bool blur);

// The theme a settings text names: "dark", "light", anything else follows the system (none).
std::optional<desktop::Theme> theme_from_setting(std::string_view theme);

// The workspace's theme: dark while Focus Mode forces it, otherwise from the theme text ("dark",
// "light", anything else follows the system). Succeeds when there is no workspace.
Status apply_main_window_theme(desktop::App& app, std::string_view theme);
Status apply_main_window_theme_from_settings(desktop::App& app);

// The workspace's normal form at start and after a settings reset: browser keys off, no backdrop,
// minimum 800 x 520, resizable, decorated, focusable, the stored Stealth state, always-on-top =
// pinned, inner size at least 800 x 520, the saved position when it lies on a monitor (else centred),
// and focus when asked.
Status apply_workspace_window_profile(desktop::App& app, desktop::Window& main, bool pinned, double width,
                                      double height, bool take_focus, std::optional<double> position_x,
                                      std::optional<double> position_y);

}  // namespace tolvek::app
