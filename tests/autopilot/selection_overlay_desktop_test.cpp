// The selection overlay on a real X server, driven through XTest: what is selected is exactly what
// is cropped, the ways to cancel, and the same with Stealth on.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "autopilot/screen_capture/capture_thread.hpp"
#include "desktop_scene.hpp"
#include "os/capture/x11_headers.hpp"
#include "scripted_ocr_backend.hpp"
#include "support/process.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using namespace std::chrono_literals;
using os::capture::ScreenRect;
using test::DesktopScene;
using test::kMonitorA;
using test::kMonitorB;

// Runs each capture on a thread of its own while the test thread plays the user. The environment
// points at the fixture's backend and its callback at the fixture's records, so a capture has to
// end before the fixture goes.
class SelectionOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prepared = scene.prepare();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    // The reading is the same whatever the image holds; the tests judge the crop by its pixels and
    // use the text only to see that recognition ran.
    ocr.languages = {{"en", std::vector<os::ocr::OcrEngineLine>{test::engine_line({"seen"}, 0, 0)}}};
    ocr.first_language = "en";
    environment.ocr = &ocr;
    environment.record_performance = [this](boost::json::object record) {
      std::lock_guard lock(records_mutex);
      records.push_back(std::move(record));
    };
  }

  std::future<Result<CaptureOutput>> start(CaptureMode mode, bool stealth = false) {
    // An explicit async launch is needed: a deferred call would not start until the result was
    // asked for, and no overlay would appear to be driven.
    return std::async(std::launch::async,
                      [this, mode, stealth] { return capture_screen_text(mode, stealth, true, environment); });
  }

  // Waits until the overlay listens, or the capture ended without it.
  void wait_for_overlay(std::future<Result<CaptureOutput>>& capture) {
    // The keyboard grab is the sign that the overlay takes input; events sent earlier could go to
    // the desktop instead.
    ASSERT_TRUE(scene.wait_for_keyboard_grab(60s)) << "the overlay never took the keyboard";
    ASSERT_NE(capture.wait_for(0s), std::future_status::ready);
  }

  // Hands out the result of a capture that should now be ending. It can be used once per capture,
  // because get() empties the future.
  Result<CaptureOutput> finish(std::future<Result<CaptureOutput>>& capture) {
    if (capture.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the capture did not end";
      std::abort();  // the overlay would hold the test forever
    }
    return capture.get();
  }

  void drag(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    scene.move_pointer(x0, y0);
    scene.press(1);
    // The stop halfway gives the overlay a motion event with the button held before the final one,
    // as a real drag does.
    scene.move_pointer((x0 + x1) / 2, (y0 + y1) / 2);
    scene.move_pointer(x1, y1);
    scene.release(1);
  }

  std::size_t record_count() {
    // The callback may add a record from the capture's thread, so the count is read under the same
    // lock.
    std::lock_guard lock(records_mutex);
    return records.size();
  }

  DesktopScene scene;
  test::ScriptedOcrBackend ocr;
  CaptureEnvironment environment;
  std::mutex records_mutex;
  std::vector<boost::json::object> records;
};

