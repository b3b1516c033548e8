#include "os/colour_scheme.hpp"

#include <gio/gio.h>

#include <atomic>
#include <string>
#include <string_view>

namespace tolvek::os {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* gnome_interface = "org.gnome.desktop.interface";

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 (or anything else) says nothing.
std::optional<bool> scheme_from_portal_value(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> dark;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) dark = true;
    else if (scheme == 2) dark = false;
  }
  if (value) g_variant_unref(value);
  return dark;
}

std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, portal_name, portal_path, portal_settings, method,
                                                  g_variant_new("(ss)", appearance, "color-scheme"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                                                  nullptr, &error);
    if (!reply) {
      const bool no_such_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (no_such_method) continue;  // an older portal has Read only
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return scheme_from_portal_value(value);
  }
  return std::nullopt;
}

// GSettings of the GNOME interface, when its schema is installed and knows the colour scheme.
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, gnome_interface, TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(gnome_interface) : nullptr;
}

std::optional<bool> gsettings_prefers_dark() {
  GSettings* settings = interface_settings();
  if (!settings) return std::nullopt;
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  std::optional<bool> dark;
  if (scheme && std::string_view(scheme) == "prefer-dark") dark = true;
  else if (scheme && std::string_view(scheme) == "prefer-light") dark = false;
  g_free(scheme);
  g_object_unref(settings);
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
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    auto dark = portal_prefers_dark(bus);
    g_object_unref(bus);
    if (dark) return dark;
  }
  return gsettings_prefers_dark();
}

Status watch_colour_scheme(const std::function<bool()>& on_change) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  WatchState state;

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  guint subscription = 0;
  if (bus) {
    subscription = g_dbus_connection_signal_subscribe(bus, portal_name, portal_settings, "SettingChanged", portal_path,
                                                      appearance, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting_changed,
                                                      &state, nullptr);
  }
  GSettings* settings = interface_settings();
  if (settings) g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(on_gsettings_changed), &state);

  Status watched;
  if (!subscription && !settings) {
    watched = fail(error ? error->message : "no desktop portal and no GNOME interface settings");
  } else {
    while (true) {
      while (!state.changed.exchange(false)) g_main_context_iteration(context, TRUE);
      if (!on_change()) break;
    }
  }
  if (error) g_error_free(error);
  if (settings) g_object_unref(settings);
  if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (bus) g_object_unref(bus);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return watched;
}

}  // namespace tolvek::os
