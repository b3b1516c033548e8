#pragma once
// GTK widgets built from a menu tree: for a popup over a window and for the tray icon's menu. Main
// thread only.

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "desktop/plugins/menu_model.hpp"
#include "desktop/window.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tolvek::desktop {

class App;

// Where the choices of a shown menu go: an item's own handler, else `fallback`; the predefined
// items act on the App and on `window`.
struct MenuActivation {
  App* app = nullptr;
  std::string window;
  std::optional<Channel> fallback;
};

// Builds the widgets anew (dropping those of the last build) and answers the GtkMenu, which lives
// until the next build or the end of the menu.
GtkWidget* build_native_menu(const std::shared_ptr<MenuNode>& menu, MenuActivation activation);

// Shows the menu at the pointer, or at `at` (logical pixels inside the window) when both are given.
Status popup_native_menu(const std::shared_ptr<MenuNode>& menu, MenuActivation activation,
                         const std::shared_ptr<Window>& window, std::optional<Position> at);

// The GtkMenu of the last build; null before the first.
GtkWidget* last_native_menu(const MenuNode& menu);

}  // namespace tolvek::desktop
