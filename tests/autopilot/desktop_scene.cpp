/*
 * Paints a root window whose colours follow a formula, drives input through XTest and checks
 * pixels against that same formula. prepare() paints background_at() onto the screen, and
 * differences_from_background() computes it again for a decoded capture, so no reference image is
 * needed. Call prepare() first and stop if it fails: it reports a missing display, while the input
 * and reading methods use the connection unchecked.
 */
#include "desktop_scene.hpp"

#include <fmt/format.h>
#include <png.h>

#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "os/capture/x11_headers.hpp"

#include "support/process.hpp"

namespace tolvek::autopilot::screen_capture::test {
namespace {
using namespace std::chrono_literals;
}

// Red and green hold the low bytes of x and y; blue packs bits 8 to 11 of x in its low half and
// those of y in its high half. Colours are therefore unique for coordinates from 0 to 4095. At
// (1130, 210) the result is 106, 210, 4.
Rgb background_at(std::int32_t x, std::int32_t y) {
  return Rgb{static_cast<std::uint8_t>(x & 0xff), static_cast<std::uint8_t>(y & 0xff),
             static_cast<std::uint8_t>(((x >> 8) & 0x0f) | (((y >> 8) & 0x0f) << 4))};
}

DesktopScene::DesktopScene() : display_(XOpenDisplay(nullptr)) {}

DesktopScene::~DesktopScene() {
  if (display_) XCloseDisplay(display_);
}

Status DesktopScene::prepare() {
  if (!display_) return fail("no display");
  const auto monitor_arg = [](const ScreenRect& m) {
    return fmt::format("{}/254x{}/286+{}+{}", m.width(), m.height(), m.left, m.top);
  };
  // The screen's single output gives way to monitor A; B is a monitor of no output.
  auto a = tolvek::test::run_process({"xrandr", "--setmonitor", "A", monitor_arg(kMonitorA), "screen"});
  auto b = tolvek::test::run_process({"xrandr", "--setmonitor", "B", monitor_arg(kMonitorB), "none"});
  if (a.exit_code != 0 || b.exit_code != 0) return fail("xrandr --setmonitor failed: " + a.err + b.err);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
  if (monitors) XRRFreeMonitors(monitors);
  if (count != 2) return fail(fmt::format("expected 2 monitors, the server has {}", count));

  const int screen = DefaultScreen(display_);
  const auto width = static_cast<unsigned>(kScreen.width());
  const auto height = static_cast<unsigned>(kScreen.height());
  // The packing below and the fixed depth of 24 given to Xlib rely on eight bits for each channel.
  if (DefaultDepth(display_, screen) != 24) return fail("the tests expect a 24-bit screen");
  std::vector<std::uint32_t> pixels(std::size_t{width} * height);
  for (std::int32_t y = 0; y < kScreen.bottom; ++y) {
    for (std::int32_t x = 0; x < kScreen.right; ++x) {
      const Rgb c = background_at(x, y);
      // At (300, 2) the colour is 44, 2, 1, stored as 0x2C0201 at index 2 * 1920 + 300 = 4140.
      pixels[std::size_t(y) * width + std::size_t(x)] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
  }
  XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
  const ::Window root = DefaultRootWindow(display_);
  Pixmap pixmap = XCreatePixmap(display_, root, width, height, 24);
  GC gc = XCreateGC(display_, pixmap, 0, nullptr);
  XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, width, height);
  // XDestroyImage would free the data too, but the vector owns it, so the pointer is cleared
  // first.
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(display_, gc);
  // The server keeps its own reference to a background pixmap, so ours can be freed at once.
  // Setting it repaints nothing; XClearWindow does that, and XSync waits until the server has
  // handled it.
  XSetWindowBackgroundPixmap(display_, root, pixmap);
  XFreePixmap(display_, pixmap);
  XClearWindow(display_, root);
  XSync(display_, False);
  return {};
}

void DesktopScene::move_pointer(std::int32_t x, std::int32_t y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

// The button stays down until release(), so a drag is press, move_pointer, release.
void DesktopScene::press(unsigned button) {
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XSync(display_, False);
}

void DesktopScene::release(unsigned button) {
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void DesktopScene::key(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

// Probes by trying to take the grab itself: AlreadyGrabbed means another client has it. Other
// failures are retried until the deadline, and a limit of zero returns false without one attempt.
bool DesktopScene::wait_for_keyboard_grab(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int status =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == AlreadyGrabbed) return true;
    // A probe that succeeds must let go, or it would keep the overlay from grabbing. The XSync
    // sends the release before the sleep instead of leaving it in the buffer.
    if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Pixels come row by row from the top left. The rectangle must lie inside the screen, since X
// answers BadMatch otherwise.
std::vector<Rgb> DesktopScene::read_screen(const ScreenRect& rect) {
  std::vector<Rgb> out;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.left, rect.top,
                            static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()), AllPlanes,
                            ZPixmap);
  if (!image) return out;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.push_back(Rgb{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                        static_cast<std::uint8_t>(p)});
    }
  }
  XDestroyImage(image);
  return out;
}

DecodedPng decode_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // The format is set between the two libpng calls because PNG_IMAGE_SIZE depends on it; libpng
  // converts other colour types to RGBA.
  image.format = PNG_FORMAT_RGBA;
  DecodedPng out;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// An empty result means a full match. A wrong size gives one entry and skips the pixels, whatever
// the limit.
std::vector<std::string> differences_from_background(const DecodedPng& png, const ScreenRect& area,
                                                     std::size_t limit) {
  std::vector<std::string> out;
  if (png.width != area.width() || png.height != area.height()) {
    out.push_back(fmt::format("size {}x{}, expected {}x{}", png.width, png.height, area.width(), area.height()));
    return out;
  }
  for (std::uint32_t r = 0; r < png.height && out.size() < limit; ++r) {
    for (std::uint32_t c = 0; c < png.width && out.size() < limit; ++c) {
      const std::uint8_t* p = &png.rgba[(std::size_t{r} * png.width + c) * 4];
      // Image positions become screen positions: pixel (10, 10) of kMonitorB is (1130, 210) on
      // screen.
      const auto x = area.left + static_cast<std::int32_t>(c);
      const auto y = area.top + static_cast<std::int32_t>(r);
      const Rgb want = background_at(x, y);
      if (Rgb{p[0], p[1], p[2]} != want || p[3] != 255) {
        out.push_back(fmt::format("({},{}) is {},{},{},{} instead of {},{},{}", x, y, p[0], p[1], p[2], p[3], want.r,
                                  want.g, want.b));
      }
    }
  }
  return out;
}

}  // namespace tolvek::autopilot::screen_capture::test