TEST_F(SelectionOverlayTest, DraggedRectangleIsCroppedExactly) {
  struct Case {
    const char* name;
    std::int32_t x0, y0, x1, y1;
    ScreenRect expected;
  };
  // The expected rectangle is left, top, right, bottom, whichever way the drag went: from 1500,
  // 500 back to 700, 90 gives 700, 90, 1500, 500. The right and bottom edges lie outside the crop,
  // so 1200 to 1205 is 5 px wide.
  const Case cases[] = {
      {"forward", 100, 120, 340, 260, {100, 120, 340, 260}},
      {"backward, across both monitors", 1500, 500, 700, 90, {700, 90, 1500, 500}},
      {"exactly 5 by 5", 1200, 300, 1205, 305, {1200, 300, 1205, 305}},
      {"to the far corner of the desktop", 1800, 1000, 1919, 1079, {1800, 1000, 1919, 1079}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = start(CaptureMode::selection);
    wait_for_overlay(capture);
    drag(c.x0, c.y0, c.x1, c.y1);
    auto output = finish(capture);
    ASSERT_TRUE(output.has_value()) << output.error();
    // An empty list means that the image matches the scene's background within the expected
    // rectangle.
    EXPECT_EQ(test::differences_from_background(test::decode_png(output->png), c.expected),
              std::vector<std::string>{});
    ASSERT_EQ(output->blocks.size(), 1u);
    EXPECT_EQ(output->blocks[0].text, "seen");
  }
  // Each finished capture leaves one performance record, so the four cases leave four.
  EXPECT_EQ(record_count(), std::size(cases));
}

TEST_F(SelectionOverlayTest, TooSmallADragLeavesTheOverlayOpenForAnotherTry) {
  auto capture = start(CaptureMode::selection);
  wait_for_overlay(capture);
  // 40 px of height do not make up for 4 px of width: each side has to reach the minimum, and 5 by
  // 5 is accepted in the test above.
  drag(50, 50, 54, 90);  // 4 wide
  drag(60, 60, 60, 60);  // a click
  std::this_thread::sleep_for(100ms);  // gives a wrongly accepted drag the time to end the capture
  ASSERT_NE(capture.wait_for(0s), std::future_status::ready);
  // The same overlay takes this drag, so the refused ones must leave no start point behind: the
  // crop has to begin at 10, 20.
  drag(10, 20, 30, 40);
  auto output = finish(capture);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(test::differences_from_background(test::decode_png(output->png), {10, 20, 30, 40}),
            std::vector<std::string>{});
}

TEST_F(SelectionOverlayTest, ScreenModeTakesTheWholeMonitorThatIsClicked) {
  struct Case {
    std::int32_t x, y;
    ScreenRect expected;
  };
  const Case cases[] = {
      {1500, 400, kMonitorB},
      {200, 900, kMonitorA},
      {1050, 100, kMonitorA},  // between the monitors, nearer A
  };
  for (const auto& c : cases) {
    auto capture = start(CaptureMode::screen);
    wait_for_overlay(capture);
    // A click at x 1500 is approached from 200, and one at x 200 from 1500, so the choice has to
    // come from where the click lands and not from where the pointer was first seen.
    scene.move_pointer(c.x < 960 ? 1500 : 200, 400);  // the outline follows onto the other monitor first
    scene.move_pointer(c.x, c.y);
    scene.press(1);
    scene.release(1);
    auto output = finish(capture);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(test::differences_from_background(test::decode_png(output->png), c.expected),
              std::vector<std::string>{});
  }
}

// Each case cancels a fresh selection in its own way, and all must end with the same message and
// leave no performance record.
TEST_F(SelectionOverlayTest, EscapeRightClickFocusLossAndDisplayChangeCancel) {
  // A window of another client that takes the focus away from the overlay.
  Display* d = scene.display();
  ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 1200, 300, 200, 200, 0, 0, 0);
  XMapWindow(d, other);
  XSync(d, False);

  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // The display change stands last because nothing here switches the mode back, and any later case
  // would run on the smaller desktop.
  const Case cases[] = {
      {"escape", [&] { scene.key(XK_Escape); }},
      {"right button", [&] { scene.press(3); scene.release(3); }},
      {"right button while dragging", [&] { scene.move_pointer(100, 100); scene.press(1); scene.move_pointer(300, 300); scene.press(3); }},
      {"focus taken by another window", [&] {
         // The window manager maps the window in its own time.
         for (int i = 0; i < 3000; ++i) {
           // Setting the focus to a window that is not yet viewable is an X error, so this polls
           // for up to 30 seconds (3000 times 10 ms).
           XWindowAttributes a{};
           XGetWindowAttributes(d, other, &a);
           if (a.map_state == IsViewable) break;
           std::this_thread::sleep_for(10ms);
         }
         XSetInputFocus(d, other, RevertToParent, CurrentTime);
         XSync(d, False);
       }},
      {"display configuration changed", [&] {
         // The screen's only output switches to a smaller mode of its own.
         auto mode = tolvek::test::run_process(
             {"xrandr", "--newmode", "1600x900", "100", "1600", "1700", "1800", "1900", "900", "910", "920", "930"});
         // A new mode is only defined by --newmode; it must be added to the output before --mode
         // can select it. Only the last step's exit code is checked, since it depends on the other
         // two, but the errors of all three are shown.
         auto added = tolvek::test::run_process({"xrandr", "--addmode", "screen", "1600x900"});
         auto changed = tolvek::test::run_process({"xrandr", "--output", "screen", "--mode", "1600x900"});
         EXPECT_EQ(changed.exit_code, 0) << mode.err << added.err << changed.err;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = start(CaptureMode::selection);
    wait_for_overlay(capture);
    c.act();
    auto output = finish(capture);
    // Some cases cancel with buttons still down; the drag case leaves both 1 and 3 held. They are
    // released only after the capture has ended, so that the press alone must cancel and the next
    // case starts with no button held.
    scene.release(1);
    scene.release(3);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "Screen capture was cancelled");
  }
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(SelectionOverlayTest, WithStealthOnBothOverlayModesWork) {
  auto dragged = start(CaptureMode::selection, true);
  wait_for_overlay(dragged);
  drag(100, 120, 340, 260);
  auto area = finish(dragged);
  ASSERT_TRUE(area.has_value()) << area.error();
  EXPECT_EQ(test::differences_from_background(test::decode_png(area->png), {100, 120, 340, 260}),
            std::vector<std::string>{});

  auto picked = start(CaptureMode::screen, true);
  wait_for_overlay(picked);
  scene.move_pointer(1500, 400);
  scene.press(1);
  scene.release(1);
  auto monitor = finish(picked);
  ASSERT_TRUE(monitor.has_value()) << monitor.error();
  EXPECT_EQ(test::differences_from_background(test::decode_png(monitor->png), kMonitorB), std::vector<std::string>{});
  // One record for the dragged area and one for the picked monitor: Stealth does not keep a
  // capture out of the performance records.
  EXPECT_EQ(record_count(), 2u);
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
