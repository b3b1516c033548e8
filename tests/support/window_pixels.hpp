#pragma once
// What the display shows of a window of ours: the page or, while the window is cloaked without a
// compositor, the cover over it. A test gives the cover and the page two colours of their own and
// reads the middle of the window from the X server. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "desktop/gtk/native_window.hpp"
#include "desktop/window.hpp"

namespace tolvek::test {

inline constexpr desktop::Rgba kCoverColour{255, 0, 255, 255};  // the web view's background
inline constexpr const char* kPageColourCss = "rgb(0, 128, 0)";  // the page's own
struct Shown {
  int red = -1, green = -1, blue = -1;
  bool is(int r, int g, int b) const { return std::abs(red - r) <= 8 && std::abs(green - g) <= 8 && std::abs(blue - b) <= 8; }
};

// Gives the window's cover and its page their test colours. A page still loading may miss it: call
// it again until the page shows its colour.
inline void colour_cover_and_page(desktop::Window& window) {
  window.set_background_color(kCoverColour);
  // A layer over whatever the page shows, in the page's colour (once per page: it may be given again
  // until the page has loaded). Until the window's own page has replaced it, a window shows an empty
  // document (about:blank, or the origin's root on a ready-made view): that one is left alone, or the
  // layer would go with it and the page's own colours would show.
  window.evaluate_script(std::string("if (location.pathname.endsWith('.html') && !document.getElementById('test-page-colour')) { "
                                     "const layer = document.createElement('div'); layer.id = 'test-page-colour'; "
                                     "layer.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647; background: ") +
                         kPageColourCss + "'; document.documentElement.appendChild(layer); }");
}

// The colour at the middle of the window's client area on the display; nothing while unmapped.
inline std::optional<Shown> shown_at_middle(desktop::Window& window) {
  GtkWidget* native = desktop::native_window(window);
  if (!native || !gtk_widget_get_mapped(native)) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(native);
  if (!gdk || !gdk_window_is_viewable(gdk)) return std::nullopt;
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk, width / 2, height / 2, 1, 1);
  if (!pixel) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  Shown shown{p[0], p[1], p[2]};
  g_object_unref(pixel);
  return shown;
}

// The display shows the cover over the page (cloaked without a compositor).
inline bool shows_cover(desktop::Window& window) {
  auto shown = shown_at_middle(window);
  return shown && shown->is(kCoverColour.red, kCoverColour.green, kCoverColour.blue);
}

// What the middle of the window shows, for a failure's message.
inline std::string describe_shown(desktop::Window& window) {
  auto shown = shown_at_middle(window);
  if (!shown) return "nothing (unmapped)";
  return "rgb(" + std::to_string(shown->red) + ", " + std::to_string(shown->green) + ", " + std::to_string(shown->blue) + ")";
}

// The display shows the page itself.
inline bool shows_page(desktop::Window& window) {
  auto shown = shown_at_middle(window);
  return shown && shown->is(0, 128, 0);
}

}  // namespace tolvek::test
