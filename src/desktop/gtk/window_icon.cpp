#include "desktop/gtk/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "base/glib_ptr.hpp"
#include "desktop/app.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::desktop {
namespace {

// The decoded icon, kept for the process: every window shares one pixbuf. Main thread only.
struct DecodedIcon {
  std::vector<unsigned char> bytes;
  GdkPixbuf* pixbuf = nullptr;
  bool tried = false;
};

DecodedIcon& decoded_icon() {
  static DecodedIcon icon;
  return icon;
}

GdkPixbuf* decode_icon(const std::vector<unsigned char>& bytes) {
  base::glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  base::glib::ErrorOut error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out()) == TRUE;
  // Closed in any case, and without an error out-parameter once one is held.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr) == TRUE;
  if (!written || !closed) {
    TOLVEK_LOG_DIAGNOSTIC("Could not read the window icon: {}", error ? error.get()->message : "not an image");
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

void apply_window_icon(const App& app, GtkWindow* window) {
  const auto& wanted = app.context().default_window_icon;
  if (!wanted || wanted->empty()) return;
  DecodedIcon& icon = decoded_icon();
  if (!icon.tried || icon.bytes != *wanted) {
    if (icon.pixbuf) g_object_unref(icon.pixbuf);
    icon.bytes = *wanted;
    icon.pixbuf = decode_icon(icon.bytes);
    icon.tried = true;
    if (icon.pixbuf) gtk_window_set_default_icon(icon.pixbuf);
  }
  if (icon.pixbuf) gtk_window_set_icon(window, icon.pixbuf);
}

}  // namespace tolvek::desktop
