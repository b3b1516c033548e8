#include "desktop/plugins/tray_icon.hpp"
#include "support/temp_dir.hpp"

#include "support/main_loop.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtk/gtkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
#undef Bool

extern char** environ;

namespace tolvek::desktop {
namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct TrayFixture : ::testing::Test {
  static void SetUpTestSuite() {
    // No accessibility bridge: its bus start-up can stall a loaded machine and is not under test.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
};

std::vector<GtkWidget*> items_of(GtkWidget* menu) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) out.push_back(GTK_WIDGET(it->data));
  g_list_free(children);
  return out;
}

TEST_F(TrayFixture, ClicksAndMenuItemsReachTheirHandlers) {
  auto tray = TrayIcon::create({"", "application-x-executable", "Tolvek", false});
  ASSERT_TRUE(tray) << tray.error();
  std::vector<TrayClick> clicks;
  std::vector<std::string> chosen;
  (*tray)->on_click([&](TrayClick c) { clicks.push_back(c); });
  (*tray)->set_menu({{"show", "Show Tolvek", true, std::nullopt, false},
                     {"", "", true, std::nullopt, true},
                     {"stealth", "Stealth", true, true, false},
                     {"off", "Unavailable", false, std::nullopt, false},
                     {"quit", "Quit", true, std::nullopt, false}},
                    [&](const std::string& id) { chosen.push_back(id); });
  GtkWidget* menu = (*tray)->menu_widget();
  ASSERT_NE(menu, nullptr);
  auto items = items_of(menu);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[2]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[2])));
  EXPECT_FALSE(gtk_widget_get_sensitive(items[3]));

  // The tray host's clicks arrive as the status icon's signals.
  auto* icon = static_cast<GObject*>((*tray)->native_icon());
  g_signal_emit_by_name(icon, "activate");
  g_signal_emit_by_name(icon, "popup-menu", 3u, static_cast<guint>(GDK_CURRENT_TIME));
  EXPECT_EQ(clicks, (std::vector<TrayClick>{TrayClick::left, TrayClick::right}));
  EXPECT_TRUE(gtk_widget_get_visible(menu));  // the right click shows the menu
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[4]));
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "quit"}));

  // A new menu replaces the old one.
  (*tray)->set_menu({{"about", "About", true, std::nullopt, false}}, [&](const std::string& id) { chosen.push_back("new:" + id); });
  auto replaced = items_of((*tray)->menu_widget());
  ASSERT_EQ(replaced.size(), 1u);
  gtk_menu_item_activate(GTK_MENU_ITEM(replaced[0]));
  EXPECT_EQ(chosen.back(), "new:about");

  (*tray)->set_visible(false);
  EXPECT_FALSE((*tray)->visible());
  (*tray)->set_visible(true);
  EXPECT_TRUE((*tray)->visible());
}

TEST_F(TrayFixture, IconFromAPngAndAClearErrorForABadOne) {
  auto tray = TrayIcon::create({});
  ASSERT_TRUE(tray) << tray.error();
  const test::TempDir dir("tray");
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dir / "icon.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  EXPECT_TRUE((*tray)->set_icon((dir / "icon.png").string()));
  std::filesystem::path bad = dir / "bad.png";
  { FILE* f = std::fopen(bad.c_str(), "w"); std::fputs("not a png", f); std::fclose(f); }
  auto result = (*tray)->set_icon(bad.string());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Could not load the tray icon"), std::string::npos);
  EXPECT_FALSE(TrayIcon::create({(dir / "missing.png").string(), "x", "", false}));
}

