#pragma once
// Whether a system tray runs on the default screen: the owner of its "_NET_SYSTEM_TRAY_S<screen>"
// selection, followed as trays come (their MANAGER announcement on the root window) and go (the
// owner's window is destroyed). Main thread only.

#include <functional>
#include <memory>

namespace tolvek::desktop {

class TrayHostWatch {
 public:
  // `changed` runs on the main thread each time a tray appears or goes away. Without an X11 display
  // there is never a tray.
  explicit TrayHostWatch(std::function<void(bool present)> changed);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tolvek::desktop
