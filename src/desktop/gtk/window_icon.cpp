#include "desktop/gtk/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "base/glib_ptr.hpp"
#include "desktop/app.hpp"
#include "desktop/plugins/image_resources.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::desktop {

void install_window_icon(const App& app) {
  // Main thread only. Once per process: GTK keeps the default icon, and every window without an
  // icon of its own shows it, including those realised before it was set.
  static bool installed = false;
  const auto& bytes = app.context().default_window_icon;
  if (installed || !bytes || bytes->empty()) return;
  installed = true;
  auto image = decode_image(std::string(bytes->begin(), bytes->end()));
  if (!image) {
    TOLVEK_LOG_DIAGNOSTIC("Could not read the window icon: {}", image.error());
    return;
  }
  const base::glib::Bytes pixels(g_bytes_new(image->rgba.data(), image->rgba.size()));
  const base::glib::Object<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(
      pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width), static_cast<int>(image->height),
      static_cast<int>(image->width * 4)));
  if (icon) gtk_window_set_default_icon(icon.get());
}

}  // namespace tolvek::desktop
