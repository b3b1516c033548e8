#pragma once
// The tray glyph, white on a dark desktop and black on a light one, and the watcher that repaints it
// when the desktop's colour scheme changes (os/colour_scheme.hpp; light when unknown).

#include <cstdint>
#include <vector>

#include "desktop/app.hpp"

namespace tolvek::app {

struct TrayImage {
  std::vector<std::uint8_t> rgba;  // rows top to bottom
  int width = 0, height = 0;
};

// The embedded template (colour channels 0, the glyph in alpha).
const std::vector<std::uint8_t>& tray_template_png();

// The template recoloured for a dark or a light desktop.
TrayImage tray_icon_image_for(bool dark);
// The template recoloured for the desktop's current colour scheme.
TrayImage tray_icon_image();

// The watcher's body: repaints the menu-bar icon on each colour-scheme change until the icon is gone.
void watch_taskbar_theme(desktop::App& app);
// Starts the watcher on its own detached thread.
void start_taskbar_theme_watcher(desktop::App& app);

}  // namespace tolvek::app
