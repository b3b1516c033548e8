// A capture keeps our windows out of its picture, and leaves the workspace exactly where it was: the
// same frame on the screen, the same saved geometry, and the keyboard focus still with it. Shown
// without a compositor (the window manager alone) and with one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "app/windows/window_geometry.hpp"
#include "app_windows/window_fixture.hpp"
#include "app_windows/x_client.hpp"
#include "autopilot/screen_capture/capture_thread.hpp"
#include "../autopilot/scripted_ocr_backend.hpp"

extern char** environ;

namespace {

using namespace tolvek;
using namespace std::chrono_literals;
namespace capture = autopilot::screen_capture;

// A compositing manager on the test's display for as long as the object lives.
class Compositor {
 public:
  Compositor() {
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    if (posix_spawnp(&pid_, name, nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Compositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

class CapturePlace : public test::WindowTest {
 protected:
  void check_capture_keeps_the_workspace(bool composited) {
    auto main = open_main();
    ASSERT_TRUE(main);
    present_and_reveal(main);
    main->set_size({800, 600});
    main->set_position({561, 400});
    ASSERT_TRUE(run_until([&] {
      return main->inner_size() == desktop::Size{800, 600} && main->outer_position() == desktop::Position{561, 400};
    }));
    main->set_focus();
    const unsigned long client = main->x11_window();
    ASSERT_TRUE(run_until([&] { return main->is_focused() && test::x_focus_within(client); }));
    ASSERT_EQ(static_cast<bool>(gdk_screen_is_composited(gdk_screen_get_default())), composited);

    const test::XFrame before = test::x_frame(client);
    ASSERT_TRUE(app::save_main_window_geometry(app));
    const auto saved = stored_settings();
    ASSERT_TRUE(saved);

    capture::test::ScriptedOcrBackend ocr;
    ocr.languages = {{"en", std::vector<os::ocr::OcrEngineLine>{}}};
    ocr.first_language = "en";
    capture::CaptureEnvironment environment;
    environment.ocr = &ocr;
    environment.record_performance = [](boost::json::object) {};
    for (int round = 0; round < 2; ++round) {
      auto output = off_main([&] {
        return capture::capture_screen_text(records::CaptureMode::screen_instant, false, false, environment);
      });
      ASSERT_TRUE(output.has_value()) << output.error();
      // A window manager that placed the window anew would do it within moments; the frame must be
      // back where it was, with the focus, and stay so.
      EXPECT_TRUE(run_until(
          [&] { return test::x_frame(client) == before && main->is_focused() && test::x_focus_within(client); }, 10s))
          << "round " << round << ": frame " << test::x_frame(client).x << "," << test::x_frame(client).y << " "
          << test::x_frame(client).width << "x" << test::x_frame(client).height << ", was " << before.x << ","
          << before.y << " " << before.width << "x" << before.height
          << (main->is_focused() ? "" : "; the window lost the focus");
    }
    EXPECT_EQ(main->outer_position(), (desktop::Position{561, 400}));
    ASSERT_TRUE(app::save_main_window_geometry(app));
    EXPECT_EQ(stored_settings(), saved);
  }
};

TEST_F(CapturePlace, WithoutACompositorTheWorkspaceKeepsItsFrameItsSavedPlaceAndTheFocus) {
  check_capture_keeps_the_workspace(false);
}

TEST_F(CapturePlace, WithACompositorTheWorkspaceKeepsItsFrameItsSavedPlaceAndTheFocus) {
  Compositor compositor;
  ASSERT_TRUE(compositor.started());
  ASSERT_TRUE(run_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }))
      << "the compositor never claimed the screen";
  check_capture_keeps_the_workspace(true);
}

}  // namespace
