// The tray icon's menus, texts and actions; the actions are called as the menu calls them, so no
// system-tray host is needed.
#include "app/modes/focus_mode.hpp"
#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/menu_bar.hpp"
#include "app/windows/window_presentation.hpp"
#include "app_windows/window_fixture.hpp"

namespace {

using namespace tolvek;
using test::json::value;

class MenuBar : public test::WindowTest {
 protected:
  // The labels of the menu the icon shows; "---" for a separator.
  std::vector<std::string> menu_labels() {
    std::vector<std::string> out;
    GtkWidget* menu = icon ? icon->menu_widget() : nullptr;
    if (!menu) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) out.emplace_back("---");
      else out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
    g_list_free(children);
    return out;
  }

  void build() {
    auto built = app::build_menu_bar(app);
    ASSERT_TRUE(built) << built.error();
    icon = *built;
  }

  void choose(std::string_view id) {
    app::handle_menu_bar_event(app, id);
    drain_main();
  }

  std::shared_ptr<desktop::TrayIcon> icon;
};

const std::vector<std::string> short_menu = {"Show Tolvek", "---", "About Tolvek", "Quit"};

TEST_F(MenuBar, ShortMenuUntilTheWorkspaceReportsASignedInUser) {
  auto main = open_main();
  ASSERT_TRUE(main);
  build();
  EXPECT_EQ(menu_labels(), short_menu);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(GTK_STATUS_ICON(icon->native_icon()));
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Tolvek");
  g_free(tooltip);

  EXPECT_EQ(page_call("main", "set_workspace_menu_authenticated", {{"authenticated", true}}),
            (value{{"status", 200}, {"body", nullptr}}));
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Show Tolvek", "Pin Tolvek", "Enter Focus Mode", "---",
                                                     "Activate Stealth", "Settings\u2026", "---", "About Tolvek",
                                                     "Quit"}));

  // Only the workspace may switch the menu.
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, false); }));
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_EQ(page_call("settings", "set_workspace_menu_authenticated", {{"authenticated", false}}),
            (value{{"status", 400}, {"body", "Main window required"}}));
  EXPECT_EQ(menu_labels().size(), 9u);
  EXPECT_TRUE(app.window("settings"));

  // Signed out: the short menu again, and Settings closes.
  EXPECT_EQ(page_call("main", "set_workspace_menu_authenticated", {{"authenticated", false}}).at("status"),
            value(200));
  EXPECT_EQ(menu_labels(), short_menu);
  EXPECT_TRUE(run_until([&] { return !app.window("settings"); }));
  EXPECT_FALSE(page_call("main", "set_workspace_menu_authenticated", {{"authenticated", 1}}).at("status") ==
               value(200));
}

TEST_F(MenuBar, SignedInItemsDoNothingBeforeTheUserSignsIn) {
  auto main = open_main();
  ASSERT_TRUE(main);
  build();
  (void)diagnostics::take_queued_reports();
  for (auto id : {app::menu_item_pin, app::menu_item_focus, app::menu_item_stealth, app::menu_item_settings})
    choose(id);
  EXPECT_FALSE(stored_settings());
  EXPECT_FALSE(app.window("settings"));
  EXPECT_TRUE(page_events("main").empty());
  EXPECT_TRUE(diagnostics::take_queued_reports().empty());  // nothing logged
  EXPECT_EQ(menu_labels(), short_menu);
}

TEST_F(MenuBar, ShowBeforeThePagePresentsShowsNothingButRelabels) {
  auto main = open_main();
  ASSERT_TRUE(main);
  build();
  choose(app::menu_item_show);
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(menu_labels().front(), "Hide Tolvek");
  // The refresh before the menu opens puts the truth back.
  app::handle_tray_icon_event(app, desktop::TrayClick::right);
  drain_main();
  EXPECT_EQ(menu_labels().front(), "Show Tolvek");
}

