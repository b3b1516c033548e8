/*
 * Registers the "plugin:menu|..." commands through which pages build, change, query and pop up
 * menus. A call names its node by rid and kind; add_menu_operation resolves that pair, runs the
 * operation and turns its Result into the reply, while "new" has no node yet and replies for
 * itself. Arguments are parsed and nodes resolved before the menu lock is taken, the trees are
 * read or changed inside a with_menus step, and item references for the answer are made after it.
 * Nodes live in the App's resource table and in the trees that hold them, so leaving one does not
 * end the other.
 */
#include "desktop/plugins/menu_commands.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/plugins/menu_native.hpp"
#include "desktop/plugins/os_and_path_commands.hpp"
#include "desktop/plugins/resources.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::desktop {
namespace {

namespace bj = boost::json;

// An optional object argument; none gives an empty object.
Result<bj::object> object_arg(const CommandCall& call, std::string_view key) {
  auto value = TRY(optional_arg<bj::value>(call, call.name, key));
  if (!value) return bj::object{};
  if (!value->is_object()) return fail(json::invalid_args(key, call.name, "expected an object"));
  return std::move(value->as_object());
}

// "Icon" is missing from the name table that menu_kind_from_name reads, so it is told apart here:
// the page gets a "not supported" answer for it, and an invalid-argument answer for a name that is
// simply unknown.
Result<MenuKind> kind_of(std::string_view command, std::string_view key, const std::string& name) {
  auto kind = menu_kind_from_name(name);
  if (!kind) {
    if (name == "Icon") return fail(not_supported("icon menu items"));
    return fail(json::invalid_args(key, command, fmt::format("unknown menu item kind {}", name)));
  }
  return *kind;
}

// A [rid, kind] pair.
Result<std::shared_ptr<MenuNode>> node_of(App& app, std::string_view command, std::string_view key,
                                          const bj::value& value) {
  const auto* pair = value.if_array();
  if (!pair || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_string())
    return fail(json::invalid_args(key, command, "expected a [rid, kind] pair"));
  // is_number() lets fractions and negative numbers through as well, so the conversion to
  // ResourceId has its own error path.
  auto rid = json::from_value<ResourceId>((*pair)[0]);
  if (!rid) return fail(json::invalid_args(key, command, rid.error()));
  auto kind = TRY(kind_of(command, key, std::string((*pair)[1].get_string())));
  auto node = TRY(resource_table(app)->get<MenuNode>(*rid));
  // The kind sent must match the kind the node was made with. If rid 5 is a submenu, [5, "Check"]
  // fails as an invalid resource, although the rid itself exists.
  if (node->kind != kind) return fail(invalid_resource(*rid));
  return node;
}

// Resolves the whole list in order, or fails at the first bad entry without handing back a partial
// list; callers can therefore insert the result in a single step. An empty list is valid and gives
// no items.
Result<std::vector<std::shared_ptr<MenuNode>>> items_of(App& app, std::string_view command, std::string_view key,
                                                        const bj::value& value) {
  const auto* list = value.if_array();
  if (!list) return fail(json::invalid_args(key, command, "expected a list of [rid, kind] pairs"));
  std::vector<std::shared_ptr<MenuNode>> items;
  for (const auto& entry : *list) {
    auto node = TRY(node_of(app, command, key, entry));
    items.push_back(std::move(node));
  }
  return items;
}

// [rid, kind, id] of a node; a node whose id was closed gets a new one.
bj::value item_ref(App& app, const std::shared_ptr<MenuNode>& node) {
  auto table = resource_table(app);
  // The search compares addresses, not the page's id strings, because two nodes may carry the same
  // id. A rid of 0 stands for "not in the table".
  ResourceId rid = table->find<MenuNode>([&](const MenuNode& n) { return &n == node.get(); });
  if (rid == 0) rid = table->add(node);
  return bj::array{rid, menu_kind_name(node->kind), node->id};
}

using MenuOperation = std::function<Result<bj::value>(CommandCall&, const std::shared_ptr<MenuNode>&)>;

// The operation returns its outcome and must not reply itself: this wrapper sends exactly one
// reply, on a bad node, on a failed operation or on success. The lock is not held when the
// operation starts, so the operation takes it with with_menus where it needs it.
void add_menu_operation(App& app, std::string_view name, MenuOperation operation) {
  app.add_framework_command(fmt::format("plugin:menu|{}", name), [operation](CommandCall& call) {
    auto node = menu_arg(call);
    if (!node) return call.reply.fail(node.error());
    auto result = operation(call, *node);
    if (!result) return call.reply.fail(result.error());
    call.reply.succeed(*result);
  });
}

// Shared by append (no position), prepend (0) and insert (the page's position). The entries become
// nodes before the lock is taken, and insert_menu_items checks them all before it changes the
// menu, so a refused call leaves the menu as it was.
Result<bj::value> insert_items(CommandCall& call, const std::shared_ptr<MenuNode>& menu,
                                 std::optional<std::size_t> position) {
  auto value = TRY(json_arg<bj::value>(call, call.name, "items"));
  auto items = TRY(items_of(*call.app, call.name, "items", value));
  TRY(with_menus([&](MenuTrees& trees) { return insert_menu_items(trees, *menu, items, position); }));
  return bj::value(nullptr);
}

// Reads or writes one flag or text of an item; the item kinds that lack it are refused.
template <typename T>
void add_property(App& app, std::string_view getter, std::string_view setter, std::string_view key,
                  T MenuFields::*member, bool (*applies)(const MenuNode&)) {
  // The stored commands outlive this call, so they capture an owned copy of the key rather than
  // the view.
  const std::string property(key);
  add_menu_operation(app, getter, [member, applies, property](CommandCall&, const std::shared_ptr<MenuNode>& node)
                                      -> Result<bj::value> {
    return with_menus([&](const MenuTrees& trees) -> Result<bj::value> {
      if (!applies(*node)) return fail(fmt::format("a {} has no {}", menu_kind_name(node->kind), property));
      // The JSON value is made while the lock is held and owns its data, so nothing in the reply
      // refers back to the tree.
      return bj::value(trees[*node].*member);
    });
  });
  add_menu_operation(app, setter, [member, applies, property](CommandCall& call, const std::shared_ptr<MenuNode>& node)
                                      -> Result<bj::value> {
    // The new value is parsed to T before the lock, so an argument of the wrong type fails without
    // touching the trees.
    auto value = TRY(json_arg<T>(call, call.name, property));
    return with_menus([&](MenuTrees& trees) -> Result<bj::value> {
      if (!applies(*node)) return fail(fmt::format("a {} has no {}", menu_kind_name(node->kind), property));
      // Only the stored data changes. Widgets already built keep their old look until
      // build_native_menu runs again for the menu.
      trees[*node].*member = std::move(value);
      return bj::value(nullptr);
    });
  });
}

// Quit and CloseWindow have a text that can be changed; the separator and top-level menus do not.
bool has_text(const MenuNode& n) { return n.kind != MenuKind::menu && !(n.kind == MenuKind::predefined && n.predefined == PredefinedItem::separator); }
// Submenus pass this test, which is why set_accelerator has to exclude them separately.
bool can_be_enabled(const MenuNode& n) { return n.kind != MenuKind::menu && n.kind != MenuKind::predefined; }
bool is_check(const MenuNode& n) { return n.kind == MenuKind::check; }

}  // namespace

