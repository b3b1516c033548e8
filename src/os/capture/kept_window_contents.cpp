#include "os/capture/kept_window_contents.hpp"

#include <poll.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>

// Before our X header, which removes Xlib's Status macro that these still use.
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include "os/capture/top_level_stack.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::os::capture {
namespace {

// A top-level window whose program has yet to draw parts that the kept contents got from the screen.
struct Undrawn {
  ::Window window = 0;
  XserverRegion parts = 0;  // relative to the window's origin
  Damage damage = 0;        // what its program (or the server) has drawn into it since
};

struct Keeper {
  std::mutex mutex;
  // Open until the process ends: closing it would end the keeping. Only damage reports come on it.
  std::optional<XDisplay> connection;
  std::optional<std::chrono::steady_clock::time_point> since;
  std::vector<Undrawn> undrawn;
};

Keeper& keeper() {
  // Never destroyed: the connection is closed by the process's end, after every capture.
  static auto* k = new Keeper;
  return *k;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
bool compositor_running(Display* d) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  const Atom selection = XInternAtom(d, name.c_str(), False);
  return XGetSelectionOwner(d, selection) != 0;
}

// Tells every viewable window of the tree under `window` (at x, y relative to the top-level) that the
// rectangles (relative to the top-level) need drawing, and adds to `drawn_by_program` the parts
// whose drawing its program answers: windows that someone listens to exposures on. The others show
// what the server fills them with (their background), which the same request puts there.
void expose_tree(Display* d, ::Window window, const XWindowAttributes& a, int x, int y,
                 const std::vector<XRectangle>& rects, XserverRegion drawn_by_program) {
  if (a.c_class == InputOnly || a.map_state != IsViewable) return;
  for (const auto& r : rects) XClearArea(d, window, r.x - x, r.y - y, r.width, r.height, True);
  const ServerRegion own(d, x_rectangle(x, y, a.width, a.height));
  if (a.all_event_masks & ExposureMask) {
    XFixesUnionRegion(d, drawn_by_program, drawn_by_program, own.get());
  } else {
    XFixesSubtractRegion(d, drawn_by_program, drawn_by_program, own.get());
  }
  for (const ::Window child : children_of(d, window)) {  // those above last: they decide what shows
    XWindowAttributes c{};
    if (!XGetWindowAttributes(d, child, &c)) continue;
    expose_tree(d, child, c, x + c.x + c.border_width, y + c.y + c.border_width, rects, drawn_by_program);
  }
}

// The server holds every other client's requests until the object goes.
struct ServerGrab {
  Display* d;
  explicit ServerGrab(Display* display) : d(display) { XGrabServer(d); }
  ~ServerGrab() {
    XUngrabServer(d);
    XFlush(d);
  }
};

void forget(Display* d, const Undrawn& u, bool window_gone) {
  // A window's damage record goes with the window.
  if (!window_gone) XDamageDestroy(d, u.damage);
  XFixesDestroyRegion(d, u.parts);
}

// Takes what has been drawn since the last look off each window's undrawn parts; forgets windows
// with nothing left to draw, or that are gone.
void take_drawing(XDisplay& display, std::vector<Undrawn>& undrawn) {
  Display* d = display.get();
  const ServerRegion drawn(d);
  std::erase_if(undrawn, [&](const Undrawn& u) {
    display.clear_error();
    XDamageSubtract(d, u.damage, 0, drawn.get());
    if (display.sync_error()) {
      forget(d, u, true);
      return true;
    }
    XFixesSubtractRegion(d, u.parts, u.parts, drawn.get());
    if (!rectangles_of(d, u.parts).empty()) return false;
    forget(d, u, false);
    return true;
  });
  (void)display.sync_error();
}

}  // namespace

bool keep_window_contents() {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  if (k.since) return true;
  auto display = XDisplay::open();
  if (!display) return false;
  Display* d = display->get();
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(d, &event_base, &error_base) || !XCompositeQueryVersion(d, &major, &minor)) {
    return false;
  }
  int fixes_major = 2, fixes_minor = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base) || !XFixesQueryExtension(d, &event_base, &error_base) ||
      !XFixesQueryVersion(d, &fixes_major, &fixes_minor) || fixes_major < 2) {
    return false;
  }
  if (compositor_running(d)) return false;
  std::vector<Undrawn> undrawn;
  {
    // Nobody draws, moves or restacks anything from the screen's copy until every covered part has
    // been asked for: then whatever a window's memory gets afterwards is its program's drawing.
    const ServerGrab grab(d);
    display->clear_error();
    XCompositeRedirectSubwindows(d, display->root(), CompositeRedirectAutomatic);
    if (display->sync_error()) return false;
    for_each_top_level(d, display->root(), [&](::Window window, XserverRegion outline, XserverRegion above, int x,
                                               int y) {
      const ServerRegion covered(d);
      XFixesIntersectRegion(d, covered.get(), outline, above);
      XFixesTranslateRegion(d, covered.get(), -x, -y);
      const auto rects = rectangles_of(d, covered.get());
      if (rects.empty()) return;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, window, &a)) return;
      const ServerRegion by_program(d);
      expose_tree(d, window, a, 0, 0, rects, by_program.get());
      Undrawn u{window, XFixesCreateRegion(d, nullptr, 0), 0};
      XFixesIntersectRegion(d, u.parts, covered.get(), by_program.get());
      if (rectangles_of(d, u.parts).empty()) {
        XFixesDestroyRegion(d, u.parts);
        return;
      }
      // Made after the requests above, so the server's own fill of the window's background is not
      // taken for its program's drawing; that program cannot draw before the grab ends.
      u.damage = XDamageCreate(d, window, XDamageReportNonEmpty);
      // A new record starts with the whole window as drawn, which says nothing about its program.
      XDamageSubtract(d, u.damage, 0, 0);
      undrawn.push_back(u);
    });
    // An error here is of one request; what the others asked for stands.
    (void)display->sync_error();
  }
  k.connection.emplace(std::move(*display));
  k.undrawn = std::move(undrawn);
  k.since = std::chrono::steady_clock::now();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> window_contents_kept_since() {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  return k.since;
}

