#include "desktop/plugins/tray_icon.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>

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

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace
}  // namespace tolvek::desktop