TEST_F(MenuBar, ActionsChangeTheWorkspaceTheSettingsAndTheTexts) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  build();
  EXPECT_EQ(menu_labels().front(), "Hide Tolvek");
  ASSERT_TRUE(app::rebuild_menu_bar_menu(app, "main", true));

  // Pin back and forth: settings, the window's always-on-top state and the text follow.
  choose(app::menu_item_pin);
  EXPECT_EQ(stored_settings()->at_pointer("/prompter/workspacePinned"), value(true));
  EXPECT_EQ(menu_labels()[1], "Unpin");
  EXPECT_TRUE(run_until([&] { return main->is_always_on_top(); }));
  choose(app::menu_item_pin);
  EXPECT_EQ(stored_settings()->at_pointer("/prompter/workspacePinned"), value(false));
  EXPECT_EQ(menu_labels()[1], "Pin Tolvek");
  EXPECT_TRUE(run_until([&] { return !main->is_always_on_top(); }));

  // Stealth on from the menu; off only through the workspace's confirmation.
  choose(app::menu_item_stealth);
  EXPECT_EQ(stored_settings()->at_pointer("/application/stealthMode"), value(true));
  EXPECT_EQ(menu_labels()[4], "Deactivate Stealth");
  choose(app::menu_item_stealth);
  EXPECT_EQ(stored_settings()->at_pointer("/application/stealthMode"), value(true));
  EXPECT_EQ(menu_labels()[4], "Deactivate Stealth");
  EXPECT_EQ(count_events("main", "workspace-stealth-disable-request", value(nullptr)), 1u);

  choose(app::menu_item_focus);
  EXPECT_EQ(count_events("main", "workspace-focus-toggle", value(nullptr)), 1u);
  app::focus_mode_active() = true;
  app::handle_tray_icon_event(app, desktop::TrayClick::right);
  drain_main();
  EXPECT_EQ(menu_labels()[2], "Exit Focus Mode");

  // Show hides a shown workspace; the next one restores it with the tray's event.
  choose(app::menu_item_show);
  EXPECT_TRUE(run_until([&] { return !main->is_mapped(); }));
  EXPECT_EQ(menu_labels().front(), "Show Tolvek");
  choose(app::menu_item_show);
  EXPECT_TRUE(run_until([&] { return main->is_mapped(); }));
  EXPECT_EQ(menu_labels().front(), "Hide Tolvek");
  EXPECT_EQ(count_events("main", "workspace-restored", value("tray")), 1u);

  // A left click brings back a minimised workspace.
  gtk_window_iconify(toplevel("Tolvek"));
  ASSERT_TRUE(run_until([&] { return main->is_minimized(); }));
  app::handle_tray_icon_event(app, desktop::TrayClick::left);
  EXPECT_TRUE(run_until([&] { return !main->is_minimized(); }));
  EXPECT_EQ(count_events("main", "workspace-restored", value("tray")), 2u);

  // Settings and About open off the main thread. A second request waits on the creation lock, so
  // it returns once the menu's creation has finished.
  choose(app::menu_item_settings);
  EXPECT_TRUE(run_until([&] { return app.window("settings") != nullptr; }));
  EXPECT_TRUE(off_main([&] { return app::request_settings_window(app, false); }));
  choose(app::menu_item_about);
  EXPECT_TRUE(run_until([&] { return app.window("about") != nullptr; }));
  EXPECT_TRUE(off_main([&] { return app::show_about_window(app); }));
}

TEST_F(MenuBar, TogglingThePinFromTheCommandFollowsTheStoredState) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  EXPECT_EQ(page_call("main", "toggle_workspace_pin"), (value{{"status", 200}, {"body", true}}));
  EXPECT_TRUE(run_until([&] { return main->is_always_on_top(); }));
  EXPECT_EQ(page_call("main", "toggle_workspace_pin").at("body"), value(false));
  EXPECT_TRUE(run_until([&] { return !main->is_always_on_top(); }));

  // A settings file that cannot be read is not overwritten, and the window stays as it was.
  write_settings("{ broken");
  auto answer = page_call("main", "toggle_workspace_pin");
  EXPECT_EQ(answer.at("status"), value(400));
  drain_main();
  EXPECT_FALSE(main->is_always_on_top());
  std::ifstream in(settings_path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{ broken");
}

TEST_F(MenuBar, QuitEndsTheEventLoop) {
  build();
  desktop::post_to_main([this] { app::handle_menu_bar_event(app, app::menu_item_quit); });
  EXPECT_EQ(app.run(), 0);
}

}  // namespace