void note_kept_contents_drawing() {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  if (k.connection && !k.undrawn.empty()) take_drawing(*k.connection, k.undrawn);
}

std::vector<ScreenRect> wait_until_kept_contents_drawn(const std::vector<ScreenRect>& areas,
                                                       std::chrono::milliseconds limit) {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  if (!k.connection || k.undrawn.empty() || areas.empty()) return {};
  XDisplay& display = *k.connection;
  Display* d = display.get();
  const ServerRegion wanted(d);
  for (const auto& area : areas) {
    const ServerRegion one(d, x_rectangle(area.left, area.top, area.width(), area.height()));
    XFixesUnionRegion(d, wanted.get(), wanted.get(), one.get());
  }
  const ServerRegion missing(d);
  // Of each window's undrawn parts, those that show in the areas now (relative to the window), and
  // their union on the screen in `missing`. Parts beneath other windows, or of windows since hidden,
  // moved or closed, are not on the screen.
  auto look = [&](const std::function<void(::Window, Damage, const std::vector<XRectangle>&)>& each) {
    XFixesSetRegion(d, missing.get(), nullptr, 0);
    for_each_top_level(d, display.root(), [&](::Window window, XserverRegion outline, XserverRegion above, int x,
                                              int y) {
      const auto u =
          std::find_if(k.undrawn.begin(), k.undrawn.end(), [&](const Undrawn& e) { return e.window == window; });
      if (u == k.undrawn.end()) return;
      const ServerRegion shown(d);
      XFixesCopyRegion(d, shown.get(), u->parts);
      XFixesTranslateRegion(d, shown.get(), x, y);
      XFixesIntersectRegion(d, shown.get(), shown.get(), outline);
      XFixesSubtractRegion(d, shown.get(), shown.get(), above);
      XFixesIntersectRegion(d, shown.get(), shown.get(), wanted.get());
      XFixesUnionRegion(d, missing.get(), missing.get(), shown.get());
      if (!each) return;
      XFixesTranslateRegion(d, shown.get(), -x, -y);
      const auto rects = rectangles_of(d, shown.get());
      if (!rects.empty()) each(window, u->damage, rects);
    });
    (void)display.sync_error();
    return !rectangles_of(d, missing.get()).empty();
  };
  // Taking our windows away has just had the server draw the parts they left from the kept contents,
  // which its damage records report as they do a program's drawing: none of what was recorded since
  // the last note counts. The programs are asked again for what shows, so that whatever is recorded
  // from here on is their drawing.
  bool asked = false;
  {
    const ServerGrab grab(d);
    asked = look([&](::Window window, Damage damage, const std::vector<XRectangle>& rects) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, window, &a)) return;
      const ServerRegion ignored(d);
      expose_tree(d, window, a, 0, 0, rects, ignored.get());
      XDamageSubtract(d, damage, 0, 0);
    });
  }
  if (!asked) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    take_drawing(display, k.undrawn);
    if (k.undrawn.empty() || !look({})) return {};
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) break;
    // A window reports once that it has been drawn into after each look; the look above re-armed them.
    pollfd connection{ConnectionNumber(d), POLLIN, 0};
    const auto wait = std::min<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1),
        std::chrono::milliseconds(50));
    (void)::poll(&connection, 1, static_cast<int>(wait.count()));
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
    }
  }
  std::vector<ScreenRect> undrawn;
  for (const auto& area : areas) {
    const ServerRegion part(d, x_rectangle(area.left, area.top, area.width(), area.height()));
    XFixesIntersectRegion(d, part.get(), part.get(), missing.get());
    XRectangle box{};
    if (rectangles_of(d, part.get(), &box).empty()) continue;
    undrawn.push_back({box.x, box.y, box.x + box.width, box.y + box.height});
  }
  return undrawn;
}

}  // namespace tolvek::os::capture

