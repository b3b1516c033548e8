/*
 * Adapts a desktop window to the FocusWindow interface by converting units. Positions and sizes
 * read from the window or the monitors are multiplied by the scale factor, and place divides by it
 * on the way back. The factor is read again for each call, so no stale value is kept when it
 * changes.
 */
#include "app/modes/focus_mode_window.hpp"

#include <algorithm>

namespace tolvek::app {
namespace {

class GtkFocusWindow final : public FocusWindow {
 public:
  explicit GtkFocusWindow(std::shared_ptr<desktop::Window> window) : window_(std::move(window)) {}

  const std::string& label() const override { return window_->label(); }
  Result<bool> is_fullscreen() override { return window_->is_fullscreen(); }
  Result<bool> is_maximized() override { return window_->is_maximized(); }
  Status maximize() override {
    window_->maximize();
    return {};
  }
  Status unmaximize() override {
    window_->unmaximize();
    return {};
  }
  Result<double> scale_factor() override { return static_cast<double>(scale()); }
  Result<PixelSize> inner_size() override {
    const auto s = window_->inner_size();
    return PixelSize{s.width * scale(), s.height * scale()};
  }
  Result<PixelSize> outer_size() override {
    const auto s = window_->outer_size();
    return PixelSize{s.width * scale(), s.height * scale()};
  }
  Result<ScreenRect> outer_position() override {
    const auto p = window_->outer_position();
    // The zero size is a filler: frame_on_a_monitor would refuse this rectangle as it stands, so a
    // whole frame also needs outer_size.
    return ScreenRect{p.x * scale(), p.y * scale(), 0, 0};
  }
  Result<std::vector<ScreenRect>> monitors() override {
    std::vector<ScreenRect> out;
    for (const auto& m : desktop::available_monitors()) out.push_back(physical(m));
    return out;
  }
  std::optional<ScreenRect> current_monitor() override {
    auto m = window_->current_monitor();
    if (!m) return std::nullopt;
    return physical(*m);
  }
  std::optional<ScreenRect> primary_monitor() override {
    auto m = desktop::primary_monitor();
    if (!m) return std::nullopt;
    return physical(*m);
  }
  Status place(const FramePlan& plan, PixelSize min_size) override {
    const int s = scale();
    // Integer division drops the remainder: at scale 2, an x of 101 becomes 50, which is 100
    // physical pixels. The inner size is kept at 1 or more, so the division cannot produce zero.
    // min_size is already logical and goes through undivided.
    window_->set_frame(desktop::Position{plan.outer.x / s, plan.outer.y / s},
                       desktop::Size{std::max(plan.inner.width / s, 1), std::max(plan.inner.height / s, 1)},
                       desktop::Size{min_size.width, min_size.height});
    return {};
  }

 private:
  // The lower bound of 1 keeps the divisions in place from dividing by zero.
  int scale() { return std::max(window_->scale_factor(), 1); }
  // Uses this window's factor for every monitor, so that monitors and window position are compared
  // in the same units.
  ScreenRect physical(const desktop::Monitor& m) {
    const int s = scale();
    return {m.position.x * s, m.position.y * s, m.size.width * s, m.size.height * s};
  }
  std::shared_ptr<desktop::Window> window_;
};

}  // namespace

std::unique_ptr<FocusWindow> gtk_focus_window(std::shared_ptr<desktop::Window> window) {
  return std::make_unique<GtkFocusWindow>(std::move(window));
}

}  // namespace tolvek::app
