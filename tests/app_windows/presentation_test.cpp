// The workspace's presentation under Xvfb and openbox: no compositor, so a cloaked window is mapped
// with its page covered, and the page keeps getting the animation frames its handshake waits for.
#include <thread>

#include "app/windows/settings_window.hpp"
#include "app/windows/window_presentation.hpp"
#include "app_windows/window_fixture.hpp"
#include "support/window_pixels.hpp"

namespace {

using namespace tolvek;
using test::json::value;

class Presentation : public test::WindowTest {};

TEST_F(Presentation, WorkspaceIsCoveredUntilItsPagePresentsAndRevealsAndGetsItsFramesMeanwhile) {
  auto main = open_main();
  ASSERT_TRUE(main);
  test::colour_cover_and_page(*main);
  main->set_cloaked(true);
  main->show();
  drain_main();
  EXPECT_TRUE(main->is_visible());  // shown, but cloaked
  EXPECT_TRUE(run_until([&] { return test::shows_cover(*main); }));

  EXPECT_EQ(page_call("main", "present_workspace_window"), (value{{"status", 200}, {"body", true}}));
  drain_main();
  EXPECT_TRUE(step_recorded("workspace_presented"));
  // A second present answers false and does nothing more.
  EXPECT_EQ(page_call("main", "present_workspace_window").at("body"), value(false));
  // The page's handshake waits for two animation frames between its present and its reveal: a
  // covered page gets them (an unmapped one would wait for the fallback).
  main->evaluate_script("requestAnimationFrame(() => requestAnimationFrame(() => window.__call('report', { tag: 'frames' })));");
  // (Nothing uncloaks the window in this test: frames that come at all come while it is covered.)
  EXPECT_TRUE(run_until([&] { return report("frames").has_value(); }));
  EXPECT_TRUE(test::shows_cover(*main)) << "the page shows before its reveal";

  EXPECT_EQ(page_call("main", "reveal_workspace_window"), (value{{"status", 200}, {"body", nullptr}}));
  EXPECT_TRUE(run_until([&] { return test::shows_page(*main); }));
  EXPECT_TRUE(step_recorded("workspace_revealed"));

  // The fallback after the reveal changes nothing and records nothing.
  app::uncloak_workspace_fallback(*main);
  EXPECT_FALSE(step_recorded("workspace_uncloak_fallback"));
  EXPECT_FALSE(app::fallback_flag.load());
}

// The workspace's start readies nothing for Settings (an unused window holds a web process's memory);
// the page's word that Settings is about to be opened makes it ahead, hidden, and a second word while
// it waits changes nothing.
TEST_F(Presentation, SettingsIsMadeAheadWhenTheWorkspaceSaysItIsNearNotAtItsReveal) {
  auto main = open_main();
  ASSERT_TRUE(main);
  EXPECT_EQ(page_call("main", "present_workspace_window").at("status"), value(200));
  EXPECT_EQ(page_call("main", "reveal_workspace_window").at("status"), value(200));
  drain_main();
  EXPECT_FALSE(desktop::spare_web_view_asked_for(app));
  EXPECT_FALSE(app.window("settings"));

  EXPECT_EQ(page_call("main", "prepare_auxiliary_window"), (value{{"status", 200}, {"body", nullptr}}));
  // The window is registered as it is made, and held for the request just after.
  ASSERT_TRUE(run_until([&] {
    auto made = app.window("settings");
    return made && app::settings_held_for_request(app, *made);
  }));
  auto settings = app.window("settings");
  EXPECT_FALSE(settings->is_visible());
  EXPECT_EQ(page_call("main", "prepare_auxiliary_window").at("status"), value(200));
  drain_main();
  EXPECT_EQ(app.window("settings"), settings);
  EXPECT_FALSE(desktop::spare_web_view_asked_for(app));
}

TEST_F(Presentation, RevealBeforePresentUncloaksAndTheLaterPresentStillShows) {
  auto main = open_main();
  ASSERT_TRUE(main);
  main->set_cloaked(true);
  EXPECT_EQ(page_call("main", "reveal_workspace_window").at("status"), value(200));
  EXPECT_TRUE(step_recorded("workspace_revealed"));
  drain_main();
  EXPECT_FALSE(main->is_cloaked());
  EXPECT_FALSE(main->is_mapped());  // never shown yet
  EXPECT_EQ(page_call("main", "present_workspace_window").at("body"), value(true));
  EXPECT_TRUE(run_until([&] { return main->is_mapped(); }));
}

TEST_F(Presentation, OnlyTheRightWindowsMaySignal) {
  auto main = open_main();
  ASSERT_TRUE(main);
  config::WindowConfig about_config;
  about_config.label = "about";
  about_config.title = "About";
  about_config.visible = false;
  auto about = app.create_window(about_config);
  ASSERT_TRUE(about);
  ASSERT_TRUE(page_ready("about"));
  struct Case {
    std::string label, command, error;
  };
  const Case cases[] = {
      {"about", "present_workspace_window", "only the workspace can signal its first render"},
      {"about", "reveal_workspace_window", "only the workspace can reveal itself"},
      {"main", "present_auxiliary_window", "this window cannot be presented through the ready signal"},
      {"main", "reveal_auxiliary_window", "this window cannot be revealed through the ready signal"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_call(c.label, c.command), (value{{"status", 400}, {"body", c.error}})) << c.command;
  EXPECT_FALSE(app::presented_flag.load());
  EXPECT_FALSE(app::revealed_flag.load());
}

TEST_F(Presentation, FallbackUncloaksAWorkspaceThatNeverPresents) {
  auto main = open_main();
  ASSERT_TRUE(main);
  test::colour_cover_and_page(*main);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app::show_workspace_cloaked(app, main, false));
  drain_main();
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(run_until([&] {
    return test::shows_cover(*main) || std::chrono::steady_clock::now() - started > std::chrono::milliseconds(4500);
  }));

  // Before presentation a hidden workspace is neither toggled on nor restored.
  main->hide();
  EXPECT_EQ(page_call("main", "toggle_workspace_window"), (value{{"status", 200}, {"body", nullptr}}));
  ASSERT_TRUE(app::restore_workspace_window(app, "second_launch"));
  drain_main();
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(count_events("main", "workspace-restored", value("second_launch")), 0u);

  main->show();
  ASSERT_TRUE(run_until([&] { return test::shows_page(*main); }, std::chrono::seconds(60)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  EXPECT_TRUE(app::fallback_flag.load());
  EXPECT_TRUE(step_recorded("workspace_uncloak_fallback"));

  // A reveal after the fallback does nothing; from now on show requests act.
  EXPECT_EQ(page_call("main", "reveal_workspace_window").at("status"), value(200));
  EXPECT_FALSE(step_recorded("workspace_revealed"));
  EXPECT_EQ(page_call("main", "toggle_workspace_window").at("status"), value(200));
  EXPECT_TRUE(run_until([&] { return !main->is_mapped(); }));
  EXPECT_EQ(page_call("main", "toggle_workspace_window").at("status"), value(200));
  EXPECT_TRUE(run_until([&] { return main->is_mapped(); }));
}

TEST_F(Presentation, SecondStartRestoresAHiddenOrMinimisedWorkspaceWithItsEvent) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  const auto second_start = [&] {
    // The single-instance listener calls from its own thread.
    std::thread([&] { app::on_second_instance(app, {"tolvek"}, "/"); }).join();
    drain_main();
  };

  // Visible and not minimised: focused, no event.
  second_start();
  EXPECT_EQ(count_events("main", "workspace-restored", value("second_launch")), 0u);

  main->hide();
  ASSERT_TRUE(run_until([&] { return !main->is_mapped(); }));
  second_start();
  EXPECT_TRUE(run_until([&] { return main->is_mapped(); }));
  EXPECT_EQ(count_events("main", "workspace-restored", value("second_launch")), 1u);

  gtk_window_iconify(toplevel("Tolvek"));
  ASSERT_TRUE(run_until([&] { return main->is_minimized(); }));
  second_start();
  EXPECT_TRUE(run_until([&] { return !main->is_minimized(); }));
  EXPECT_EQ(count_events("main", "workspace-restored", value("second_launch")), 2u);
}

TEST_F(Presentation, CentresOnTheMonitorAndPinsAnOversizedWindowToItsCorner) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  const auto monitor = desktop::primary_monitor();
  ASSERT_TRUE(monitor);
  main->set_size({640, 480});
  ASSERT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{640, 480}; }));
  ASSERT_TRUE(app::center_window_on_monitor(*main));
  const auto outer = main->outer_size();
  const desktop::Position centred{monitor->position.x + (monitor->size.width - outer.width) / 2,
                                  monitor->position.y + (monitor->size.height - outer.height) / 2};
  EXPECT_TRUE(run_until([&] { return main->outer_position() == centred; }))
      << main->outer_position().x << "," << main->outer_position().y;

  main->set_min_size(std::nullopt);
  main->set_size({monitor->size.width + 200, monitor->size.height + 200});
  ASSERT_TRUE(run_until([&] { return main->outer_size().width > monitor->size.width; }));
  ASSERT_TRUE(app::center_window_on_monitor(*main));
  EXPECT_TRUE(run_until([&] { return main->outer_position() == monitor->position; }))
      << main->outer_position().x << "," << main->outer_position().y;
}

}  // namespace
