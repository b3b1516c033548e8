#pragma once
// The Settings and About windows: created on demand off the main thread under one creation lock,
// hidden until their page presents, themed and coloured from the settings.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app.hpp"

namespace tolvek::app {

struct Palette {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Palette&, const Palette&) = default;
};
inline constexpr Palette dark_palette{30, 30, 30, 255};
inline constexpr Palette light_palette{255, 255, 255, 255};

// "dark" and "light" decide; anything else follows the main window's theme, dark when there is no
// main window.
bool window_theme_is_dark(desktop::App& app, std::string_view theme);

// Gives the open Settings and About windows (and their web views) the palette.
Status refresh_auxiliary_backgrounds(desktop::App& app, bool dark);

// Readies a web view for the next of these windows, for when one is about to be asked for (the
// pointer on the control that opens it, the tray menu opening): it then shows without waiting for
// a new web process. None is kept while no window is about to be opened; one that no window takes
// is dropped after a minute (desktop::prepare_spare_web_view).
void prepare_auxiliary_window(desktop::App& app);

// Opens Settings (at the account tab when asked) or brings the open one forward. Never call these on
// the main thread: creating a window waits for it.
Status request_settings_window(desktop::App& app, bool account);
Status open_settings_at_account_tab(desktop::App& app, bool account);
// Opens About or brings the open one forward; the same rule.
Status show_about_window(desktop::App& app);

}  // namespace tolvek::app
