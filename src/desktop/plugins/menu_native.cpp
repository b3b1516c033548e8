/*
 * Turns a menu tree into GTK widgets, shows them, and carries the user's choice back to the page
 * or the app. Each showing builds a fresh GtkMenu from the stored fields under the menu lock and
 * puts it in the menu's native field in place of the last one. When an item is chosen,
 * item_activated goes from the widget's binding to the node and then to a handler. Building and
 * showing belong on the GTK main thread.
 */
#include "desktop/plugins/menu_native.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "desktop/app.hpp"
#include "desktop/executors.hpp"
#include "desktop/gtk/native_window.hpp"

namespace tolvek::desktop {

struct NativeMenu {
  GtkWidget* menu = nullptr;
  ~NativeMenu() {
    if (!menu) return;
    // The pointer is captured by value because a posted drop runs after this object is gone.
    GtkWidget* widget = menu;
    auto drop = [widget] {
      gtk_widget_destroy(widget);
      g_object_unref(widget);
    };
    // The last holder may let go on any thread, but widgets may only be destroyed on the main one.
    if (on_main_thread()) drop();
    else post_to_main(drop);
  }
};

namespace {

// What a widget needs to answer a click. The weak pointer keeps old widgets from holding a removed
// item alive; the activation is shared by all bindings of one build.
struct ItemBinding {
  std::weak_ptr<MenuNode> node;
  std::shared_ptr<const MenuActivation> activation;
};

void item_activated(GtkMenuItem* widget, gpointer data) {
  const auto* binding = static_cast<const ItemBinding*>(data);
  auto node = binding->node.lock();
  if (!node) return;
  // The handler is copied out so that sending, closing a window or exiting happens without the
  // lock. An item's own handler goes before the fallback of the activation.
  std::optional<Channel> handler = with_menus([&](MenuTrees& trees) {
    MenuFields& fields = trees[*node];
    // GTK has already toggled the item when this runs, so the widget has the new state, and the
    // next build starts from it.
    if (node->kind == MenuKind::check) fields.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    return fields.handler ? fields.handler : binding->activation->fallback;
  });
  const std::string& id = node->id;
  const PredefinedItem predefined = node->predefined;
  App* app = binding->activation->app;
  // Predefined items act on the app directly and return, so a handler set on one is not called.
  if (node->kind == MenuKind::predefined) {
    if (predefined == PredefinedItem::quit && app) app->exit(0);
    if (predefined == PredefinedItem::close_window && app)
      if (auto window = app->window(binding->activation->window)) window->close();
    return;
  }
  if (handler) handler->send(boost::json::value(id));
}

// GLib calls this when the signal connection ends, which makes the connection the owner of the
// binding.
void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

// The caller holds the lock and passes the trees along, so the recursion into submenus must not
// take it again.
GtkWidget* build_menu_shell(const MenuTrees& trees, const MenuNode& menu,
                            const std::shared_ptr<const MenuActivation>& activation) {
  GtkWidget* shell = gtk_menu_new();
  for (const auto& item : trees[menu].items) {
    const MenuFields& fields = trees[*item];
    GtkWidget* widget = nullptr;
    if (item->kind == MenuKind::predefined && item->predefined == PredefinedItem::separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item->kind == MenuKind::check) {
      widget = gtk_check_menu_item_new_with_label(fields.text.c_str());
      // Must come before the signal is connected: changing the state emits "activate", and
      // item_activated would then ask for the lock this build is holding.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), fields.checked);
    } else {
      widget = gtk_menu_item_new_with_label(fields.text.c_str());
    }
    gtk_widget_set_sensitive(widget, fields.enabled);
    // This only draws the shortcut beside the text; it does not bind the key. Separators have no
    // label child and are passed over.
    if (fields.accelerator)
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label)) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(fields.accelerator->c_str(), &key, &mods);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      }
    if (item->kind == MenuKind::submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu_shell(trees, *item, activation));
    } else if (!(item->kind == MenuKind::predefined && item->predefined == PredefinedItem::separator)) {
      g_object_set_data_full(G_OBJECT(widget), "tolvek-item-id", g_strdup(item->id.c_str()), g_free);
      g_signal_connect_data(widget, "activate", G_CALLBACK(item_activated), new ItemBinding{item, activation},
                            free_binding, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
  gtk_widget_show_all(shell);
  return shell;
}

}  // namespace

GtkWidget* build_native_menu(const std::shared_ptr<MenuNode>& menu, MenuActivation activation) {
  auto shared = std::make_shared<const MenuActivation>(std::move(activation));
  auto native = std::make_shared<NativeMenu>();
  // The widgets of the last build go after the lock: their end may have to wait for the main thread.
  std::shared_ptr<NativeMenu> previous = with_menus([&](MenuTrees& trees) {
    native->menu = build_menu_shell(trees, *menu, shared);
    // Takes a reference of our own, which ~NativeMenu gives back.
    g_object_ref_sink(native->menu);
    return std::exchange(trees[*menu].native, native);
  });
  // The pointer is borrowed: it lasts until the next build of this menu or the end of the node.
  return native->menu;
}

Status popup_native_menu(const std::shared_ptr<MenuNode>& menu, MenuActivation activation,
                         const std::shared_ptr<Window>& window, std::optional<Position> at) {
  GtkWidget* shell = build_native_menu(menu, std::move(activation));
  GtkWidget* toplevel = window ? native_window(*window) : nullptr;
  // A position needs a window that already has its GdkWindow; without one the menu opens at the
  // pointer. With {10, 20} the menu's top left corner goes to that point of the window.
  if (at && toplevel && gtk_widget_get_window(toplevel)) {
    const GdkRectangle rect{at->x, at->y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shell), gtk_widget_get_window(toplevel), &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(shell), nullptr);
  }
  return {};
}

// Gives null for a menu that has not been built yet. The pointer is borrowed, as from
// build_native_menu.
GtkWidget* last_native_menu(const MenuNode& menu) {
  // A build sets its GtkMenu before the tree can reach it, and never again.
  auto native = with_menus([&menu](const MenuTrees& trees) { return trees[menu].native; });
  return native ? native->menu : nullptr;
}

}  // namespace tolvek::desktop
