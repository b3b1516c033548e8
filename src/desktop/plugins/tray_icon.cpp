/*
 * Puts one GtkStatusIcon, its click callbacks and its menu behind TrayIcon, with everything kept
 * in a heap-allocated State. GTK signals reach the static functions of State with a raw State
 * pointer as their data, and these call the stored handlers and then open the menu. The tray watch
 * holds the same pointer and recomputes the icon's visibility whenever a tray comes or goes. State
 * must therefore outlive the signal connections and the watch, which is why the destructor takes
 * things down in a fixed order.
 */
#include "desktop/plugins/tray_icon.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/glib_ptr.hpp"
#include "desktop/plugins/tray_host.hpp"

namespace tolvek::desktop {

// GtkStatusIcon is the XEmbed tray protocol that X11 trays speak; GTK marks it deprecated in
// favour of nothing on GTK 3.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct TrayIcon::State {
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  bool show_menu_on_left_click = false;
  std::function<void(TrayClick)> on_click;
  std::function<void(const std::string&)> on_item;
  std::function<GtkWidget*()> build_menu;
  // Kept from the options because use_themed_icon needs the name again after a picture has
  // replaced the themed icon.
  std::string icon_name;
  std::vector<std::string> item_ids;  // owned strings the menu items point at
  // What the program asked for; the icon is shown only while a tray also runs to hold it. Without
  // one the toolkit's icon is a shown window of its own, which anything that shows the program's
  // windows again puts on the screen as a small framed window; each tray that comes gets the icon
  // made afresh and docked at the tray's size.
  bool wanted_visible = true;
  std::unique_ptr<TrayHostWatch> host;

  // Both set_visible and the tray watch come through here, so a tray that arrives late still
  // honours an earlier request to hide. A null host counts as no tray.
  void show_if_hosted() { gtk_status_icon_set_visible(icon, wanted_visible && host && host->present()); }

  // Placed next to the icon by the tray's geometry; the click's button and time let the menu
  // take the pointer grab.
  void popup_menu(guint button, guint32 time) {
    // A builder takes precedence even when it returns null, in which case nothing opens; the menu
    // of set_menu is used only when no builder is set.
    GtkWidget* shown = build_menu ? build_menu() : menu;
    if (shown) gtk_menu_popup(GTK_MENU(shown), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  }
  static void activated(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // The click handler runs before the menu is built or shown, so changes it makes to the menu
    // already appear in this opening.
    if (self->on_click) self->on_click(TrayClick::left);
    if (self->show_menu_on_left_click) self->popup_menu(1, gtk_get_current_event_time());
  }
  static void popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->on_click) self->on_click(TrayClick::right);
    self->popup_menu(button, time);
  }
  static void item_chosen(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<State*>(data);
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), "tolvek-item-id"));
    // The id is a pointer into item_ids, valid as long as the menu that set_menu built alongside
    // it.
    if (id && self->on_item) self->on_item(*id);
  }
};

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}

TrayIcon::~TrayIcon() {
  // The watch goes first: its callback uses the icon, which is released below. The signal handlers
  // are cut before the last unref because the icon may have other owners and would otherwise call
  // into a freed State.
  state_->host.reset();
  if (state_->menu) gtk_widget_destroy(state_->menu);
  if (state_->icon) {
    g_signal_handlers_disconnect_by_data(state_->icon, state_.get());
    gtk_status_icon_set_visible(state_->icon, FALSE);
    g_object_unref(state_->icon);
  }
}

// On failure no tray is returned and what was built so far is released; the click signals are
// connected only once the icon and tooltip are in place.
Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TrayOptions& options) {
  auto state = std::make_unique<State>();
  state->show_menu_on_left_click = options.show_menu_on_left_click;
  state->icon_name = options.icon_name;
  state->icon = gtk_status_icon_new_from_icon_name(options.icon_name.c_str());
  if (!state->icon) return fail("Could not create the tray icon");
  // The raw pointer stays good when the unique_ptr is moved into the TrayIcon, since State itself
  // does not move. The watch reports only changes, so the state at the start has to be applied by
  // the call that follows.
  state->host = std::make_unique<TrayHostWatch>([raw = state.get()](bool) { raw->show_if_hosted(); });
  state->show_if_hosted();
  // Wrapped before the picture is loaded, so that an early return from TRY runs the destructor and
  // releases the icon and the watch.
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(state)));
  if (!options.icon_path.empty())
    TRY(tray->set_icon(options.icon_path));
  tray->set_tooltip(options.tooltip);
  g_signal_connect(tray->state_->icon, "activate", G_CALLBACK(&State::activated), tray->state_.get());
  g_signal_connect(tray->state_->icon, "popup-menu", G_CALLBACK(&State::popup), tray->state_.get());
  return tray;
}

