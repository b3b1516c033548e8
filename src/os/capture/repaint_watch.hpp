#pragma once
// Without a compositor the X server keeps nothing of a covered window: once our windows are hidden
// for a capture, the screen shows their pixels until whatever was beneath has drawn itself again,
// and a busy program can take longer for that than any fixed pause. The watch sees the drawing on
// the screen (the Damage extension on the root window) from before the windows are hidden, so the
// capture can wait until every area they covered has been drawn.

#include <chrono>
#include <vector>

#include "os/capture/screen_rect.hpp"
#include "os/capture/x11_display.hpp"

namespace tolvek::os::capture {

class RepaintWatch {
 public:
  // Starts watching; without the Damage extension the watch sees nothing and waits for nothing.
  explicit RepaintWatch(XDisplay& display);
  ~RepaintWatch();
  RepaintWatch(const RepaintWatch&) = delete;
  RepaintWatch& operator=(const RepaintWatch&) = delete;

  bool active() const { return damage_ != 0; }
  // Waits until every pixel of `areas` (clipped to the screen) has been drawn since the watch began,
  // at most `limit`. Gives what was not drawn in time: for each area, the smallest rectangle around
  // its pixels still undrawn; nothing when all was drawn (or there is nothing to wait for).
  std::vector<ScreenRect> wait_until_drawn(const std::vector<ScreenRect>& areas, std::chrono::milliseconds limit);

 private:
  // Drops the damage reports queued on the connection.
  void drain();

  XDisplay& display_;
  int event_base_ = 0;
  unsigned long damage_ = 0;
};

}  // namespace tolvek::os::capture
