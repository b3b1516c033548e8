#pragma once
// The top-level windows on the screen from the top of the stack down, with the parts of the screen
// they cover, worked out by the server (XFixes regions) on the caller's connection.

#include <functional>
#include <utility>
#include <vector>

#include "os/capture/screen_rect.hpp"
#include "os/capture/x11_display.hpp"

// Before our X header, which removes Xlib's Status macro that this one still uses.
#include <X11/extensions/Xfixes.h>

#include "os/capture/x11_headers.hpp"

namespace tolvek::os::capture {

// A region of the server's, destroyed with the object.
class ServerRegion {
 public:
  explicit ServerRegion(Display* d) : d_(d), id_(XFixesCreateRegion(d, nullptr, 0)) {}
  ServerRegion(Display* d, XRectangle rect) : d_(d), id_(XFixesCreateRegion(d, &rect, 1)) {}
  ~ServerRegion() { XFixesDestroyRegion(d_, id_); }
  ServerRegion(const ServerRegion&) = delete;
  ServerRegion& operator=(const ServerRegion&) = delete;
  XserverRegion get() const { return id_; }

 private:
  Display* d_;
  XserverRegion id_;
};

// The region's rectangles (a round trip), and their bounds when asked.
std::vector<XRectangle> rectangles_of(Display* d, XserverRegion region, XRectangle* bounds = nullptr);
// A rectangle clamped to the protocol's 16-bit fields.
XRectangle x_rectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
// The window's children, the bottom of the stack first.
std::vector<::Window> children_of(Display* d, ::Window window);

// Calls `visit` for every viewable top-level window from the top of the stack down, with its
// outline and the outlines of the windows above it (screen coordinates) and its origin. An outline
// that has been emptied (as ours are during a capture) covers nothing.
using TopLevelVisit = std::function<void(::Window, XserverRegion outline, XserverRegion above, int x, int y)>;
void for_each_top_level(Display* d, ::Window root, const TopLevelVisit& visit);

// Of each top-level window's area, the parts that no other window above it covers: what the screen
// changes once those windows are taken away. The areas as they are when the server cannot tell.
std::vector<ScreenRect> parts_not_covered_from_above(XDisplay& display,
                                                     const std::vector<std::pair<unsigned long, ScreenRect>>& windows);

}  // namespace tolvek::os::capture
