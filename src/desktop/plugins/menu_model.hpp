#pragma once
// Menus that pages build through the framework: a tree of nodes (menus, submenus, items, check
// items, predefined items), each a resource of the App's table. The tree is plain data guarded by
// one lock; the GTK widgets are built from it each time a menu is shown, so a change made while a
// menu is closed shows at the next opening.

#include <boost/json/object.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/channel.hpp"

namespace tolvek::desktop {

enum class MenuKind { menu, submenu, item, check, predefined };

// The kind names of the page API: "Menu", "Submenu", "MenuItem", "Check", "Predefined".
std::optional<MenuKind> menu_kind_from_name(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// The predefined items that mean something here.
enum class PredefinedItem { separator, quit, close_window };
std::optional<PredefinedItem> predefined_item_from_name(std::string_view name);

struct NativeMenu;  // the widgets last built from a menu (menu_native.cpp)

struct MenuNode {
  MenuKind kind = MenuKind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;                     // check items only
  std::optional<std::string> accelerator;   // GTK syntax after translation ("<Control>q")
  PredefinedItem predefined = PredefinedItem::separator;
  std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus only
  std::optional<Channel> handler;                // receives the id of the chosen item
  std::shared_ptr<NativeMenu> native;

  bool holds_items() const { return kind == MenuKind::menu || kind == MenuKind::submenu; }
};

// The one lock of every menu tree.
std::mutex& menu_mutex();

// A node of the kind from the page's options ({id, text, enabled, checked, accelerator, item});
// without an id, a unique one is made. Options of the wrong type fail with the command's text.
Result<std::shared_ptr<MenuNode>> make_menu_node(MenuKind kind, const boost::json::object& options,
                                                 std::string_view command);

// Inserts the items at the position (the end when none). Refused: a parent that holds no items, a
// position past the end, a top-level menu as an item, and an item that is or holds the parent.
// Call with menu_mutex held.
Status insert_menu_items(MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                         std::optional<std::size_t> position);
// The removed node; none when it was not a direct item. Call with menu_mutex held.
std::shared_ptr<MenuNode> remove_menu_item(MenuNode& parent, const MenuNode& item);
std::shared_ptr<MenuNode> remove_menu_item_at(MenuNode& parent, std::size_t position);

// An accelerator of the page API ("CmdOrCtrl+Shift+Q", "Alt+F4") in GTK syntax; an error for an
// unknown modifier or key.
Result<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace tolvek::desktop
