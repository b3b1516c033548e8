/*
 * Works out, with regions held by the X server, which parts of given top-level windows no higher
 * window covers. for_each_top_level walks down the stack and gathers outlines as it goes;
 * parts_not_covered_from_above subtracts that growing region from each wanted area and fetches
 * only the final union. The helpers copy Xlib's arrays into vectors and free them, and fit 64-bit
 * sizes into the protocol's fields.
 */
#include "os/capture/top_level_stack.hpp"

#include <algorithm>

namespace tolvek::os::capture {

std::vector<XRectangle> rectangles_of(Display* d, XserverRegion region, XRectangle* bounds) {
  int count = 0;
  XRectangle box{};
  XRectangle* rects = XFixesFetchRegionAndBounds(d, region, &count, &box);
  std::vector<XRectangle> out;
  if (rects) {
    out.assign(rects, rects + count);
    XFree(rects);
  }
  if (bounds) *bounds = box;
  return out;
}

XRectangle x_rectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  auto clamp = [](std::int64_t v, std::int64_t low, std::int64_t high) { return std::clamp(v, low, high); };
  XRectangle rect{};
  rect.x = static_cast<short>(clamp(x, -32768, 32767));
  rect.y = static_cast<short>(clamp(y, -32768, 32767));
  // Without the clamp the cast would wrap: a width of 70000 would become 4464 instead of 65535.
  rect.width = static_cast<unsigned short>(clamp(width, 0, 65535));
  rect.height = static_cast<unsigned short>(clamp(height, 0, 65535));
  return rect;
}

std::vector<::Window> children_of(Display* d, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  if (!XQueryTree(d, window, &root, &parent, &children, &count)) return out;
  if (children) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

void for_each_top_level(Display* d, ::Window root, const TopLevelVisit& visit) {
  const auto top_levels = children_of(d, root);
  const ServerRegion above(d);
  for (auto it = top_levels.rbegin(); it != top_levels.rend(); ++it) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, *it, &a) || a.c_class == InputOnly || a.map_state != IsViewable) continue;
    // The window's region is relative to the corner inside its border: for a window at 100 with a
    // border of 2 the origin is 102, and an outline starting at -2 lands at 100.
    const int x = a.x + a.border_width, y = a.y + a.border_width;
    const XserverRegion outline = XFixesCreateRegionFromWindow(d, *it, WindowRegionBounding);
    XFixesTranslateRegion(d, outline, x, y);
    visit(*it, outline, above.get(), x, y);
    // Added only after the visit, so a window never counts as covering itself.
    XFixesUnionRegion(d, above.get(), above.get(), outline);
    XFixesDestroyRegion(d, outline);
  }
}

std::vector<ScreenRect> parts_not_covered_from_above(XDisplay& display,
                                                     const std::vector<std::pair<unsigned long, ScreenRect>>& windows) {
  std::vector<ScreenRect> areas;
  for (const auto& [window, area] : windows) areas.push_back(area);
  Display* d = display.get();
  int event_base = 0, error_base = 0, major = 2, minor = 0;
  // Regions came with XFixes 2; the version query replaces the wanted numbers with those the
  // server offers.
  if (windows.empty() || !XFixesQueryExtension(d, &event_base, &error_base) ||
      !XFixesQueryVersion(d, &major, &minor) || major < 2) {
    return areas;
  }
  const ServerRegion parts(d);
  for_each_top_level(d, display.root(), [&](::Window top, XserverRegion, XserverRegion above, int, int) {
    // The search goes on after a match, so a window listed twice has both its areas counted. The
    // union merges them, so the output does not match the input one to one.
    for (const auto& [window, area] : windows) {
      if (window != top) continue;
      const ServerRegion one(d, x_rectangle(area.left, area.top, area.width(), area.height()));
      XFixesSubtractRegion(d, one.get(), one.get(), above);
      XFixesUnionRegion(d, parts.get(), parts.get(), one.get());
    }
  });
  display.clear_error();
  const auto rects = rectangles_of(d, parts.get());
  // A window that has gone, or an error on the way, leaves the areas as they were given.
  if (display.sync_error()) return areas;
  std::vector<ScreenRect> out;
  for (const auto& r : rects) out.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
  return out;
}

}  // namespace tolvek::os::capture
