#pragma once
// Menus that pages build through the framework: a tree of nodes (menus, submenus, items, check
// items, predefined items), each a resource of the App's table. What a node is (kind, id, which
// predefined item) is fixed when it is made; what can change is plain data behind the one lock of
// every tree, reached only from a step run under it (with_menus). The GTK widgets are built from it
// each time a menu is shown, so a change made while a menu is closed shows at the next opening.

#include <boost/json/object.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/channel.hpp"
#include "runtime/guarded.hpp"

namespace tolvek::desktop {

enum class MenuKind { menu, submenu, item, check, predefined };

// The kind names of the page API: "Menu", "Submenu", "MenuItem", "Check", "Predefined".
std::optional<MenuKind> menu_kind_from_name(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// The predefined items that mean something here.
enum class PredefinedItem { separator, quit, close_window };
std::optional<PredefinedItem> predefined_item_from_name(std::string_view name);

struct NativeMenu;  // the widgets last built from a menu (menu_native.cpp)

class MenuNode;

// What can change of a node.
struct MenuFields {
  std::string text;
  bool enabled = true;
  bool checked = false;                          // check items only
  std::optional<std::string> accelerator;        // GTK syntax after translation ("<Control>q")
  std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus only
  std::optional<Channel> handler;                // receives the id of the chosen item
  std::shared_ptr<NativeMenu> native;
};

// A node as the page's options describe it, before anyone else can reach it.
struct MenuNodeDraft {
  MenuKind kind = MenuKind::item;
  std::string id;
  PredefinedItem predefined = PredefinedItem::separator;
  MenuFields fields;
};

class MenuNode {
 public:
  explicit MenuNode(MenuNodeDraft draft)
      : kind(draft.kind), id(std::move(draft.id)), predefined(draft.predefined), fields_(std::move(draft.fields)) {}
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;

  const MenuKind kind;
  const std::string id;
  const PredefinedItem predefined;

  bool holds_items() const { return kind == MenuKind::menu || kind == MenuKind::submenu; }

 private:
  friend class MenuTrees;
  MenuFields fields_;
};

// A hold of a menu from outside the trees (the menu a tray icon shows), changed and read like a
// node's fields.
class MenuSlot {
 public:
  explicit MenuSlot(std::shared_ptr<MenuNode> menu = nullptr) : menu_(std::move(menu)) {}
  MenuSlot(const MenuSlot&) = delete;
  MenuSlot& operator=(const MenuSlot&) = delete;

 private:
  friend class MenuTrees;
  std::shared_ptr<MenuNode> menu_;
};

// Every menu tree while the lock is held: the way to a node's fields. Only the lock makes one.
class MenuTrees {
 public:
  class Key {
    Key() = default;
    friend runtime::Locked<MenuTrees>& menu_trees();
  };
  explicit MenuTrees(Key) {}
  MenuTrees(const MenuTrees&) = delete;
  MenuTrees& operator=(const MenuTrees&) = delete;

  MenuFields& operator[](MenuNode& node) { return node.fields_; }
  const MenuFields& operator[](const MenuNode& node) const { return node.fields_; }
  std::shared_ptr<MenuNode>& operator[](MenuSlot& slot) { return slot.menu_; }
  const std::shared_ptr<MenuNode>& operator[](const MenuSlot& slot) const { return slot.menu_; }
};

// The one lock of every menu tree.
runtime::Locked<MenuTrees>& menu_trees();

// Runs `step(MenuTrees&)` under the lock. Like a plain mutex, the lock never refuses: a step that
// throws leaves the trees as it left them.
template <class F>
auto with_menus(F&& step) -> decltype(menu_trees().with_locked_ignoring_poison(std::forward<F>(step))) {
  return menu_trees().with_locked_ignoring_poison(std::forward<F>(step));
}

// A node of the kind from the page's options ({id, text, enabled, checked, accelerator, item});
// without an id, a unique one is made. Options of the wrong type fail with the command's text.
Result<MenuNodeDraft> menu_node_draft(MenuKind kind, const boost::json::object& options, std::string_view command);

// Inserts the items at the position (the end when none). Refused: a parent that holds no items, a
// position past the end, a top-level menu as an item, and an item that is or holds the parent.
Status insert_menu_items(MenuTrees& trees, MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                         std::optional<std::size_t> position);
// The removed node; none when it was not a direct item.
std::shared_ptr<MenuNode> remove_menu_item(MenuTrees& trees, MenuNode& parent, const MenuNode& item);
std::shared_ptr<MenuNode> remove_menu_item_at(MenuTrees& trees, MenuNode& parent, std::size_t position);

// An accelerator of the page API ("CmdOrCtrl+Shift+Q", "Alt+F4") in GTK syntax; an error for an
// unknown modifier or key.
Result<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace tolvek::desktop
