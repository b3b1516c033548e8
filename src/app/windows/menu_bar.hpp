#pragma once
// The tray icon "tolvek-menu-bar" and its menu: the short menu (show or hide, About, Quit) until the
// workspace reports a signed-in user, then the full menu (also Pin, Focus Mode, Stealth, Settings).

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/plugins/tray_icon.hpp"
#include "runtime/guarded.hpp"

namespace tolvek::app {

inline constexpr std::string_view menu_bar_icon_id = "tolvek-menu-bar";
inline constexpr std::string_view menu_item_show = "tolvek-menu-bar-show";
inline constexpr std::string_view menu_item_pin = "tolvek-menu-bar-pin";
inline constexpr std::string_view menu_item_focus = "tolvek-menu-bar-focus";
inline constexpr std::string_view menu_item_stealth = "tolvek-menu-bar-stealth";
inline constexpr std::string_view menu_item_settings = "tolvek-menu-bar-settings";
inline constexpr std::string_view menu_item_about = "tolvek-menu-bar-about";
inline constexpr std::string_view menu_item_quit = "tolvek-menu-bar-quit";

// Set by set_workspace_menu_authenticated; Pin, Focus, Stealth and Settings do nothing while false.
extern std::atomic<bool> menu_authenticated;

// One menu item; the full and the short menu share the Show, About and Quit items, so a text change
// shows in both.
struct MenuBarItem {
  std::string id;
  std::string text;
};

// The menus and their items: the pointers are set once when the menu is built, the texts, the
// variant shown and the icon change under the menu bar's lock.
struct MenuBarMenus {
  std::vector<std::shared_ptr<MenuBarItem>> full_menu;  // null entries are separators
  std::vector<std::shared_ptr<MenuBarItem>> short_menu;
  std::shared_ptr<MenuBarItem> show, pin, focus, stealth;
  bool showing_full = false;
  std::shared_ptr<desktop::TrayIcon> icon;
};

// Managed once the menu is built. The icon lives here (the taskbar-theme watcher holds it weakly
// and stops when it is gone).
struct MenuBarState {
  explicit MenuBarState(MenuBarMenus built) : menus(std::move(built)) {}
  runtime::Locked<MenuBarMenus> menus;
};

// The set-up stage's menu-bar step: items, both menus, the managed state and the icon.
Result<std::shared_ptr<desktop::TrayIcon>> build_menu_bar(desktop::App& app);

// The body of set_workspace_menu_authenticated; `window_label` is the calling window's.
Status rebuild_menu_bar_menu(desktop::App& app, std::string_view window_label, bool authenticated);

// Sets the Show, Pin, Focus and Stealth texts from the current state.
void refresh_menu_bar_labels(desktop::App& app);

// The action of a chosen item (menu events arrive on the main thread).
void handle_menu_bar_event(desktop::App& app, std::string_view item_id);

// Icon clicks: left restores the workspace, other buttons refresh the texts before the menu opens.
void handle_tray_icon_event(desktop::App& app, desktop::TrayClick click);

// The current texts of a menu variant ("" for a separator), for the tray's own rendering.
std::vector<desktop::TrayMenuItem> menu_bar_entries(MenuBarState& state, bool full);

// Toggles the workspace pin in the settings and on the window; when the save fails, the workspace
// keeps the always-on-top state it had before.
Result<bool> toggle_workspace_pin(desktop::App& app);

// A shortcut text has a modifier before its key.
bool validate_shortcut_accelerator(std::string_view text);

}  // namespace tolvek::app
