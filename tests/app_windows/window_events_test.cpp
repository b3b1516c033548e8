// What a window tells its own page: moves and resizes (made by the program or, through the window
// manager, by another X client), and close requests that a listening page handles itself.
#include "app/startup/exit_saves.hpp"
#include "app/startup/startup_operations.hpp"
#include "app/windows/auxiliary_windows.hpp"
#include "app_windows/window_events_fixture.hpp"
#include "app_windows/x_client.hpp"
#include "desktop/gtk/native_window.hpp"
#include "os/capture/own_windows.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

namespace {

using namespace tolvek;
using test::json::value;
using test::WindowEvents;
using test::close_requested;
namespace json = boost::json;

TEST_F(WindowEvents, MovesAndResizesReachTheirOwnPageOnly) {
  auto first = open_shown("first", 40, 40);
  auto second = open_shown("second", 600, 300);
  ASSERT_TRUE(first && second);

  first->set_position({150, 120});
  EXPECT_TRUE(last_is("first", "window-moved", value{{"x", 150}, {"y", 120}}))
      << json::serialize(payloads("first", "window-moved"));
  first->set_size({500, 360});
  EXPECT_TRUE(last_is("first", "window-resized", value{{"width", 500}, {"height", 360}}))
      << json::serialize(payloads("first", "window-resized"));

  // Another X client asks the window manager for a new frame, as a user dragging the window would.
  test::x_move_resize(first->x11_window(), 220, 180, 520, 380);
  EXPECT_TRUE(last_is("first", "window-resized", value{{"width", 520}, {"height", 380}}))
      << json::serialize(payloads("first", "window-resized"));
  EXPECT_TRUE(last_is("first", "window-moved", value{{"x", 220}, {"y", 180}}))
      << json::serialize(payloads("first", "window-moved"));
  EXPECT_EQ(first->outer_position(), (desktop::Position{220, 180}));

  // The other page hears only of its own window.
  test::x_move_resize(second->x11_window(), 640, 320, 410, 310);
  EXPECT_TRUE(last_is("second", "window-moved", value{{"x", 640}, {"y", 320}}));
  EXPECT_TRUE(last_is("second", "window-resized", value{{"width", 410}, {"height", 310}}));
  const json::array theirs{value{{"x", 150}, {"y", 120}}, value{{"x", 220}, {"y", 180}},
                           value{{"width", 500}, {"height", 360}}, value{{"width", 520}, {"height", 380}}};
  for (const auto& name : {"window-moved", "window-resized"})
    for (const auto& p : payloads("second", name))
      EXPECT_EQ(std::find(theirs.begin(), theirs.end(), p), theirs.end()) << json::serialize(p);
  for (const auto& p : payloads("first", "window-moved")) EXPECT_NE(p, (value{{"x", 640}, {"y", 320}}));
}

TEST_F(WindowEvents, AFrameThatStaysTheSameSendsNothing) {
  auto window = open_shown("first", 60, 50);
  ASSERT_TRUE(window);
  const desktop::Position position{100, 90};
  const desktop::Size size{420, 310};
  window->set_position(position);
  window->set_size(size);
  ASSERT_TRUE(last_is("first", "window-moved", value{{"x", 100}, {"y", 90}}));
  ASSERT_TRUE(last_is("first", "window-resized", value{{"width", 420}, {"height", 310}}));
  const std::size_t moves = payloads("first", "window-moved").size();
  const std::size_t resizes = payloads("first", "window-resized").size();

  // The same frame again, from the program and from another client (the window manager answers
  // both with a configure notification); then a resize in place, which moves nothing.
  window->set_position(position);
  test::x_move_resize(window->x11_window(), position.x, position.y, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height));
  drain_main();
  window->set_size({size.width + 40, size.height});
  ASSERT_TRUE(last_is("first", "window-resized", value{{"width", size.width + 40}, {"height", size.height}}));
  EXPECT_EQ(payloads("first", "window-resized").size(), resizes + 1);
  EXPECT_EQ(payloads("first", "window-moved").size(), moves) << json::serialize(payloads("first", "window-moved"));
}

