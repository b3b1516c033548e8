#include "autopilot/screen_capture/warm_up_page.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "os/capture/desktop_grab.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

// Cairo draws on surfaces of at most this many pixels a side.
constexpr std::int64_t kLargestSide = 32767;

// Screen-sized text: about what a desktop shows at 96 dots per inch.
constexpr const char* kFont = "Sans 15";
constexpr const char* kLeftLine = "What is 12 plus 30?";
constexpr const char* kRightLine = "Answer in one word.";

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Shows the text with its top at y, starting at x, or ending at x when `end_at_x` is set.
void show_text(cairo_t* cr, const char* text, double x, double y, bool end_at_x) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  if (end_at_x) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    x -= width;
  }
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

WarmUpPageSize warm_up_page_size() {
  auto display = os::capture::XDisplay::open();
  if (!display) return {};
  auto monitor = os::capture::monitor_rect_under_cursor(*display);
  if (!monitor || monitor->width() < 1 || monitor->height() < 1) return {};
  return {static_cast<std::uint32_t>(std::min(monitor->width(), kLargestSide)),
          static_cast<std::uint32_t>(std::min(monitor->height(), kLargestSide))};
}

Result<os::capture::CapturedImage> warm_up_page(WarmUpPageSize size) {
  const int width = static_cast<int>(std::clamp<std::int64_t>(size.width, 1, kLargestSide));
  const int height = static_cast<int>(std::clamp<std::int64_t>(size.height, 1, kLargestSide));
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail("Could not draw the OCR warm-up page");
  }
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    // A third of the way down, one line from the left edge and one up to the right edge, each a
    // twentieth of the width clear of it.
    const double y = height / 3.0;
    show_text(cr.get(), kLeftLine, width * 0.05, y, false);
    show_text(cr.get(), kRightLine, width * 0.95, y, true);
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (data == nullptr) return fail("Could not draw the OCR warm-up page");
  os::capture::CapturedImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* out = &image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
    for (int x = 0; x < width; ++x, out += 4) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
      out[0] = static_cast<std::uint8_t>(pixel >> 16);
      out[1] = static_cast<std::uint8_t>(pixel >> 8);
      out[2] = static_cast<std::uint8_t>(pixel);
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace tolvek::autopilot::screen_capture
