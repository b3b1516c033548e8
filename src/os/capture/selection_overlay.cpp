/*
 * Lets the user select a rectangle on a frozen picture of the desktop, shown in a frameless window
 * laid over the same area. run_selection_overlay creates the window, uploads the snapshot once
 * into a pixmap on the server, maps the window, takes the pointer and the keyboard, and then turns
 * X events into changes of a SelectionOverlayState until that holds a result. Every repaint starts
 * from the stored picture and draws the outline over it. OverlayResources owns what was acquired
 * and releases it on each way out.
 */
#include "os/capture/selection_overlay.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "os/capture/desktop_grab.hpp"
#include "os/capture/selection_state.hpp"
#include "os/capture/x11_headers.hpp"

namespace tolvek::os::capture {
namespace {

using namespace std::chrono_literals;

// write may accept only part of the bytes, so the loop goes on from where it stopped. An error or
// a count of 0 drops the rest silently, as there is nowhere left to report it.
void write_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Everything the overlay holds on the server, given back in one place.
struct OverlayResources {
  // Borrowed, not closed here. It must be set before the struct is destroyed, because the
  // destructor syncs on it even when nothing else was acquired.
  Display* display = nullptr;
  ::Window window = 0;
  Pixmap picture = 0;
  Cursor cursor = 0;
  GC copy_gc = nullptr;
  GC outline_gc = nullptr;
  bool pointer_grabbed = false;
  bool keyboard_grabbed = false;
  // Members still 0, null or false are skipped, so this works after a failure at any stage of the
  // setup. The final sync makes sure the server has processed the removal before the caller goes
  // on.
  ~OverlayResources() {
    if (pointer_grabbed) XUngrabPointer(display, CurrentTime);
    if (keyboard_grabbed) XUngrabKeyboard(display, CurrentTime);
    if (window) XDestroyWindow(display, window);
    if (picture) XFreePixmap(display, picture);
    if (cursor) XFreeCursor(display, cursor);
    if (copy_gc) XFreeGC(display, copy_gc);
    if (outline_gc) XFreeGC(display, outline_gc);
    XSync(display, False);
  }
};

// Uploads the snapshot into a server-side picture, so that every repaint is one copy on the server.
Result<Pixmap> upload_snapshot(XDisplay& display, const DesktopSnapshot& snapshot, GC gc) {
  Display* d = display.get();
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  const auto width = static_cast<unsigned>(snapshot.rect.width());
  const auto height = static_cast<unsigned>(snapshot.rect.height());
  Pixmap pixmap = XCreatePixmap(d, display.root(), width, height, static_cast<unsigned>(depth));
  // The snapshot's bytes blue, green, red, x, read as a little-endian 32-bit number, are
  // 0xXXRRGGBB. These masks describe just that layout: the bytes 10 20 30 (hex) become 0x302010 in
  // the low 24 bits.
  const bool native = (depth == 24 || depth == 32) && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                      visual->blue_mask == 0xff;
  // Created without data, only to learn the row length and byte order that this visual needs.
  XImage* image = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, width, height, 32, 0);
  if (!image) {
    XFreePixmap(d, pixmap);
    return fail(capture_error_text("XCreateImage failed", 0x8007000E));
  }
  std::vector<char> converted;
  // The snapshot can be sent as it is only if the rows also agree: 4 bytes a pixel, low byte first
  // and no padding. Otherwise each pixel is converted below.
  if (native && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
      image->bytes_per_line == static_cast<int>(width * 4)) {
    // The image only borrows the snapshot's memory. XPutImage reads from it, so the const_cast
    // leads to no write.
    image->data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(snapshot.bgrx.data()));
  } else {
    // Uses the row length Xlib worked out, since rows are padded to 32 bits: 3 pixels of 16 bits
    // take 8 bytes, not 6.
    converted.resize(static_cast<std::size_t>(image->bytes_per_line) * height);
    image->data = converted.data();
    // Scales an 8-bit channel to the width of its mask, rounding to nearest. For mask 0xf800 the
    // shift is 11 and the maximum 31, so 128 gives (128 * 31 + 127) / 255 = 16, placed as 0x8000.
    // A mask of 0 must return first, as the search for its lowest set bit would never end.
    const auto scale = [](std::uint8_t v, unsigned long mask) -> unsigned long {
      if (mask == 0) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return ((static_cast<unsigned long>(v) * max + 127) / 255) << shift;
    };
    const std::uint8_t* p = snapshot.bgrx.data();
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x, p += 4) {
        XPutPixel(image, static_cast<int>(x), static_cast<int>(y),
                  scale(p[2], visual->red_mask) | scale(p[1], visual->green_mask) | scale(p[0], visual->blue_mask));
      }
    }
  }
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
  auto error = display.sync_error();
  // XDestroyImage frees the data it finds, but these bytes belong to the snapshot or to the
  // vector, so they are detached first.
  image->data = nullptr;
  XDestroyImage(image);
  if (error) {
    XFreePixmap(d, pixmap);
    return fail(*error);
  }
  // From here the caller owns the pixmap; on the failure paths above it has already been freed.
  return pixmap;
}