TEST_F(WindowEvents, CloseRequestGoesToAListeningPageWhichThenDestroysTheWindow) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, false); }));
  auto settings = app.window("settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(page_ready("settings"));
  settings->show();
  ASSERT_TRUE(run_until([&] { return settings->x11_window() != 0 && settings->is_mapped(); }));
  listen_to_close("settings");

  // The window manager's close button: the page is asked, the window stays.
  test::x_close(settings->x11_window());
  EXPECT_TRUE(run_until([&] { return payloads("settings", close_requested).size() == 1; }));
  EXPECT_TRUE(app.window("settings"));
  EXPECT_TRUE(settings->is_mapped());
  // The page's own close (its Escape) goes the same way.
  EXPECT_EQ(page_call("settings", "plugin:window|close").at("status"), value(200));
  EXPECT_TRUE(run_until([&] { return payloads("settings", close_requested).size() == 2; }));
  EXPECT_TRUE(app.window("settings"));
  EXPECT_TRUE(payloads("main", close_requested).empty());

  // The page, done saving, destroys its window.
  settings->evaluate_script("window.__call('plugin:window|destroy', {});");
  EXPECT_TRUE(run_until([&] { return !app.window("settings"); }));
  EXPECT_FALSE(app.listens("settings", close_requested));
}

TEST_F(WindowEvents, WithoutAListeningPageTheCloseButtonClosesTheWindow) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::show_about_window(app); }));
  auto about = app.window("about");
  ASSERT_TRUE(about);
  ASSERT_TRUE(page_ready("about"));
  about->show();
  ASSERT_TRUE(run_until([&] { return about->x11_window() != 0 && about->is_mapped(); }));
  // Another window listening does not keep this one.
  listen_to_close("main");
  test::x_close(about->x11_window());
  EXPECT_TRUE(run_until([&] { return !app.window("about"); }));
  EXPECT_TRUE(payloads("main", close_requested).empty());
}

TEST_F(WindowEvents, AReloadedPageNoLongerKeepsItsWindow) {
  auto window = open_shown("first", 80, 60);
  ASSERT_TRUE(window);
  listen_to_close("first");
  std::atomic<int> loads{0};
  window->on_page_load([&loads](bool finished, const std::string&) {
    if (finished) ++loads;
  });
  window->evaluate_script("location.reload();");
  ASSERT_TRUE(run_until([&] { return loads.load() >= 1; }));
  EXPECT_FALSE(app.listens("first", close_requested));
  test::x_close(window->x11_window());
  EXPECT_TRUE(run_until([&] { return !app.window("first"); }));
}

TEST_F(WindowEvents, ACrashedPageNoLongerKeepsItsWindow) {
  auto window = open_shown("first", 80, 60);
  ASSERT_TRUE(window);
  listen_to_close("first");
  GtkWidget* view = desktop::native_web_view(*window);
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view));
  EXPECT_TRUE(run_until([&] { return !app.listens("first", test::close_requested); }));
  test::x_close(window->x11_window());
  EXPECT_TRUE(run_until([&] { return !app.window("first"); }));
}

TEST_F(WindowEvents, TheWorkspaceIsHiddenEvenWhenItsPageListens) {
  auto main = open_main();
  ASSERT_TRUE(main);
  app::attach_window_hooks(app, *main);
  present_and_reveal(main);
  listen_to_close("main");
  test::x_close(main->x11_window());
  EXPECT_TRUE(run_until([&] { return !main->is_mapped(); }));
  EXPECT_TRUE(app.window("main"));
  EXPECT_FALSE(main->is_visible());
  EXPECT_TRUE(payloads("main", close_requested).empty());
}

}  // namespace

