#pragma once
// What a Focus Mode switch asks of the workspace window, in physical pixels: a seam so that the
// switch, its rollback and its flags can be exercised with a scripted window, and the GTK window
// behind it in the program.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modes/focus_mode_frame.hpp"
#include "base/result.hpp"
#include "desktop/window.hpp"

namespace tolvek::app {

class FocusWindow {
 public:
  virtual ~FocusWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PixelSize> inner_size() = 0;
  virtual Result<PixelSize> outer_size() = 0;
  virtual Result<ScreenRect> outer_position() = 0;  // x and y only
  virtual Result<std::vector<ScreenRect>> monitors() = 0;
  virtual std::optional<ScreenRect> current_monitor() = 0;
  virtual std::optional<ScreenRect> primary_monitor() = 0;
  // Moves the outer frame's corner to outer.x/outer.y, sizes the inner area and sets the minimum
  // size (logical pixels), as one change.
  virtual Status place(const FramePlan& plan, PixelSize min_size) = 0;
};

// The GTK window. GTK 3 counts in logical pixels throughout; the window's scale factor converts.
std::unique_ptr<FocusWindow> gtk_focus_window(std::shared_ptr<desktop::Window> window);

}  // namespace tolvek::app
