/*
 * Paints the tray icon white or black to suit the desktop's colour scheme and repaints it when the
 * scheme changes. The scheme comes from the desktop portal, or from GNOME's settings when the
 * portal states no preference. The watcher blocks a thread of its own with a private main context:
 * change signals just raise a flag, after which the loop reads the scheme afresh and posts the new
 * pixels to the main thread. It ends when there is nothing to watch, or when it finds the tray
 * icon gone after a change.
 */
#include "app/taskbar_theme.hpp"

#include <gio/gio.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/detail/detached_thread.hpp"
#include "app/menu_bar.hpp"
#include "desktop/executors.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::app {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* gnome_interface = "org.gnome.desktop.interface";

TrayImage decode_template() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto& png = tray_template_png();
  TrayImage out;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    // Set before PNG_IMAGE_SIZE, which takes the bytes per pixel from it: RGBA has 4, so a 22 by
    // 22 image needs 1936 bytes. The zero row stride below means rows without padding.
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return out;
  }
  png_image_free(&image);
  // The template is part of the program: it cannot be broken at run time.
  std::fputs("the Tolvek tray template must be a valid PNG\n", stderr);
  std::abort();
}

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 (or anything else) says nothing.
std::optional<bool> scheme_from_portal_value(GVariant* value) {
  // Takes over the caller's reference. ReadOne's answer arrives as the bare number, while Read's
  // has one more variant around it, which this loop peels off. Each inner value is a new
  // reference, so the outer one can be released once the inner is held.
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
    // Waits at most 2000 ms and does not launch a portal that is not running. Only an unknown
    // method leads to the second name; another failure ends the query at once, so a dead portal is
    // not waited for twice.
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
  // g_settings_new aborts the process when the schema is not installed, and so does reading a key
  // the schema lacks, so both are checked first. The caller owns the returned object.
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
  // Stays empty for another value, such as "default", which leaves the choice to the caller.
  std::optional<bool> dark;
  if (scheme && std::string_view(scheme) == "prefer-dark") dark = true;
  else if (scheme && std::string_view(scheme) == "prefer-light") dark = false;
  g_free(scheme);
  g_object_unref(settings);
  return dark;
}

// Lives on the watcher's stack, and the signal handlers hold a bare pointer to it, so it must
// outlast both subscriptions.
struct WatchState {
  std::atomic<bool> changed{false};
};

void on_portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
  const gchar* name_space = nullptr;
  // "&s" borrows the string from the parameters, so there is nothing to free. The new value is
  // ignored because the loop queries the scheme again.
  g_variant_get_child(parameters, 0, "&s", &name_space);
  if (name_space && std::string_view(name_space) == appearance) static_cast<WatchState*>(data)->changed = true;
}

void on_gsettings_changed(GSettings*, const gchar*, gpointer data) { static_cast<WatchState*>(data)->changed = true; }

std::shared_ptr<desktop::TrayIcon> menu_bar_icon(desktop::App& app) {
  auto state = app.store<MenuBarState>();
  if (!state) return nullptr;
  // The shared pointer is copied under the lock, so the icon stays alive for the caller after the
  // lock is released.
  std::lock_guard lock(state->mutex);
  return state->icon;
}

}  // namespace

TrayImage tray_icon_image_for(bool dark) {
  // Decoded once, on first use; each call then recolours its own copy.
  static const TrayImage decoded = decode_template();
  TrayImage image = decoded;
  const std::uint8_t channel = dark ? 255 : 0;
  // Only the colour channels change. Alpha carries the shape and its soft edges: for a dark
  // desktop, (10, 20, 30, 128) becomes (255, 255, 255, 128).
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = channel;
  return image;
}

// An unknown scheme counts as light and gives a black icon.
TrayImage tray_icon_image() { return tray_icon_image_for(desktop_prefers_dark().value_or(false)); }

std::optional<bool> desktop_prefers_dark() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    auto dark = portal_prefers_dark(bus);
    g_object_unref(bus);
    // No answer and "no preference" both come back empty, so either one falls through to GNOME's
    // settings.
    if (dark) return dark;
  }
  return gsettings_prefers_dark();
}

void watch_taskbar_theme(desktop::App& app) {
  GMainContext* context = g_main_context_new();
  // Must come before the subscriptions: D-Bus signals and GSettings changes are delivered to the
  // context that is the thread's default when they are set up. Pushed later, this loop would not
  // be woken by them.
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

  if (!subscription && !settings) {
    TOLVEK_LOG_DIAGNOSTIC("Could not watch the desktop colour scheme: {}",
                          error ? error->message : "no desktop portal and no GNOME interface settings");
  } else {
    // The exchange clears the flag before the scheme is read, so a change signalled during the
    // read causes another pass. Several signals handled before the check lead to a single repaint.
    while (true) {
      while (!state.changed.exchange(false)) g_main_context_iteration(context, TRUE);
      // Looked up only after a change, so once the icon is gone the thread stays blocked until the
      // next change and then ends.
      auto icon = menu_bar_icon(app);
      if (!icon) break;
      TrayImage image = tray_icon_image();
      // The closure owns the pixels and a share of the icon, so both last until the main thread
      // runs it.
      desktop::post_to_main([icon = std::move(icon), image = std::move(image)] {
        if (Status painted = icon->set_icon_pixels(image.rgba, image.width, image.height); !painted)
          TOLVEK_LOG_DIAGNOSTIC("Could not update the tray icon: {}", painted.error());
      });
    }
  }
  if (error) g_error_free(error);
  if (settings) g_object_unref(settings);
  // A nonzero subscription implies a connection, so bus needs no check here. It must be cancelled
  // before the connection reference is dropped.
  if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (bus) g_object_unref(bus);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void start_taskbar_theme_watcher(desktop::App& app) {
  // The App is captured by reference and must outlive the detached thread.
  detail::spawn_detached([&app] { watch_taskbar_theme(app); });
}

}  // namespace tolvek::app
