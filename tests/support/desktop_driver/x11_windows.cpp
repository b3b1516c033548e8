/*
 * Looks at the X display from outside the program: it lists the windows the window manager
 * reports, waits for one by its title, and copies areas of the screen into Pixels. A connection is
 * opened for one query and closed on return; only the error handler, set at the first opening,
 * stays for the whole process. wait_for_viewable_window() polls managed_windows(), which relies on
 * _NET_CLIENT_LIST on the root window, so without a window manager that sets it no window is
 * found.
 */
#include "support/desktop_driver/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <memory>
#include <thread>

namespace tolvek::test {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A window may vanish between listing and asking: its errors must not end the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

Result<DisplayPtr> open_display() {
  // The static makes this run once. Xlib's default handler would end the process on an error such
  // as BadWindow.
  static const bool handler = (XSetErrorHandler(ignore_errors), true);
  (void)handler;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return fail("cannot open the X display $DISPLAY");
  return display;
}

// A property as a byte string (format 8) or a list of longs (format 32).
template <typename T>
std::vector<T> property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::vector<T> out;
  // The length is counted in 32-bit units, so at most 4 MiB of the property are read.
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actual, &format, &count, &rest, &data) == Success &&
      data) {
    // Xlib hands over format 32 items as C longs, even where a long has 64 bits, so T must be long
    // for them. Another type or format gives an empty list, but the data still has to be freed.
    if (actual == type && format == static_cast<int>(sizeof(T) == 1 ? 8 : 32)) {
      const T* items = reinterpret_cast<const T*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

std::string title_of(Display* d, Window w) {
  auto name = property<char>(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
  // Falls back to the older property for windows that set no UTF-8 title.
  if (name.empty()) name = property<char>(d, w, XA_WM_NAME, XA_STRING);
  return {name.begin(), name.end()};
}

}  // namespace

Result<std::vector<ScreenWindow>> managed_windows() {
  auto display = open_display();
  if (!display) return fail(display.error());
  Display* d = display->get();
  const Window root = DefaultRootWindow(d);
  std::vector<ScreenWindow> out;
  for (long id : property<long>(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
    const auto w = static_cast<Window>(id);
    XWindowAttributes attributes{};
    // The window has gone since the list was read; it is left out.
    if (!XGetWindowAttributes(d, w, &attributes)) continue;
    ScreenWindow window;
    window.id = w;
    window.title = title_of(d, w);
    window.viewable = attributes.map_state == IsViewable;
    window.width = attributes.width;
    window.height = attributes.height;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(d, w, &hints, &supplied)) {
      // Only the fields whose flag is set carry a value; otherwise the limits stay as ScreenWindow
      // initialises them.
      if (hints.flags & PMinSize) window.min_width = hints.min_width, window.min_height = hints.min_height;
      if (hints.flags & PMaxSize) window.max_width = hints.max_width, window.max_height = hints.max_height;
    }
    Window child = None;
    // The position in the attributes is relative to the parent, which may be the window manager's
    // frame, so the window's own corner (0, 0) is translated to the root window instead.
    XTranslateCoordinates(d, w, root, 0, 0, &window.x, &window.y, &child);
    out.push_back(std::move(window));
  }
  return out;
}

Result<ScreenWindow> wait_for_viewable_window(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string seen;
  while (true) {
    auto windows = managed_windows();
    if (!windows) return fail(windows.error());
    // Starts anew on each pass, so that a failure names the windows of the last listing only.
    seen.clear();
    for (const auto& w : *windows) {
      if (w.title == title && w.viewable) return w;
      seen += fmt::format(" \"{}\"{}", w.title, w.viewable ? "" : " (not viewable)");
    }
    // Checked after the search, so even a timeout of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(fmt::format("no viewable window \"{}\" in time; the window manager lists:{}", title, seen));
}

Result<Box> screen_box() {
  auto display = open_display();
  if (!display) return fail(display.error());
  Display* d = display->get();
  return Box{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

Result<Pixels> grab_screen(Box box) {
  auto display = open_display();
  if (!display) return fail(display.error());
  Display* d = display->get();
  const int width = box.right - box.left, height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return fail("an empty area cannot be grabbed");
  // The area has to lie within the screen: otherwise the X server refuses it, the handler swallows
  // the error and the null image is reported below.
  XImage* image = XGetImage(d, DefaultRootWindow(d), box.left, box.top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return fail(fmt::format("could not grab {}x{} at {},{}", width, height, box.left, box.top));
  Pixels out;
  out.width = width;
  out.height = height;
  out.rgba.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // The mask picks the channel and its trailing zeros give the shift: with red_mask 0xff0000,
      // the pixel 0x336699 gives 0x336699 & 0xff0000 = 0x330000, shifted by 16 to 0x33.
      out.rgba.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask)));
      out.rgba.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask)));
      out.rgba.push_back(static_cast<std::uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask)));
      // Opaque, to keep the four bytes a pixel that Pixels requires.
      out.rgba.push_back(255);
    }
  XDestroyImage(image);
  return out;
}

}  // namespace tolvek::test
