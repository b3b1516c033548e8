/*
 * Holds the menu trees behind one lock, along with the rules for changing them and the translation
 * of page options and accelerators. A page's options become a draft, the draft becomes a node, and
 * nodes are linked by the insert and remove functions, which expect the caller to hold the lock
 * and pass in the MenuTrees it gave. Inserting refuses cycles, and the recursive walks over a tree
 * depend on that to end.
 */
#include "desktop/plugins/menu_model.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>

#include "base/text.hpp"
#include "json/command_args.hpp"

namespace tolvek::desktop {
namespace {

// Serves lookups in both directions, so a new kind needs its entry here. Names match exactly,
// including case.
constexpr std::pair<std::string_view, MenuKind> kind_names[] = {
    {"Menu", MenuKind::menu},   {"Submenu", MenuKind::submenu},       {"MenuItem", MenuKind::item},
    {"Check", MenuKind::check}, {"Predefined", MenuKind::predefined},
};

constexpr std::pair<std::string_view, PredefinedItem> predefined_names[] = {
    {"Separator", PredefinedItem::separator},
    {"Quit", PredefinedItem::quit},
    {"CloseWindow", PredefinedItem::close_window},
};

// Depth-first search by address that counts the tree's own root as a hit. It ends because
// insert_menu_items never lets a node come to hold itself.
bool contains(const MenuTrees& trees, const MenuNode& tree, const MenuNode& node) {
  if (&tree == &node) return true;
  const auto& items = trees[tree].items;
  return std::any_of(items.begin(), items.end(), [&](const auto& item) { return contains(trees, *item, node); });
}

}  // namespace

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  for (const auto& [text, kind] : kind_names)
    if (text == name) return kind;
  return std::nullopt;
}

// Each MenuKind has an entry in the table, so the fallback is only there to give the function a
// value on every path.
std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [text, k] : kind_names)
    if (k == kind) return text;
  return "MenuItem";
}

std::optional<PredefinedItem> predefined_item_from_name(std::string_view name) {
  for (const auto& [text, item] : predefined_names)
    if (text == name) return item;
  return std::nullopt;
}

runtime::Locked<MenuTrees>& menu_trees() {
  // Menus may be closed by threads that outlive statics.
  static auto* trees = new runtime::Locked<MenuTrees>(MenuTrees::Key());
  return *trees;
}

Result<MenuNodeDraft> menu_node_draft(MenuKind kind, const boost::json::object& options, std::string_view command) {
  static std::atomic<std::uint64_t> serial{0};
  const boost::json::value payload(options);
  const auto args = json::CommandPayload::of(payload);
  MenuNodeDraft node;
  node.kind = kind;
  auto id = TRY(json::optional_arg<std::string>(command, "id", args));
  // The argument of value_or is evaluated even when the page gives an id, so the counter moves on
  // with every draft and made ids can have gaps: an unnamed item, a named one and another unnamed
  // one take 1, 2 and 3, and 2 is never seen.
  node.id = id.value_or(fmt::format("tolvek-menu-{}", ++serial));
  auto text = TRY(json::optional_arg<std::string>(command, "text", args));
  node.fields.text = text.value_or("");
  auto enabled = TRY(json::optional_arg<bool>(command, "enabled", args));
  node.fields.enabled = enabled.value_or(true);
  auto checked = TRY(json::optional_arg<bool>(command, "checked", args));
  node.fields.checked = checked.value_or(false);
  auto accelerator = TRY(json::optional_arg<std::string>(command, "accelerator", args));
  if (accelerator) {
    auto gtk = gtk_accelerator(*accelerator);
    if (!gtk) return fail(json::invalid_args("accelerator", command, gtk.error()));
    node.fields.accelerator = std::move(*gtk);
  }
  if (kind == MenuKind::predefined) {
    auto item = TRY(json::required_arg<std::string>(command, "item", args));
    auto predefined = predefined_item_from_name(item);
    if (!predefined) return fail(fmt::format("the predefined menu item {} is not supported on Linux", item));
    node.predefined = *predefined;
    // An empty text counts as a missing one, so these two items always get a label; a separator
    // stays without text.
    if (node.fields.text.empty()) {
      if (*predefined == PredefinedItem::quit) node.fields.text = "Quit";
      if (*predefined == PredefinedItem::close_window) node.fields.text = "Close Window";
    }
  }
  return node;
}

