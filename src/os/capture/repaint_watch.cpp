/*
 * Tells when given areas of the screen have been drawn over, by collecting the rectangles that the
 * Damage extension reports for the root window. The constructor starts the reports and discards
 * the first one. wait_until_drawn then unites the reported rectangles in a region and takes that
 * region away from the wanted areas until nothing remains or the time is up. While damage_ is 0,
 * because the extension is absent or refused the request, the wait and the destructor return at
 * once.
 */
#include "os/capture/repaint_watch.hpp"

#include <poll.h>

#include <algorithm>
#include <memory>

// Before our X header, which removes Xlib's Status macro that this one still uses.
#include <X11/extensions/Xdamage.h>

#include "os/capture/x11_headers.hpp"

namespace tolvek::os::capture {
namespace {

struct RegionDeleter {
  void operator()(_XRegion* region) const { XDestroyRegion(region); }
};
using OwnedRegion = std::unique_ptr<_XRegion, RegionDeleter>;

// X rectangles have 16-bit fields, so each value is clamped, and sizes are computed in 64 bits so
// the subtraction cannot overflow. A reversed pair such as left 100 and right 40 gives -60,
// clamped to width 0, which adds nothing to a region.
XRectangle x_rectangle_between(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  auto clamp16 = [](std::int64_t v, std::int64_t low, std::int64_t high) { return std::clamp(v, low, high); };
  XRectangle rect{};
  rect.x = static_cast<short>(clamp16(left, -32768, 32767));
  rect.y = static_cast<short>(clamp16(top, -32768, 32767));
  rect.width = static_cast<unsigned short>(clamp16(std::int64_t{right} - left, 0, 65535));
  rect.height = static_cast<unsigned short>(clamp16(std::int64_t{bottom} - top, 0, 65535));
  return rect;
}

}  // namespace

RepaintWatch::RepaintWatch(XDisplay& display) : display_(display) {
  int error_base = 0;
  if (!XDamageQueryExtension(display_.get(), &event_base_, &error_base)) return;
  display_.clear_error();
  damage_ = XDamageCreate(display_.get(), display_.root(), XDamageReportRawRectangles);
  // XDamageCreate hands out an id before the server has accepted it; only the sync brings a
  // refusal back. Setting damage_ to 0 then makes the later steps skip their work.
  if (display_.sync_error()) {
    damage_ = 0;
    return;
  }
  // A new watch first reports the whole screen as drawn; that report is in the queue once the server
  // has answered the sync above, and says nothing about drawing.
  drain();
}

void RepaintWatch::drain() {
  // Matches on the event type alone, so reports of another damage object on this connection are
  // dropped as well.
  XEvent event;
  while (XCheckTypedEvent(display_.get(), event_base_ + XDamageNotify, &event)) {
  }
}

RepaintWatch::~RepaintWatch() {
  if (!damage_) return;
  XDamageDestroy(display_.get(), damage_);
  // Reports still queued for it are of no use to anyone else on this connection.
  (void)display_.sync_error();
  // Has to follow the sync: by then the server has carried out the destroy, and no further report
  // can arrive behind the drain.
  drain();
}

std::vector<ScreenRect> RepaintWatch::wait_until_drawn(const std::vector<ScreenRect>& areas,
                                                      std::chrono::milliseconds limit) {
  // An empty result here means that there is nothing to wait for, not that drawing was seen.
  if (!damage_) return {};
  Display* d = display_.get();
  XWindowAttributes root{};
  if (!XGetWindowAttributes(d, display_.root(), &root)) return {};
  const OwnedRegion screen(XCreateRegion());
  XRectangle whole = x_rectangle_between(0, 0, root.width, root.height);
  XUnionRectWithRegion(&whole, screen.get(), screen.get());
  const OwnedRegion remaining(XCreateRegion());
  for (const auto& area : areas) {
    XRectangle rect = x_rectangle_between(area.left, area.top, area.right, area.bottom);
    XUnionRectWithRegion(&rect, remaining.get(), remaining.get());
  }
  // Pixels off the screen are never reported as drawn and would hold the wait until its deadline.
  // An area from -10 to 100 is cut to 0 to 100.
  XIntersectRegion(remaining.get(), screen.get(), remaining.get());

  const auto deadline = std::chrono::steady_clock::now() + limit;
  const OwnedRegion drawn(XCreateRegion());
  for (;;) {
    XEvent event;
    // Only the watch's own reports are taken; any other event stays queued for its reader.
    while (XCheckTypedEvent(d, event_base_ + XDamageNotify, &event)) {
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      if (notify.damage != damage_) continue;
      XRectangle rect = notify.area;
      XUnionRectWithRegion(&rect, drawn.get(), drawn.get());
    }
    XSubtractRegion(remaining.get(), drawn.get(), remaining.get());
    if (XEmptyRegion(remaining.get())) return {};
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) break;
    pollfd connection{ConnectionNumber(d), POLLIN, 0};
    // The added millisecond rounds up, so 0.4 ms left polls for 1 ms instead of spinning with a
    // timeout of 0. The cap of 20 ms makes the loop check queue and clock again even when the
    // connection stays quiet.
    const auto wait = std::min<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1),
        std::chrono::milliseconds(20));
    (void)::poll(&connection, 1, static_cast<int>(wait.count()));
  }
  std::vector<ScreenRect> undrawn;
  const OwnedRegion part(XCreateRegion());
  for (const auto& area : areas) {
    // Each area is matched against the remainder by itself, so overlapping areas can both report
    // the same pixels. Leftovers at 10 to 20 and 80 to 90 in one area come back as a single box
    // from 10 to 90.
    const OwnedRegion one(XCreateRegion());
    XRectangle rect = x_rectangle_between(area.left, area.top, area.right, area.bottom);
    XUnionRectWithRegion(&rect, one.get(), one.get());
    XIntersectRegion(one.get(), remaining.get(), part.get());
    if (XEmptyRegion(part.get())) continue;
    XRectangle box{};
    XClipBox(part.get(), &box);
    undrawn.push_back({box.x, box.y, box.x + box.width, box.y + box.height});
  }
  return undrawn;
}

}  // namespace tolvek::os::capture