// Copying the whole picture first removes the previous outline. The outline is drawn by xor, so
// drawing it again without the copy would erase it or leave the old one standing.
void paint(const OverlayResources& r, const SelectionOverlayState& state, const DesktopSnapshot& snapshot) {
  XCopyArea(r.display, r.picture, r.window, r.copy_gc, 0, 0, static_cast<unsigned>(snapshot.rect.width()),
            static_cast<unsigned>(snapshot.rect.height()), 0, 0);
  if (state.selection_visible && state.selection.width() > 0 && state.selection.height() > 0) {
    // The selection is in desktop coordinates and the window starts at the snapshot's corner: with
    // a snapshot left of -1920, a selection at -1900 is drawn at 20. XDrawRectangle covers one
    // pixel more than the size given, so 10 to 20 (exclusive) passes 9 and ends on pixel 19.
    XDrawRectangle(r.display, r.window, r.outline_gc, state.selection.left - snapshot.rect.left,
                   state.selection.top - snapshot.rect.top, static_cast<unsigned>(state.selection.width() - 1),
                   static_cast<unsigned>(state.selection.height() - 1));
  }
  XFlush(r.display);
}

// Takes the pointer and the keyboard for the overlay; another client (a window manager's menu, say)
// may hold them for a moment.
void take_grabs(OverlayResources& r) {
  // Both grabs are tried at least once and then every 10 ms for up to a second. Each has its own
  // flag, so one already obtained is not asked for again. Running out of time is no error here;
  // the caller reads the flags.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  for (;;) {
    if (!r.pointer_grabbed) {
      // Passing the window a second time, as the confining one, keeps the pointer inside the
      // overlay while the grab lasts.
      r.pointer_grabbed = XGrabPointer(r.display, r.window, False,
                                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                       GrabModeAsync, r.window, r.cursor, CurrentTime) == GrabSuccess;
    }
    if (!r.keyboard_grabbed) {
      r.keyboard_grabbed =
          XGrabKeyboard(r.display, r.window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    if ((r.pointer_grabbed && r.keyboard_grabbed) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  XSetInputFocus(r.display, r.window, RevertToParent, CurrentTime);
  XSync(r.display, False);
}

// A focus change of the overlay's own making (its grabs) or one about the pointer is no loss.
bool real_focus_loss(const XFocusChangeEvent& event) {
  if (event.mode == NotifyGrab || event.mode == NotifyUngrab) return false;
  // NotifyInferior means the focus went to a window inside the overlay, so it has not left.
  return event.detail != NotifyInferior && event.detail != NotifyPointer;
}

}  // namespace

std::string capture_exclusion_unavailable_text() {
  return "X11 cannot keep a window out of screen capture";
}

Result<ScreenRect> run_selection_overlay(XDisplay& display, const DesktopSnapshot& snapshot, bool pick_monitor,
                                         bool stealth) {
  Display* d = display.get();
  display.clear_error();
  OverlayResources r;
  r.display = d;
  // The stealth flag changes nothing here but the cursor's shape.
  r.cursor = XCreateFontCursor(d, stealth ? XC_left_ptr : XC_crosshair);

  const ScreenRect& rect = snapshot.rect;
  XSetWindowAttributes attributes{};
  // Keeps the window manager from framing, moving or resizing the window, so its origin stays on
  // the snapshot's corner and paint can work with plain offsets.
  attributes.override_redirect = True;
  attributes.cursor = r.cursor;
  // Without a background the server fills nothing in when the window appears, which avoids a flash
  // of plain colour before the first paint.
  attributes.background_pixmap = None;
  attributes.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask |
                          FocusChangeMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
  r.window = XCreateWindow(d, display.root(), rect.left, rect.top, static_cast<unsigned>(rect.width()),
                           static_cast<unsigned>(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWCursor | CWBackPixmap | CWEventMask, &attributes);
  XStoreName(d, r.window, "Tolvek");
  if (auto error = display.sync_error()) return fail(*error);

  // No X11 window can be kept out of other programs' capture, ours included; with Stealth on the
  // overlay is treated as every other window of ours: it is never in our own captures (the picture
  // it shows was taken before it opened), and that sharing can see it is said once per run.
  static std::atomic<bool> exclusion_told{false};
  // The atomic exchange lets only the first caller through, even when overlays are started from
  // several threads.
  if (!exclusion_told.exchange(true)) {
    write_error_line("Screen selection overlay is visible to screen sharing: " + capture_exclusion_unavailable_text());
  }

  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, r.window, &delete_window, 1);
  r.copy_gc = XCreateGC(d, r.window, 0, nullptr);
  XGCValues outline{};
  outline.function = GXxor;
  // Xor with this value swaps black and white. With white 0xffffff and black 0 it inverts every
  // bit, so 0x102030 becomes 0xefdfcf.
  outline.foreground = WhitePixel(d, DefaultScreen(d)) ^ BlackPixel(d, DefaultScreen(d));
  outline.line_style = LineOnOffDash;
  outline.dashes = 1;
  outline.subwindow_mode = IncludeInferiors;
  r.outline_gc = XCreateGC(d, r.window, GCFunction | GCForeground | GCLineStyle | GCDashList, &outline);
  auto picture = TRY(upload_snapshot(display, snapshot, r.copy_gc));
  r.picture = picture;

  int randr_event = 0, randr_error = 0;
  const bool randr = XRRQueryExtension(d, &randr_event, &randr_error);
  if (randr) XRRSelectInput(d, display.root(), RRScreenChangeNotifyMask);
  // Reports size changes of the root window, also where RandR is absent. The call replaces this
  // connection's whole event mask on the root window, and the end of the function sets it to none.
  XSelectInput(d, display.root(), StructureNotifyMask);

  XMapRaised(d, r.window);
  if (auto error = display.sync_error()) return fail(*error);
  // Grabs need a viewable window: wait for the map.
  XEvent mapped;
  // Takes only structure events of this window out of the queue; an Expose that arrives meanwhile
  // stays there for the main loop.
  do {
    XWindowEvent(d, r.window, StructureNotifyMask, &mapped);
  } while (mapped.type != MapNotify);
  take_grabs(r);
  // Not fatal: the mouse can still make the selection, and the right button cancels it. Only
  // Escape may fail to arrive.
  if (!r.keyboard_grabbed) write_error_line("Screen selection overlay opened without keyboard focus");

  SelectionOverlayState state;
  // The bounds are desktop coordinates, like the x_root and y_root values passed to handle_pointer
  // below.
  state.bounds = rect;
  state.pick_monitor = pick_monitor;
  const MonitorLookup monitor_at = [&](std::int32_t x, std::int32_t y) { return monitor_rect_at_point(display, x, y); };
  paint(r, state, snapshot);

  while (!state.result) {
    XEvent event;
    XNextEvent(d, &event);
    bool repaint = false;
    switch (event.type) {
      case Expose:
        // One exposure can arrive as several events, and count tells how many are still to follow.
        // With counts 2, 1, 0 only the last one repaints, which is enough because paint redraws
        // everything.
        repaint = event.xexpose.count == 0;
        break;
      case KeyPress:
        // Index 0 looks up the key without modifiers, so Escape cancels with Shift held too.
        if (XLookupKeysym(&event.xkey, 0) == XK_Escape) cancel_selection(state);
        break;
      case ButtonPress:
        if (event.xbutton.button == Button3) {
          cancel_selection(state);
        } else if (event.xbutton.button == Button1) {
          handle_pointer(state, PointerEvent::press, event.xbutton.x_root, event.xbutton.y_root, monitor_at);
          repaint = true;
        }
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1) {
          handle_pointer(state, PointerEvent::release, event.xbutton.x_root, event.xbutton.y_root, monitor_at);
          repaint = true;
        }
        break;
      case MotionNotify: {
        // Only the latest position matters.
        while (XCheckTypedWindowEvent(d, r.window, MotionNotify, &event)) {
        }
        // A check that finds nothing leaves event unchanged, so it still holds the last motion
        // taken.
        handle_pointer(state, PointerEvent::move, event.xmotion.x_root, event.xmotion.y_root, monitor_at);
        repaint = true;
        break;
      }
      case FocusOut:
        if (event.xfocus.window == r.window && real_focus_loss(event.xfocus)) cancel_selection(state);
        break;
      case LeaveNotify:
      case EnterNotify:
        // The pointer grab was broken from outside while a drag was under way.
        if (event.xcrossing.mode == NotifyUngrab && state.dragging) cancel_selection(state);
        break;
      case UnmapNotify:
        if (event.xunmap.window == r.window) cancel_selection(state);
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == r.window) {
          // The window is already gone; with the id cleared, the destructor does not destroy it a
          // second time.
          r.window = 0;
          cancel_selection(state);
        }
        break;
      case ConfigureNotify:
        // The overlay's own ConfigureNotify events come here too, hence the window test. Once the
        // root's size differs from the snapshot's, say 2560x1440 against 1920x1080, the frozen
        // picture no longer fits the desktop and the selection ends.
        if (event.xconfigure.window == display.root() &&
            (event.xconfigure.width != rect.width() || event.xconfigure.height != rect.height())) {
          cancel_selection(state);
        }
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == delete_window) cancel_selection(state);
        break;
      default:
        // RandR's event numbers start at a base known only at run time, so this one cannot be a
        // case label.
        if (randr && event.type == randr_event + RRScreenChangeNotify) cancel_selection(state);
        break;
    }
    // Once a result is set the window is about to go, so a last repaint would be wasted.
    if (repaint && !state.result) paint(r, state, snapshot);
  }
  // The connection belongs to the caller and outlives the overlay. Without these two calls root
  // window events would keep arriving on it.
  XSelectInput(d, display.root(), NoEventMask);
  if (randr) XRRSelectInput(d, display.root(), 0);
  return std::move(*state.result);
}

}  // namespace tolvek::os::capture
