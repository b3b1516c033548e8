/*
 * Reads pixels of the root window into a packed buffer of four bytes per pixel, and finds the
 * monitor that a point belongs to. The whole desktop is first tried through shared memory, and an
 * ordinary request follows only when the sharing could not be set up; a single area takes the
 * ordinary request directly. Both routes end in copy_pixels, which deals with the visual's pixel
 * format. The monitor functions build on one another: pointer position, then monitor list, then
 * the pure geometry of monitor_at_point.
 */
#include "os/capture/desktop_grab.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "os/capture/x11_headers.hpp"
#include "os/ocr/platform_error.hpp"

namespace tolvek::os::capture {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// A shared-memory segment attached here and to the server; gone when both detach.
struct SharedSegment {
  Display* display = nullptr;
  XShmSegmentInfo info{};
  bool attached_to_server = false;
  ~SharedSegment() {
    if (attached_to_server) {
      XShmDetach(display, &info);
      // Waits until the server has processed the detach, before this side unmaps the memory.
      XSync(display, False);
    }
    // Null means shmat was never reached, and -1 is its failure value; neither is a mapping to
    // detach.
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
  }
};

// The pixel's channels by the visual's masks, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  // Shifting by the full width of the type would be undefined, hence the separate case for 64
  // bits.
  const unsigned long max = (bits >= 64) ? std::numeric_limits<unsigned long>::max() : ((1ul << bits) - 1);
  // Adding half of max rounds to the nearest value. For the mask 0x7e0 the shift is 5 and max is
  // 63, so a channel value of 32 gives (8160 + 31) / 63 = 130.
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

void copy_pixels(const XImage& image, const Visual& visual, DesktopSnapshot& out) {
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  out.bgrx.resize(width * height * 4);
  // The fast path needs every one of these to hold, since it copies bytes without looking at them.
  // In any other layout each pixel goes through the masks.
  const bool native = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && visual.red_mask == 0xff0000 &&
                      visual.green_mask == 0xff00 && visual.blue_mask == 0xff;
  if (native) {
    // Already blue, green, red, X in memory: one copy per row.
    for (std::size_t row = 0; row < height; ++row) {
      // Source rows advance by bytes_per_line, which may include padding, while the output rows
      // are packed; one copy of the whole image would skew the picture when they differ.
      std::memcpy(out.bgrx.data() + row * width * 4, image.data + row * static_cast<std::size_t>(image.bytes_per_line),
                  width * 4);
    }
    return;
  }
  // XGetPixel takes a non-const pointer but only reads; it also resolves the image's byte order
  // and pixel size.
  auto* source = const_cast<XImage*>(&image);
  std::uint8_t* p = out.bgrx.data();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x, p += 4) {
      const unsigned long pixel = XGetPixel(source, x, y);
      p[0] = channel(pixel, visual.blue_mask);
      p[1] = channel(pixel, visual.green_mask);
      p[2] = channel(pixel, visual.red_mask);
      p[3] = 255;
    }
  }
}

// The grab through shared memory; nothing when the server cannot share memory with us.
std::optional<Result<DesktopSnapshot>> grab_shared(XDisplay& display, const XWindowAttributes& root,
                                                   const ScreenRect& rect) {
  Display* d = display.get();
  // An empty optional sends grab_desktop on to the ordinary request; a failed Result is final and
  // reaches the caller.
  if (!XShmQueryExtension(d)) return std::nullopt;
  // Declared before the image so that it is destroyed after it: first the data pointer is
  // unhooked, then the image goes, and last the memory is detached.
  SharedSegment segment;
  segment.display = d;
  ImagePtr image(XShmCreateImage(d, root.visual, static_cast<unsigned>(root.depth), ZPixmap, nullptr, &segment.info,
                                 static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height())));
  if (!image) return std::nullopt;
  // The size comes from the image Xlib laid out, not from width * 4, because depth and row padding
  // decide it.
  const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
  segment.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.info.shmid < 0) return std::nullopt;
  segment.info.shmaddr = static_cast<char*>(shmat(segment.info.shmid, nullptr, 0));
  if (segment.info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(segment.info.shmid, IPC_RMID, nullptr);
    return std::nullopt;
  }
  image->data = segment.info.shmaddr;
  // The segment is not the image's to free: unhooked before the image is destroyed, on every path.
  struct Unhook {
    XImage* image;
    ~Unhook() { image->data = nullptr; }
  } unhook{image.get()};
  segment.info.readOnly = False;
  display.clear_error();
  XShmAttach(d, &segment.info);
  // XShmAttach only queues its request, so a server that cannot reach the segment reports that
  // later, as an X error collected here.
  auto attach_error = display.sync_error();
  // Marked for removal now: the segment disappears once both sides have detached, even after a crash.
  shmctl(segment.info.shmid, IPC_RMID, nullptr);
  if (attach_error) return std::nullopt;  // a server on another machine or in another namespace
  // Set only once the attach is known to have worked, so the destructor sends no detach for a
  // segment the server never had.
  segment.attached_to_server = true;
  // Reads from the root's origin at the image's size, so rect has to be the whole root window
  // here.
  if (!XShmGetImage(d, DefaultRootWindow(d), image.get(), 0, 0, AllPlanes)) {
    auto error = display.sync_error();
    return Result<DesktopSnapshot>(fail(error.value_or(capture_error_text("XShmGetImage failed", 0x80004005))));
  }
  if (auto error = display.sync_error()) return Result<DesktopSnapshot>(fail(*error));
  DesktopSnapshot snapshot;
  snapshot.rect = rect;
  copy_pixels(*image, *root.visual, snapshot);
  return Result<DesktopSnapshot>(std::move(snapshot));
}

