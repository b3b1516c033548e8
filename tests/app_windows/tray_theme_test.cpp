// The tray glyph follows the desktop's colour scheme: a fake desktop portal on the test's session
// bus answers the colour scheme and announces its changes.
#include <gio/gio.h>

#include <atomic>
#include <thread>

#include "app/windows/menu_bar.hpp"
#include "app/windows/taskbar_theme.hpp"
#include "app_windows/window_fixture.hpp"
#include "os/colour_scheme.hpp"

namespace {

using namespace tolvek;

// Checks the path from the desktop's colour scheme to the colour of the tray icon. FakePortal
// takes the portal's bus name on its own connection and thread, answers ReadOne from an atomic
// value, and sends SettingChanged only when a test calls announce(). The tests either ask
// os::desktop_prefers_dark() directly or build the menu bar and read one pixel of its icon back. A
// test checks owned() before it relies on the portal's answers.
constexpr const char* portal_xml = R"XML(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)XML";

// The settings part of the desktop portal, on a connection and a thread of its own.
class FakePortal {
 public:
  explicit FakePortal(guint32 scheme) : scheme_(scheme) {
    // Started in the body, not the initialiser list: serve() uses the mutex, condition and state,
    // which are declared after thread_ and must exist first.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return state_ != State::starting; });
  }
  ~FakePortal() {
    if (loop_) g_main_loop_quit(loop_);
    // serve() uses this object's members until it returns, so it must end before they are
    // destroyed.
    thread_.join();
  }
  // Needs no lock: the constructor has waited for finish(), which runs once, so state_ no longer
  // changes.
  bool owned() const { return state_ == State::owned; }
  void set_scheme(guint32 scheme) { scheme_ = scheme; }
  // Broadcasts the current scheme; set_scheme() alone tells nobody. Needs owned() to be true,
  // since bus_ is not kept after a failed setup. The flush sends the signal before this returns.
  void announce() {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme_.load())),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  enum class State { starting, owned, failed };

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar *name_space = nullptr, *key = nullptr;
    // The & in the format borrows the strings from parameters, so they are not freed here.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (std::string_view(method) == "ReadOne" && std::string_view(name_space) == "org.freedesktop.appearance" &&
        std::string_view(key) == "color-scheme") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(v)", g_variant_new_uint32(self->scheme_.load())));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
  }

  void finish(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    ready_.notify_all();
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // Object calls are dispatched on the context that is the thread's default at registration, so
    // this comes before it; the loop below runs the same context.
    g_main_context_push_thread_default(context);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name also finds
    // the object.
    if (bus_ && node &&
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr)) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      loop_ = g_main_loop_new(context, FALSE);
      // Reply 1 means this connection is now the name's primary owner; a failed call leaves 0.
      // loop_ is set before finish() so that the constructor's thread sees it once its wait ends.
      finish(result == 1 ? State::owned : State::failed);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    } else {
      finish(State::failed);
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus_) g_object_unref(bus_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Written by the test's thread while call() reads it on the portal's thread.
  std::atomic<guint32> scheme_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::starting;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

class TrayTheme : public test::WindowTest {
 protected:
  // The colour of the icon's opaque pixels: 255 white, 0 black, -1 no image.
  int glyph_channel() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pixbuf = gtk_status_icon_get_pixbuf(GTK_STATUS_ICON(icon->native_icon()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4) return -1;
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Row 7, column 18, four bytes a pixel; the stride is used because rows may be padded. With a
    // stride of 144 the offset is 7 * 144 + 72 = 1080. The red byte is enough, as the glyph is
    // pure white or black.
    const guchar* centre = pixels + 7 * stride + 18 * 4;  // the circle at the top
    return centre[3] == 255 ? centre[0] : -1;
  }
  std::shared_ptr<desktop::TrayIcon> icon;
};

TEST_F(TrayTheme, UnknownSchemeGivesTheLightDesktopsBlackGlyph) {
  EXPECT_EQ(os::desktop_prefers_dark(), std::nullopt);
  auto built = app::build_menu_bar(app);
  ASSERT_TRUE(built) << built.error();
  icon = *built;
  EXPECT_EQ(glyph_channel(), 0);
}

// Scheme 1 is dark, 2 is light and 0 gives no answer. Nothing is announced between the steps, so
// each query has to fetch the value afresh.
TEST_F(TrayTheme, PortalSchemeDecides) {
  FakePortal portal(1);
  ASSERT_TRUE(portal.owned());
  EXPECT_EQ(os::desktop_prefers_dark(), true);
  portal.set_scheme(2);
  EXPECT_EQ(os::desktop_prefers_dark(), false);
  portal.set_scheme(0);  // no preference
  EXPECT_EQ(os::desktop_prefers_dark(), std::nullopt);
}

TEST_F(TrayTheme, WatcherRepaintsTheIconWhenTheSchemeChanges) {
  FakePortal portal(2);
  ASSERT_TRUE(portal.owned());
  auto built = app::build_menu_bar(app);
  ASSERT_TRUE(built) << built.error();
  icon = *built;
  EXPECT_EQ(glyph_channel(), 0);
  app::start_taskbar_theme_watcher(app);

  // The watcher subscribes on its own thread: announce until it has seen a change.
  portal.set_scheme(1);
  // Due at once, then every 200 ms: a signal sent before the watcher has subscribed is lost, so
  // one announcement might not be enough.
  auto next = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_until([&] {
    if (std::chrono::steady_clock::now() >= next) {
      portal.announce();
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }
    return glyph_channel() == 255;
  }));
  // One announcement is enough here, because the white glyph has shown that the watcher is
  // subscribed.
  portal.set_scheme(2);
  portal.announce();
  EXPECT_TRUE(run_until([&] { return glyph_channel() == 0; }));
}

}  // namespace
