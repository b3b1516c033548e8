#include "os/capture/kept_window_contents.hpp"

#include <mutex>

#include <X11/extensions/Xcomposite.h>

#include "os/capture/x11_display.hpp"
#include "os/capture/x11_headers.hpp"

namespace tolvek::os::capture {
namespace {

struct Keeper {
  std::mutex mutex;
  // Open until the process ends: closing it would end the keeping. Nothing reads from it; it asks
  // for no events, so nothing but the answers to its own few requests ever comes on it.
  std::optional<XDisplay> connection;
  std::optional<std::chrono::steady_clock::time_point> since;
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
  if (compositor_running(d)) return false;
  display->clear_error();
  XCompositeRedirectSubwindows(d, display->root(), CompositeRedirectAutomatic);
  if (display->sync_error()) return false;
  k.connection.emplace(std::move(*display));
  k.since = std::chrono::steady_clock::now();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> window_contents_kept_since() {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  return k.since;
}

}  // namespace tolvek::os::capture