// Packs the two separate arguments into a [rid, kind] pair so that node_of applies the same checks
// here as to list entries. A failure in the pair is reported under rid_key, even when the kind is
// the bad half.
Result<std::shared_ptr<MenuNode>> menu_arg(const CommandCall& call, std::string_view rid_key, std::string_view kind_key) {
  auto rid = TRY(json_arg<ResourceId>(call, call.name, rid_key));
  auto kind = TRY(json_arg<std::string>(call, call.name, kind_key));
  return node_of(*call.app, call.name, rid_key, bj::array{rid, kind});
}

void add_menu_commands(App& app) {
  resource_table(app);
  app.add_framework_command("plugin:menu|new", [](CommandCall& call) {
    // Lambdas without a Result return type cannot use TRY here, so each failure replies and
    // returns by hand.
    auto kind_name = json_arg<std::string>(call, call.name, "kind");
    if (!kind_name) return call.reply.fail(kind_name.error());
    auto kind = kind_of(call.name, "kind", *kind_name);
    if (!kind) return call.reply.fail(kind.error());
    auto options = object_arg(call, "options");
    if (!options) return call.reply.fail(options.error());
    const bj::object opts = std::move(*options);
    auto draft = menu_node_draft(*kind, opts, call.name);
    if (!draft) return call.reply.fail(draft.error());
    auto handler_value = optional_arg<bj::value>(call, call.name, "handler");
    if (!handler_value) return call.reply.fail(handler_value.error());
    // The argument is first read as plain JSON to see whether it is there at all; only a handler
    // that is present has to be a valid channel.
    if (*handler_value) {
      auto handler = channel_arg(call, call.name, "handler");
      if (!handler) return call.reply.fail(handler.error());
      draft->fields.handler = *handler;
    }
    // From here the node's fields can only be reached through MenuTrees, so even this node, which
    // nobody else knows yet, gets its children in a with_menus step.
    auto node = std::make_shared<MenuNode>(std::move(*draft));
    // The presence of "items" matters, not its length: for a kind that holds no items, even an
    // empty list is refused by insert_menu_items.
    if (const auto* items = opts.if_contains("items")) {
      auto children = items_of(*call.app, call.name, "items", *items);
      if (!children) return call.reply.fail(children.error());
      Status done = with_menus(
          [&](MenuTrees& trees) { return insert_menu_items(trees, *node, *children, std::nullopt); });
      if (!done) return call.reply.fail(done.error());
    }
    // The node enters the table last, so a failure in the handler or the children leaves no
    // resource behind; the half-built node just goes away with its pointer.
    const ResourceId rid = resource_table(*call.app)->add(node);
    call.reply.succeed(bj::array{rid, node->id});
  });

  add_menu_operation(app, "append", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) {
    return insert_items(call, menu, std::nullopt);
  });
  add_menu_operation(app, "prepend", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) {
    return insert_items(call, menu, 0);
  });
  add_menu_operation(app, "insert", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) -> Result<bj::value> {
    auto position = TRY(json_arg<std::size_t>(call, call.name, "position"));
    return insert_items(call, menu, position);
  });
  // Takes the item out of this menu only, not out of the resource table, so its rid can still be
  // used to insert it elsewhere. Naming a node that is not a direct item is an error here, whereas
  // remove_at answers null for a position past the end.
  add_menu_operation(app, "remove", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) -> Result<bj::value> {
    auto value = TRY(json_arg<bj::value>(call, call.name, "item"));
    auto item = TRY(node_of(*call.app, call.name, "item", value));
    return with_menus([&](MenuTrees& trees) -> Result<bj::value> {
      if (!menu->holds_items()) return fail(fmt::format("a {} holds no items", menu_kind_name(menu->kind)));
      if (!remove_menu_item(trees, *menu, *item)) return fail(fmt::format("{} is not an item of this menu", item->id));
      return bj::value(nullptr);
    });
  });
  add_menu_operation(app, "remove_at", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) -> Result<bj::value> {
    auto position = TRY(json_arg<std::size_t>(call, call.name, "position"));
    // The step returns a shared pointer, which keeps the removed node alive after the lock is
    // released, until item_ref has found or made its rid.
    auto removed = TRY(with_menus([&](MenuTrees& trees) -> Result<std::shared_ptr<MenuNode>> {
      if (!menu->holds_items()) return fail(fmt::format("a {} holds no items", menu_kind_name(menu->kind)));
      return remove_menu_item_at(trees, *menu, position);
    }));
    if (!removed) return bj::value(nullptr);
    return item_ref(*call.app, removed);
  });
  add_menu_operation(app, "items", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) -> Result<bj::value> {
    auto items = TRY(with_menus([&](const MenuTrees& trees) -> Result<std::vector<std::shared_ptr<MenuNode>>> {
      if (!menu->holds_items()) return fail(fmt::format("a {} holds no items", menu_kind_name(menu->kind)));
      // Copies the list of pointers, so the loop below can work on it without the lock while other
      // calls change the menu.
      return trees[*menu].items;
    }));
    bj::array out;
    for (const auto& item : items) out.push_back(item_ref(*call.app, item));
    return bj::value(std::move(out));
  });
  add_menu_operation(app, "get", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) -> Result<bj::value> {
    auto id = TRY(json_arg<std::string>(call, call.name, "id"));
    auto found = TRY(with_menus([&](const MenuTrees& trees) -> Result<std::shared_ptr<MenuNode>> {
      if (!menu->holds_items()) return fail(fmt::format("a {} holds no items", menu_kind_name(menu->kind)));
      // Looks at direct items only, not inside submenus. Ids given by pages are not checked for
      // uniqueness, so the first match in menu order wins.
      for (const auto& item : trees[*menu].items)
        if (item->id == id) return item;
      return std::shared_ptr<MenuNode>();
    }));
    if (!found) return bj::value(nullptr);
    return item_ref(*call.app, found);
  });

  add_property<std::string>(app, "text", "set_text", "text", &MenuFields::text, has_text);
  add_property<bool>(app, "is_enabled", "set_enabled", "enabled", &MenuFields::enabled, can_be_enabled);
  add_property<bool>(app, "is_checked", "set_checked", "checked", &MenuFields::checked, is_check);
  add_menu_operation(app, "set_accelerator", [](CommandCall& call, const std::shared_ptr<MenuNode>& node)
                                                  -> Result<bj::value> {
    auto accelerator = TRY(optional_arg<std::string>(call, call.name, "accelerator"));
    // Stays empty when the page sends no accelerator, and storing it then clears the one the item
    // had.
    std::optional<std::string> gtk;
    if (accelerator) {
      auto parsed = gtk_accelerator(*accelerator);
      if (!parsed) return fail(json::invalid_args("accelerator", call.name, parsed.error()));
      gtk = std::move(*parsed);
    }
    return with_menus([&](MenuTrees& trees) -> Result<bj::value> {
      if (!can_be_enabled(*node) || node->kind == MenuKind::submenu)
        return fail(fmt::format("a {} has no accelerator", menu_kind_name(node->kind)));
      trees[*node].accelerator = std::move(gtk);
      return bj::value(nullptr);
    });
  });

  add_menu_operation(app, "popup", [](CommandCall& call, const std::shared_ptr<MenuNode>& menu) -> Result<bj::value> {
    // The kind is const, so it can be read without the lock.
    if (!menu->holds_items()) return fail(fmt::format("a {} cannot be popped up", menu_kind_name(menu->kind)));
    auto label = TRY(optional_arg<std::string>(call, call.name, "window"));
    auto at = TRY(optional_arg<bj::value>(call, call.name, "at"));
    std::optional<Position> position;
    if (at) {
      if (!at->is_object()) return fail(json::invalid_args("at", call.name, "expected {x, y} in logical pixels"));
      auto x = at->as_object().if_contains("x");
      auto y = at->as_object().if_contains("y");
      if (!x || !y || !x->is_number() || !y->is_number())
        return fail(json::invalid_args("at", call.name, "expected {x, y} in logical pixels"));
      // Whole numbers and fractions are both accepted, and fractions are cut toward zero: {x:
      // 10.7, y: 20} becomes 10, 20.
      position = Position{static_cast<int>(x->to_number<double>()), static_cast<int>(y->to_number<double>())};
    }
    // The named window comes first, then the window the call came from, then an empty label. Only
    // a window the page named explicitly must exist; otherwise the menu opens without one, at the
    // pointer.
    const std::string target = label.value_or(call.window.value_or(""));
    auto window = call.app->window(target);
    if (label.has_value() && !window) return fail(fmt::format("window not found: {}", target));
    MenuActivation activation{call.app, target, std::nullopt};
    // GTK work belongs on the main thread. The call waits for it, which is what keeps the locals
    // captured by reference valid. The menu lock must not be held here, since building the widgets
    // takes it on the main thread.
    TRY(run_on_main_blocking([&] { return popup_native_menu(menu, activation, window, position); }));
    return bj::value(nullptr);
  });

  // These names are still registered, so a page that calls them gets a clear "not supported"
  // answer. The text is made once for each command and copied into its handler.
  for (auto key : {"plugin:menu|set_icon", "plugin:menu|create_default", "plugin:menu|set_as_window_menu"}) {
    const std::string text = not_supported(key);
    app.add_framework_command(key, [text](CommandCall& call) { call.reply.fail(text); });
  }
}

}  // namespace tolvek::desktop
