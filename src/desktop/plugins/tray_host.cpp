#include "desktop/plugins/tray_host.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <string>

// The X11 headers come last: Xlib defines `Status` and `Bool` as macros, which would rename ours.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
#undef Bool

namespace tolvek::desktop {

struct TrayHostWatch::State {
  std::function<void(bool)> changed;
  GdkDisplay* gdk_display = nullptr;
  Display* display = nullptr;
  ::Window root = 0;
  Atom selection = 0;
  Atom manager = 0;
  ::Window owner = 0;

  // The selection's owner now, watched for its end. An owner that is already gone by the time it is
  // watched counts as none; its successor announces itself.
  void look_up_owner() {
    owner = XGetSelectionOwner(display, selection);
    if (owner == 0) return;
    gdk_x11_display_error_trap_push(gdk_display);
    // The toolkit's tray icon selects the same events on the owner for itself: the mask holds both,
    // since a later selection of this connection replaces an earlier one.
    XSelectInput(display, owner, StructureNotifyMask | PropertyChangeMask);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) owner = 0;
  }

  void refresh(bool was_present) {
    look_up_owner();
    if (was_present != (owner != 0) && changed) changed(owner != 0);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<State*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == ClientMessage && event->xclient.window == self->root &&
        event->xclient.message_type == self->manager && static_cast<Atom>(event->xclient.data.l[1]) == self->selection) {
      self->refresh(self->owner != 0);
    } else if (event->type == DestroyNotify && self->owner != 0 && event->xdestroywindow.window == self->owner) {
      self->owner = 0;
      self->refresh(true);
    }
    return GDK_FILTER_CONTINUE;
  }
};

TrayHostWatch::TrayHostWatch(std::function<void(bool)> changed) : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  state_->gdk_display = display;
  state_->display = gdk_x11_display_get_xdisplay(display);
  state_->root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
  const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(screen));
  state_->selection = XInternAtom(state_->display, name.c_str(), False);
  state_->manager = XInternAtom(state_->display, "MANAGER", False);
  // A new tray announces itself to the clients that watch the root window's structure.
  GdkWindow* root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
  gdk_window_add_filter(nullptr, &State::filter, state_.get());
  state_->look_up_owner();
}

TrayHostWatch::~TrayHostWatch() {
  if (state_->display) gdk_window_remove_filter(nullptr, &State::filter, state_.get());
}

bool TrayHostWatch::present() const { return state_->owner != 0; }

}  // namespace tolvek::desktop
