/*
 * Acts on the windows under test as a separate X client. Each call opens its own short connection,
 * makes its request or query, and closes it again, so calls share no state. The frame and focus
 * queries climb the window tree towards the root, at most 64 levels, because a window manager may
 * have wrapped the window in its own.
 */
#include "app_windows/x_client.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace tolvek::test {
namespace {

// A connection of its own: requests from it are another client's, as the window manager's are.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the test display");
  }
  ~Connection() {
    // Returns once the server has processed the requests; the window manager or the program may
    // still have to act on them, so callers wait for the effect.
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

}  // namespace

void x_move_resize(unsigned long window, int x, int y, unsigned width, unsigned height) {
  Connection c;
  XMoveResizeWindow(c.get(), window, x, y, width, height);
}

void x_close(unsigned long window) {
  Connection c;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(c.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(c.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window.
  XSendEvent(c.get(), window, False, NoEventMask, &event);
}

XFrame x_frame(unsigned long window) {
  Connection c;
  Window current = window;
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c.get(), current, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    // A child of the root is the outermost window, so its position below is already in screen
    // coordinates.
    if (parent == root || parent == 0) break;
    current = parent;
  }
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.get(), current, &a)) return {};
  // X leaves the border out of the size: 400 wide with a border of 1 gives 402.
  return {a.x, a.y, static_cast<unsigned>(a.width + 2 * a.border_width),
          static_cast<unsigned>(a.height + 2 * a.border_width)};
}

XMinSize x_min_size(unsigned long window) {
  Connection c;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(c.get(), window, &hints, &supplied) || !(hints.flags & PMinSize)) return {};
  return {hints.min_width, hints.min_height};
}

bool x_focus_within(unsigned long window) {
  Connection c;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.get(), &focus, &revert);
  // None (0) and PointerRoot (1) are special focus values, not windows to climb from.
  for (int depth = 0; depth < 64 && focus > PointerRoot; ++depth) {
    if (focus == window) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c.get(), focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

}  // namespace tolvek::test
