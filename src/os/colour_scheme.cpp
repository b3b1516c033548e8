/*
 * Asks the desktop portal over D-Bus for the colour scheme and falls back on the GNOME interface
 * settings when the portal gives no preference. Both answers are reduced to an optional: true for
 * dark, false for light, none for neither. The watcher does not read the scheme itself: callbacks
 * for both sources raise one flag in a WatchState on its stack, and its loop, on the same thread,
 * turns the flag into calls of on_change.
 */
#include "os/colour_scheme.hpp"

#include <gio/gio.h>

#include <atomic>
#include <string>
#include <string_view>

#include "base/glib_ptr.hpp"

namespace tolvek::os {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* gnome_interface = "org.gnome.desktop.interface";

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 (or anything else) says nothing.
std::optional<bool> scheme_from_portal_value(base::glib::Variant value) {
  // Read wraps the setting in one variant more than ReadOne does: after the caller has unpacked
  // the reply, a variant holding uint32 1 may still be left, and the loop strips it to the plain
  // number.
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
    value.reset(g_variant_get_variant(value.get()));
  std::optional<bool> dark;
  if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value.get());
    if (scheme == 1) dark = true;
    else if (scheme == 2) dark = false;
  }
  return dark;
}

std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    base::glib::ErrorOut error;
    // Without auto-start a portal that is not running gives an error instead of being launched,
    // and one that hangs holds the caller for about 2000 ms per call. A reply of another type than
    // (v) is an error too, so the unpacking below can rely on its shape.
    const base::glib::Variant reply(g_dbus_connection_call_sync(
        bus, portal_name, portal_path, portal_settings, method, g_variant_new("(ss)", appearance, "color-scheme"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, error.out()));
    if (!reply) {
      // An older portal has Read only.
      if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) continue;
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return scheme_from_portal_value(base::glib::Variant(value));
  }
  return std::nullopt;
}

// GSettings of the GNOME interface, when its schema is installed and knows the colour scheme.
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  const base::glib::Owned<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, gnome_interface, TRUE));
  // g_settings_new ends the process when the schema is not installed, and so does reading an
  // unknown key, so both are checked first.
  if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return nullptr;
  return g_settings_new(gnome_interface);
}

std::optional<bool> gsettings_prefers_dark() {
  const base::glib::Object<GSettings> settings(interface_settings());
  if (!settings) return std::nullopt;
  const base::glib::String scheme(g_settings_get_string(settings.get(), "color-scheme"));
  std::optional<bool> dark;
  // Any other text, such as "default", leaves the answer empty.
  if (scheme && std::string_view(scheme.get()) == "prefer-dark") dark = true;
  else if (scheme && std::string_view(scheme.get()) == "prefer-light") dark = false;
  return dark;
}

struct WatchState {
  std::atomic<bool> changed{false};
};

void on_portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
  const gchar* name_space = nullptr;
  g_variant_get_child(parameters, 0, "&s", &name_space);
  if (name_space && std::string_view(name_space) == appearance) static_cast<WatchState*>(data)->changed = true;
}

void on_gsettings_changed(GSettings*, const gchar*, gpointer data) { static_cast<WatchState*>(data)->changed = true; }

}  // namespace

std::optional<bool> desktop_prefers_dark() {
  if (const base::glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); bus) {
    // Tests whether there is an answer, not what it is: a stated preference for light returns here
    // too.
    if (auto dark = portal_prefers_dark(bus.get())) return dark;
  }
  return gsettings_prefers_dark();
}

Status watch_colour_scheme(const std::function<bool()>& on_change) {
  const base::glib::MainContext context(g_main_context_new());
  // Must come before the subscription and the settings object: both deliver their signals to the
  // context that is the thread's default when they are made, and only this one is iterated below.
  g_main_context_push_thread_default(context.get());
  WatchState state;

  base::glib::ErrorOut error;
  const base::glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  guint subscription = 0;
  if (bus) {
    subscription = g_dbus_connection_signal_subscribe(bus.get(), portal_name, portal_settings, "SettingChanged",
                                                      portal_path, appearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_portal_setting_changed, &state, nullptr);
  }
  const base::glib::Object<GSettings> settings(interface_settings());
  if (settings) g_signal_connect(settings.get(), "changed::color-scheme", G_CALLBACK(on_gsettings_changed), &state);

  Status watched;
  // Subscribing needs no running portal, so this branch is taken only when there is neither a
  // session bus nor a usable schema.
  if (!subscription && !settings) {
    watched = fail(error ? error.get()->message : "no desktop portal and no GNOME interface settings");
  } else {
    // The flag is cleared before on_change runs; signals that arrive meanwhile wait in the context
    // and raise it again at the next iteration. Several dispatched in one iteration give a single
    // call.
    while (true) {
      while (!state.changed.exchange(false)) g_main_context_iteration(context.get(), TRUE);
      if (!on_change()) break;
    }
  }
  // The subscription refers to `state`: it goes before the state does, and the context is left
  // last, once nothing is attached to it.
  if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  if (settings) g_signal_handlers_disconnect_by_data(settings.get(), &state);
  g_main_context_pop_thread_default(context.get());
  return watched;
}

}  // namespace tolvek::os
