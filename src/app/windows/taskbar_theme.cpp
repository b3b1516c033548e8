/*
 * Decodes the embedded PNG once, then hands out recoloured copies of it. The colour-scheme watch
 * is started from a detached thread; its callback looks up the icon and prepares the pixels, and
 * the painting itself is posted to the main thread.
 */
#include "app/windows/taskbar_theme.hpp"

#include <png.h>

#include <cstdlib>

#include "app/detached_thread.hpp"
#include "app/windows/menu_bar.hpp"
#include "desktop/executors.hpp"
#include "diagnostics/log.hpp"
#include "os/colour_scheme.hpp"

namespace tolvek::app {
namespace {

TrayImage decode_template() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto& png = tray_template_png();
  TrayImage out;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A successful finish releases libpng's own state, so png_image_free below is needed only on
    // the failure path.
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return out;
  }
  png_image_free(&image);
  // The template is part of the program: it cannot be broken at run time.
  diagnostics::write_standard_error_line("the Tolvek tray template must be a valid PNG");
  std::abort();
}

// Null when the menu-bar state is not managed or holds no icon; the shared pointer is copied under
// the lock and used after it.
std::shared_ptr<desktop::TrayIcon> menu_bar_icon(desktop::App& app) {
  auto state = app.managed<MenuBarState>();
  if (!state) return nullptr;
  return state->menus.with_locked_ignoring_poison([](const MenuBarMenus& menus) { return menus.icon; });
}

}  // namespace

TrayImage tray_icon_image_for(bool dark) {
  static const TrayImage decoded = decode_template();
  TrayImage image = decoded;
  const std::uint8_t channel = dark ? 255 : 0;
  // Writes red, green and blue and leaves each pixel's alpha byte alone, so the glyph's shape
  // survives: on a dark desktop 0,0,0,128 becomes 255,255,255,128.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = channel;
  return image;
}

TrayImage tray_icon_image() { return tray_icon_image_for(os::desktop_prefers_dark().value_or(false)); }

void watch_taskbar_theme(desktop::App& app) {
  Status watched = os::watch_colour_scheme([&app] {
    auto icon = menu_bar_icon(app);
    // False tells the watch to end, true to go on.
    if (!icon) return false;
    TrayImage image = tray_icon_image();
    desktop::post_to_main([icon = std::move(icon), image = std::move(image)] {
      if (Status painted = icon->set_icon_pixels(image.rgba, image.width, image.height); !painted)
        TOLVEK_LOG_DIAGNOSTIC("Could not update the tray icon: {}", painted.error());
    });
    return true;
  });
  if (!watched) TOLVEK_LOG_DIAGNOSTIC("Could not watch the desktop colour scheme: {}", watched.error());
}

void start_taskbar_theme_watcher(desktop::App& app) {
  detail::spawn_detached([&app] { watch_taskbar_theme(app); });
}

}  // namespace tolvek::app
