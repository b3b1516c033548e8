#pragma once
// The Settings window's own presentation steps.

#include <memory>

#include "base/result.hpp"
#include "desktop/window.hpp"

namespace tolvek::app {

// After its page's first render: cloaked (uncovered within 3 seconds), then shown and focused.
Status present_settings_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window);
// An open Settings window requested again.
Status show_settings_window(desktop::Window& window);

}  // namespace tolvek::app