// The area's pixels in the reply of an ordinary request.
Result<DesktopSnapshot> grab_through_connection(XDisplay& display, const XWindowAttributes& root,
                                                const ScreenRect& rect) {
  display.clear_error();
  // XGetImage counts from the window's own origin, so the root's position is taken off the
  // rectangle.
  ImagePtr image(XGetImage(display.get(), display.root(), rect.left - root.x, rect.top - root.y,
                           static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()), AllPlanes,
                           ZPixmap));
  if (!image) return fail(display.sync_error().value_or(capture_error_text("XGetImage failed", 0x80004005)));
  DesktopSnapshot snapshot;
  snapshot.rect = rect;
  copy_pixels(*image, *root.visual, snapshot);
  return snapshot;
}

}  // namespace

Result<DesktopSnapshot> grab_desktop(XDisplay& display) {
  Display* d = display.get();
  XWindowAttributes root{};
  if (!XGetWindowAttributes(d, display.root(), &root)) {
    return fail(display.sync_error().value_or(capture_error_text({}, 0)));
  }
  const ScreenRect rect{root.x, root.y, root.x + root.width, root.y + root.height};
  if (root.width < 1 || root.height < 1) return fail(std::string(kNoDesktopMessage));
  // Any result, even a failed one, ends the grab here; only an empty optional falls through.
  if (auto shared = grab_shared(display, root, rect)) return std::move(*shared);

  return grab_through_connection(display, root, rect);
}

Result<DesktopSnapshot> grab_screen_area(XDisplay& display, const ScreenRect& area) {
  XWindowAttributes root{};
  if (!XGetWindowAttributes(display.get(), display.root(), &root)) {
    return fail(display.sync_error().value_or(capture_error_text({}, 0)));
  }
  // Checked before asking, because the server rejects an XGetImage that reaches outside the root
  // window. Edges that coincide with the root's are allowed.
  if (area.width() < 1 || area.height() < 1 || area.left < root.x || area.top < root.y ||
      area.right > root.x + root.width || area.bottom > root.y + root.height)
    return fail(std::string(kNoDesktopMessage));
  return grab_through_connection(display, root, area);
}

Result<std::vector<ScreenRect>> list_monitors(XDisplay& display) {
  Display* d = display.get();
  std::vector<ScreenRect> monitors;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    // True asks for active monitors only. A null or empty answer leaves the list empty, which
    // leads to the root window below.
    XRRMonitorInfo* info = XRRGetMonitors(d, display.root(), True, &count);
    for (int i = 0; i < count; ++i) {
      monitors.push_back({info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height});
    }
    if (info) XRRFreeMonitors(info);
  }
  // Also covers a server without RandR, so a successful result holds at least one rectangle, as
  // monitor_at_point requires.
  if (monitors.empty()) {
    XWindowAttributes root{};
    if (!XGetWindowAttributes(d, display.root(), &root)) {
      return fail(display.sync_error().value_or(capture_error_text({}, 0)));
    }
    monitors.push_back({root.x, root.y, root.x + root.width, root.y + root.height});
  }
  return monitors;
}

ScreenRect monitor_at_point(const std::vector<ScreenRect>& monitors, std::int32_t x, std::int32_t y) {
  const ScreenRect* best = &monitors.front();
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : monitors) {
    // Right and bottom are exclusive, so a point on the shared edge of two adjacent monitors
    // belongs to the right or lower one. Where monitors overlap, the first in the list wins.
    if (x >= m.left && x < m.right && y >= m.top && y < m.bottom) return m;
    // Distance to the nearest pixel of the monitor.
    const std::int64_t dx = x < m.left ? std::int64_t{m.left} - x : (x >= m.right ? std::int64_t{x} - (m.right - 1) : 0);
    const std::int64_t dy = y < m.top ? std::int64_t{m.top} - y : (y >= m.bottom ? std::int64_t{y} - (m.bottom - 1) : 0);
    // The squared distance orders the monitors as the real one would, without a root.
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = &m;
    }
  }
  return *best;
}

Result<PointerPosition> pointer_position(XDisplay& display) {
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // False means the pointer is not on the same screen as this root window, so there is no usable
  // position to return.
  if (!XQueryPointer(display.get(), display.root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return fail(capture_error_text("The pointer is on another screen", 0x80004005));
  }
  return PointerPosition{root_x, root_y};
}

Result<ScreenRect> monitor_rect_at_point(XDisplay& display, std::int32_t x, std::int32_t y) {
  auto monitors = TRY(list_monitors(display));
  return monitor_at_point(monitors, x, y);
}

Result<ScreenRect> monitor_rect_under_cursor(XDisplay& display) {
  auto pointer = TRY(pointer_position(display));
  // The pointer and the monitors are read by separate requests; if the layout changes in between,
  // the nearest monitor is still found.
  return monitor_rect_at_point(display, pointer.x, pointer.y);
}

}  // namespace tolvek::os::capture