Status insert_menu_items(MenuTrees& trees, MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                         std::optional<std::size_t> position) {
  if (!parent.holds_items()) return fail(fmt::format("a {} holds no items", menu_kind_name(parent.kind)));
  auto& held = trees[parent].items;
  // A position equal to the size is valid and appends: a menu of 3 items takes 0 to 3 and refuses
  // 4.
  const std::size_t at = position.value_or(held.size());
  if (at > held.size()) return fail(fmt::format("position {} is past the end of a menu of {} items", at, held.size()));
  // All items are checked before any is inserted, so a refusal leaves the menu unchanged. The
  // search runs from the item down to the parent: if submenu A holds B, putting A into B finds B
  // below A and is refused.
  for (const auto& item : items) {
    if (item->kind == MenuKind::menu) return fail("a menu cannot be an item of another menu; use a submenu");
    if (contains(trees, *item, parent)) return fail(fmt::format("the submenu {} cannot hold itself", item->id));
  }
  held.insert(held.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  return {};
}

std::shared_ptr<MenuNode> remove_menu_item(MenuTrees& trees, MenuNode& parent, const MenuNode& item) {
  auto& held = trees[parent].items;
  // Compares addresses because ids may repeat; only the first place that holds the node is
  // cleared.
  auto it = std::find_if(held.begin(), held.end(), [&](const auto& n) { return n.get() == &item; });
  if (it == held.end()) return nullptr;
  // The copy keeps the node alive once the menu's own pointer is erased.
  auto removed = *it;
  held.erase(it);
  return removed;
}

std::shared_ptr<MenuNode> remove_menu_item_at(MenuTrees& trees, MenuNode& parent, std::size_t position) {
  auto& held = trees[parent].items;
  if (position >= held.size()) return nullptr;
  auto removed = held[position];
  held.erase(held.begin() + static_cast<std::ptrdiff_t>(position));
  return removed;
}

Result<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  std::string key;
  while (true) {
    // Starting at index 1 makes "Ctrl++" split into "Ctrl" and "+", and the second then has no
    // further plus and becomes the key. "Ctrl+" leaves an empty rest and so an empty key, which is
    // refused below.
    const auto plus = rest.find('+', 1);  // a lone "+" is the key itself
    const std::string_view part = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      key = std::string(part);
      break;
    }
    const std::string modifier = base::ascii_lower(part);
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control")
      out += "<Control>";
    else if (modifier == "shift")
      out += "<Shift>";
    else if (modifier == "alt" || modifier == "option")
      out += "<Alt>";
    else if (modifier == "super" || modifier == "meta" || modifier == "cmd" || modifier == "command")
      out += "<Super>";
    else
      return fail(fmt::format("unknown modifier {} in accelerator {}", part, accelerator));
    rest = rest.substr(plus + 1);
  }
  if (key.empty()) return fail(fmt::format("accelerator {} names no key", accelerator));
  // GTK knows the plus key by its keysym name, not by the character.
  if (key == "+") key = "plus";
  const std::string candidate = out + key;
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(candidate.c_str(), &keyval, &mods);
  // GTK reports a failed parse as key 0. "Ctrl+Space" first gives "<Control>Space", which is no
  // keysym name, and then "<Control>space", which is. "CmdOrCtrl+Shift+Q" passes at the first try
  // and keeps its capital: "<Control><Shift>Q".
  if (keyval == 0) {
    // Letters are written in either case in the page API; GTK wants the keysym name.
    const std::string lowered = out + base::ascii_lower(key);
    gtk_accelerator_parse(lowered.c_str(), &keyval, &mods);
    if (keyval == 0) return fail(fmt::format("unknown key {} in accelerator {}", key, accelerator));
    return lowered;
  }
  return candidate;
}

}  // namespace tolvek::desktop
