#include "app/windows/settings_window.hpp"

#include "app/modes/stealth.hpp"
#include "app/windows/window_presentation.hpp"

namespace tolvek::app {

Status present_settings_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window) {
  cloak_with_reveal_fallback(app, window);
  return show_and_focus_window(*window);
}

Status show_settings_window(desktop::Window& window) { return show_and_focus_window(window); }

}  // namespace tolvek::app