TEST_F(WindowEvents, BeforeExitListeningPagesAreWaitedForUntilTheyAnswerOrTheLimit) {
  auto answering = open_shown("first", 40, 40);
  auto silent = open_shown("second", 600, 300);
  auto unconcerned = open_shown("third", 300, 500);
  ASSERT_TRUE(answering && silent && unconcerned);
  auto listen_for_exit = [&](const char* label) {
    auto answer = page_call(label, "plugin:event|listen",
                            {{"event", app::app_exit_requested_event}, {"handler", "__CHANNEL__:6"}});
    ASSERT_EQ(answer.at("status"), value(200)) << boost::json::serialize(answer);
  };
  listen_for_exit("first");
  // The page saves (a call to the core, which the wait itself must serve) and then answers.
  answering->evaluate_script(R"JS(
    const timer = setInterval(async () => {
      if (!window.__events.some((e) => e.event === "app-exit-requested")) return;
      clearInterval(timer);
      await window.__call("report", { tag: "first-saved" });
      await window.__call("plugin:event|emit", { event: "app-exit-ready", payload: { label: "first" } });
    }, 10);
  )JS");
  EXPECT_EQ(app::let_pages_save_before_exit(app, std::chrono::seconds(120)), std::vector<std::string>{});
  EXPECT_TRUE(report("first-saved"));
  EXPECT_EQ(count_events("third", app::app_exit_requested_event, nullptr), 0u);

  // A page that never answers keeps the program only until the limit.
  answering->destroy();
  ASSERT_TRUE(run_until([&] { return !app.window("first"); }));
  listen_for_exit("second");
  EXPECT_EQ(app::let_pages_save_before_exit(app, std::chrono::milliseconds(300)), std::vector<std::string>{"second"});
  EXPECT_EQ(count_events("second", app::app_exit_requested_event, nullptr), 1u);

  // Nor does a window that goes away while it is waited for.
  silent->evaluate_script("setTimeout(() => window.__call('plugin:window|destroy', {}), 50);");
  EXPECT_EQ(app::let_pages_save_before_exit(app, std::chrono::seconds(120)), std::vector<std::string>{});
}

TEST_F(WindowEvents, ACaptureWhilePagesSaveBeforeExitStillHidesTheWindows) {
  // The main loop has ended and the windows wait for their pages: the wait serves the main thread
  // by hand. A capture that runs then must still have the windows hidden from the screen.
  auto saving = open_shown("first", 40, 40);
  ASSERT_TRUE(saving);
  auto answer = page_call("first", "plugin:event|listen",
                          {{"event", app::app_exit_requested_event}, {"handler", "__CHANNEL__:6"}});
  ASSERT_EQ(answer.at("status"), value(200)) << boost::json::serialize(answer);
  saving->evaluate_script(R"JS(
    const timer = setInterval(() => {
      if (!window.__events.some((e) => e.event === "app-exit-requested")) return;
      clearInterval(timer);
      window.__call("report", { tag: "exit-asked" });
    }, 10);
  )JS");

  os::capture::WindowHideState hidden;
  Status restored;
  std::thread capture([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!report("exit-asked") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    os::capture::hide_own_windows(hidden);
    restored = os::capture::restore_window_capture_protection(hidden);
    // The page's answer, so that the wait ends once the capture is done.
    app.emit(app::app_exit_ready_event, boost::json::object{{"label", "first"}});
  });
  EXPECT_EQ(app::let_pages_save_before_exit(app, std::chrono::seconds(120)), std::vector<std::string>{});
  capture.join();
  EXPECT_TRUE(report("exit-asked"));
  EXPECT_GE(hidden.cloaked_count, 1u) << "the windows stayed on screen during the capture";
  EXPECT_FALSE(hidden.error) << *hidden.error;
  EXPECT_TRUE(restored) << restored.error();
  EXPECT_EQ(hidden.size(), 0u);
}