// A system tray on the test's display: trayer, started and ended by the test.
class Trayer {
 public:
  Trayer() {
    const char* argv[] = {"trayer", "--SetDockType", "true", "--edge", "bottom", nullptr};
    if (posix_spawnp(&pid_, "trayer", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Trayer() { stop(); }
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct XWindowState {
  bool viewable = false;
  int width = 0, height = 0;
};

XWindowState x_state(GtkWidget* widget) {
  XWindowState state;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return state;
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  const bool known = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) != 0;
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (!known) return state;
  return {attributes.map_state == IsViewable, attributes.width, attributes.height};
}

// Whether the window belongs to this process (_NET_WM_PID), so that a tray's own panel, which the
// window manager lists too once it has managed it, is not taken for ours.
bool ours(Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  bool mine = false;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &rest, &data) == Success && data) {
    mine = count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == ::getpid();
    XFree(data);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return mine;
}

// The program's own windows that something could put on the screen: its shown toplevels (a GTK
// toplevel that is shown but has no tray is a framed window of its own once mapped), and those of
// its windows that the window manager lists.
std::string stray_windows() {
  std::string out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next)
    if (gtk_widget_get_visible(GTK_WIDGET(it->data)))
      out += std::string(G_OBJECT_TYPE_NAME(it->data)) + (x_state(GTK_WIDGET(it->data)).viewable ? " (viewable) " : " ");
  g_list_free(windows);
  Display* display = gdk_x11_get_default_xdisplay();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024,
                         False, XA_WINDOW, &type, &format, &count, &rest, &data) == Success && data) {
    const auto* listed = reinterpret_cast<const ::Window*>(data);
    const auto mine = std::count_if(listed, listed + count, [&](::Window w) { return ours(display, w); });
    if (mine > 0) out += std::to_string(mine) + " managed window(s)";
    XFree(data);
  }
  return out;
}

// Everything the toolkit had to do so far is done: a round trip to the server, and the events and
// work it brought handled.
void settle() {
  for (int round = 0; round < 3; ++round) {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
}

bool tray_runs() {
  Display* display = gdk_x11_get_default_xdisplay();
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
}

GtkWidget* tray_plug() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next)
    if (GTK_IS_PLUG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  g_list_free(windows);
  return found;
}

bool docked_at_a_usable_size(TrayIcon& tray) {
  GtkWidget* plug = tray_plug();
  if (!tray.embedded() || !plug) return false;
  const XWindowState state = x_state(plug);
  return state.viewable && state.width >= 16 && state.height >= 16;
}

// The icon follows the tray: no window at all while none runs, docked and shown at a usable size
// when one starts later, and nothing left behind when it goes; a new tray gets the icon again.
TEST_F(TrayFixture, TheIconAppearsOnlyInATrayThatRunsAndLeavesNoWindowWithout) {
  auto tray = TrayIcon::create({"", "application-x-executable", "Tolvek", false});
  ASSERT_TRUE(tray) << tray.error();
  settle();
  EXPECT_EQ(stray_windows(), "") << "without a tray";
  EXPECT_TRUE((*tray)->visible());

  for (int round = 1; round <= 2; ++round) {
    Trayer trayer;
    ASSERT_TRUE(trayer.started()) << "trayer did not start";
    EXPECT_TRUE(test::run_main_loop_until([&] { return docked_at_a_usable_size(**tray); }))
        << "round " << round << ": embedded " << (*tray)->embedded() << ", size "
        << (tray_plug() ? x_state(tray_plug()).width : 0) << "x" << (tray_plug() ? x_state(tray_plug()).height : 0);
    trayer.stop();
    EXPECT_TRUE(test::run_main_loop_until([] { return stray_windows().empty(); }))
        << "round " << round << ", after the tray left: " << stray_windows();
    EXPECT_FALSE((*tray)->embedded());
  }

  // Hidden by the program, a tray that comes does not show it.
  (*tray)->set_visible(false);
  Trayer trayer;
  ASSERT_TRUE(test::run_main_loop_until(tray_runs)) << "trayer did not take the tray";
  settle();
  EXPECT_FALSE((*tray)->embedded());
  EXPECT_EQ(stray_windows(), "");
  (*tray)->set_visible(true);
  EXPECT_TRUE(test::run_main_loop_until([&] { return docked_at_a_usable_size(**tray); }));
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace
}  // namespace tolvek::desktop