void TrayIcon::on_click(std::function<void(TrayClick)> handler) { state_->on_click = std::move(handler); }

void TrayIcon::set_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string&)> on_item) {
  // The old menu is destroyed before item_ids is cleared, because its items point at those
  // strings.
  if (state_->menu) gtk_widget_destroy(state_->menu);
  state_->on_item = std::move(on_item);
  state_->item_ids.clear();
  // Reserving for all items keeps push_back from reallocating, which would leave the pointers
  // already attached to earlier items dangling. Separators take no entry: three items with one
  // separator reserve 3 and use 2.
  state_->item_ids.reserve(items.size());
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                            : gtk_menu_item_new_with_label(item.text.c_str());
      // Set before the signal is connected, since changing a check item's state emits "activate"
      // and would look like a choice by the user.
      if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
      gtk_widget_set_sensitive(widget, item.enabled);
      state_->item_ids.push_back(item.id);
      g_object_set_data(G_OBJECT(widget), "tolvek-item-id", &state_->item_ids.back());
      g_signal_connect(widget, "activate", G_CALLBACK(&State::item_chosen), state_.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  state_->menu = menu;
}

Status TrayIcon::set_icon(const std::string& png_path) {
  base::glib::ErrorOut error;
  const base::glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(png_path.c_str(), error.out()));
  if (!pixbuf) {
    return fail(fmt::format("Could not load the tray icon {}: {}", png_path,
                            error ? error.get()->message : "unreadable image"));
  }
  gtk_status_icon_set_from_pixbuf(state_->icon, pixbuf.get());
  return {};
}

Status TrayIcon::set_icon_pixels(const std::vector<std::uint8_t>& rgba, int width, int height) {
  // The product is computed in std::size_t so that large dimensions do not overflow int. A 16 x 16
  // image needs exactly 1024 bytes, with a row stride of 64.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return fail(fmt::format("Tray image of {} bytes does not hold {} x {} RGBA pixels", rgba.size(), width, height));
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the caller's vector after this
  // call.
  const base::glib::Bytes bytes(g_bytes_new(rgba.data(), rgba.size()));
  const base::glib::Object<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  if (!pixbuf) return fail("Could not make the tray image");
  gtk_status_icon_set_from_pixbuf(state_->icon, pixbuf.get());
  return {};
}

bool TrayIcon::set_item_text(const std::string& id, const std::string& text) {
  if (!state_->menu) return false;
  bool found = false;
  const base::glib::List children(gtk_container_get_children(GTK_CONTAINER(state_->menu)));
  for (GList* child = children.get(); child; child = child->next) {
    const auto* item_id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(child->data), "tolvek-item-id"));
    // The search goes on after a match, so items that share an id all get the new text. Separators
    // carry no id and are passed over.
    if (item_id && *item_id == id) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(child->data), text.c_str());
      found = true;
    }
  }
  return found;
}

// An empty function brings back the menu of set_menu.
void TrayIcon::set_menu_builder(std::function<GtkWidget*()> build) { state_->build_menu = std::move(build); }

void TrayIcon::use_themed_icon() { gtk_status_icon_set_from_icon_name(state_->icon, state_->icon_name.c_str()); }

void TrayIcon::set_title(const std::string& text) { gtk_status_icon_set_title(state_->icon, text.c_str()); }
void TrayIcon::set_show_menu_on_left_click(bool on) { state_->show_menu_on_left_click = on; }

void TrayIcon::set_tooltip(const std::string& text) { gtk_status_icon_set_tooltip_text(state_->icon, text.c_str()); }
void TrayIcon::set_visible(bool visible) {
  state_->wanted_visible = visible;
  state_->show_if_hosted();
}
bool TrayIcon::visible() const { return state_->wanted_visible; }
bool TrayIcon::embedded() const { return gtk_status_icon_is_embedded(state_->icon); }
GtkWidget* TrayIcon::menu_widget() const { return state_->menu; }
void* TrayIcon::native_icon() const { return state_->icon; }

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace tolvek::desktop
