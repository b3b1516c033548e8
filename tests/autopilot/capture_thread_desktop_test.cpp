// Whole captures on a real X server: our own windows kept out of the grab and put back, the monitor
// under the pointer, the probe, the performance record, and the capture thread's lock.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <mutex>
#include <utility>
#include <vector>
#include <thread>

#include "../os/text_fixture.hpp"
#include "autopilot/screen_capture/capture_thread.hpp"
#include "autopilot/screen_capture/desktop_snapshot.hpp"
#include "autopilot/screen_capture/ocr_text.hpp"
#include "desktop_scene.hpp"
#include "os/capture/crop.hpp"
#include "os/capture/kept_window_contents.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"
#include "recording_ocr_backend.hpp"
#include "runtime/thread_name.hpp"
#include "scripted_ocr_backend.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

// The toolkit last: its X headers define macros that clash with our names (undone by x11_headers).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "os/capture/x11_headers.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using namespace std::chrono_literals;
using os::capture::ScreenRect;
using os::ocr::OcrEngine;
using os::ocr::TesseractBackendOptions;
using test::kMonitorA;
using test::kMonitorB;

// Runs the work on another thread while this one runs the toolkit's main loop, as the program does.
// The work starts from within the running loop: a capture hides our windows only when a loop serves
// the main context, and a thread started before this one got to the loop could find none.
template <typename Work>
auto with_main_loop(Work work) {
  struct Run {
    Work& work;
    GMainLoop* loop;
    std::promise<decltype(work())> done;
    std::thread worker;
  } run{work, g_main_loop_new(nullptr, FALSE), {}, {}};
  auto result = run.done.get_future();
  g_idle_add(
      [](gpointer data) {
        auto* r = static_cast<Run*>(data);
        r->worker = std::thread([r] {
          r->done.set_value(r->work());
          g_idle_add(
              [](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
              },
              r->loop);
        });
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  run.worker.join();
  g_main_loop_unref(run.loop);
  return result.get();
}

// Iterates the main loop until the condition holds (at most a minute).
template <typename Condition>
bool pump_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::size_t count_colour(const std::vector<test::Rgb>& pixels, test::Rgb colour) {
  return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

class CaptureThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prepared = scene.prepare();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    ocr.languages = {{"en", std::vector<os::ocr::OcrEngineLine>{test::engine_line({"one"}, 0, 0),
                                                                test::engine_line({"two"}, 0, 40)}}};
    ocr.first_language = "en";
    environment.ocr = &ocr;
    environment.record_performance = [this](boost::json::object record) {
      std::lock_guard lock(records_mutex);
      records.push_back(std::move(record));
    };
  }

  std::vector<boost::json::object> taken_records() {
    std::lock_guard lock(records_mutex);
    return records;
  }

  test::DesktopScene scene;
  test::ScriptedOcrBackend ocr;
  CaptureEnvironment environment;
  std::mutex records_mutex;
  std::vector<boost::json::object> records;
};

gboolean paint_red(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// True while a capture keeps the window out of the picture: the outline of its frame is empty (the
// window stays mapped and in place).
bool moved_away(GtkWidget* window) {
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ::Window current = GDK_WINDOW_XID(gtk_widget_get_window(window));
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, current, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) break;
    current = parent;
  }
  int bounding = 0, clip = 0, xb = 0, yb = 0, xc = 0, yc = 0;
  unsigned wb = 0, hb = 0, wc = 0, hc = 0;
  if (!XShapeQueryExtents(d, current, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc) || !bounding)
    return false;
  int rects = 0, ordering = 0;
  XRectangle* shape = XShapeGetRectangles(d, current, ShapeBounding, &rects, &ordering);
  if (shape) XFree(shape);
  return rects == 0;
}

// A window of ours, painted red; placed where asked unless `at` is empty.
GtkWidget* show_red_window(int width, int height, std::optional<std::pair<int, int>> at) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (at) gtk_window_move(GTK_WINDOW(window), at->first, at->second);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(paint_red), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  return window;
}

TEST_F(CaptureThreadTest, OurWindowsAreAbsentFromTheGrabAndComeBackWhereTheyWere) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = show_red_window(300, 200, std::pair{100, 150});
  // A window of ours that is not shown stays hidden.
  GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);

  const test::Rgb red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 300 * 200; }))
      << "the window never appeared";
  Display* d = scene.display();
  const ::Window client = GDK_WINDOW_XID(gtk_widget_get_window(window));
  const auto root_position = [&] {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, client, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return std::pair{x, y};
  };
  const auto before = root_position();

  // The pointer rests far from the window: only the window can put red into the picture.
  scene.move_pointer(900, 1050);
  auto output = with_main_loop([&] { return capture_screen_text(CaptureMode::screen_instant, false, true, environment); });
  ASSERT_TRUE(output.has_value()) << output.error();
  auto png = test::decode_png(output->png);
  ASSERT_EQ(png.width, 960u);
  ASSERT_EQ(png.height, 1080u);
  // Every pixel is the desktop's own: neither the window nor its frame is in the picture.
  EXPECT_EQ(test::differences_from_background(png, kMonitorA), std::vector<std::string>{});

  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_TRUE(gdk_window_is_visible(gtk_widget_get_window(window)));
  EXPECT_FALSE(gtk_widget_get_visible(hidden));
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 300 * 200; }))
      << "the window did not come back";
  EXPECT_EQ(root_position(), before);
  gtk_widget_destroy(hidden);
  gtk_widget_destroy(window);
}

// What the process writes to its standard error while `work` runs.
template <typename Work>
std::string standard_error_of(Work work) {
  std::fflush(stderr);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe_ends[1], STDERR_FILENO);
  ::close(pipe_ends[1]);
  work();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(CaptureThreadTest, TheLineAboutDisplayAffinityIsSaidOncePerRun) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = show_red_window(200, 100, std::pair{300, 300});
  const test::Rgb red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 200 * 100; }));
  scene.move_pointer(900, 1050);
  const std::string said = standard_error_of([&] {
    for (int i = 0; i < 3; ++i) {
      auto output = with_main_loop([&] { return capture_screen_text(CaptureMode::screen_instant, false, false, environment); });
      ASSERT_TRUE(output.has_value()) << output.error();
    }
  });
  EXPECT_LE(occurrences(said, "Display affinity refused"), 1u) << said;
  gtk_widget_destroy(window);
}

// Another program's window that paints itself blue, at once when it first appears and only
// `repaint_delay` after every later exposure (a busy program), or never again when there is no delay
// (a hung one). Without `server_background` its background is None, as a toolkit's windows have:
// until it repaints, the screen keeps whatever covered it; with it the server fills exposed parts
// white before the program draws, as it does for xterm's windows.
class SlowWindow {
 public:
  SlowWindow(int x, int y, int width, int height, std::optional<std::chrono::milliseconds> repaint_delay,
             bool server_background = false)
      : delay_(repaint_delay), width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask;
    unsigned long mask = CWEventMask;
    if (server_background) {
      attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
      mask |= CWBackPixel;
    } else {
      attributes.background_pixmap = None;
      mask |= CWBackPixmap;
    }
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent, mask,
                            &attributes);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window_, &hints);
    XMapWindow(display_, window_);
    XFlush(display_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  // Where the window manager put it.
  ScreenRect area() const {
    int x = 0, y = 0;
    ::Window child = 0;
    std::lock_guard lock(connection_);
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, x + width_, y + height_};
  }

 private:
  void paint() {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, 0x0000ff);
    XFillRectangle(display_, window_, gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    XFreeGC(display_, gc);
    XFlush(display_);
  }
  enum class Next { nothing_waiting, other_event, exposed };
  Next next_event() {
    std::lock_guard lock(connection_);
    if (XPending(display_) == 0) return Next::nothing_waiting;
    XEvent event;
    XNextEvent(display_, &event);
    return event.type == Expose && event.xexpose.count == 0 ? Next::exposed : Next::other_event;
  }
  void serve() {
    while (!stop_) {
      const Next next = next_event();
      if (next == Next::nothing_waiting) std::this_thread::sleep_for(5ms);
      if (next != Next::exposed) continue;
      if (exposures_.fetch_add(1) > 0) {
        if (!delay_) continue;
        std::this_thread::sleep_for(*delay_);
      }
      std::lock_guard lock(connection_);
      paint();
    }
  }

  Display* display_ = nullptr;
  // The test's thread asks where the window is over the connection this one paints on; Xlib has no
  // lock of its own here, and a reply read in the middle of the other thread's event read can swallow
  // the one exposure a window that never draws again paints on.
  mutable std::mutex connection_;
  ::Window window_ = 0;
  std::optional<std::chrono::milliseconds> delay_;
  int width_, height_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> exposures_{0};
};

// A snapshot that waits at most `repainted` for what our windows covered to be drawn again.
Result<os::capture::DesktopSnapshot> snapshot_giving_up_on_repaints_after(std::chrono::milliseconds repainted) {
  auto display = os::capture::XDisplay::open();
  if (!display) return fail(display.error());
  os::capture::OwnWindowTimings timings;
  timings.repainted = repainted;
  return with_main_loop([&] { return take_desktop_snapshot(*display, timings); });
}

// Waits until another program's blue window at 100,150 (300 by 200) shows, then covers it with a red
// window of ours; nothing (and the reason) when either never happens.
GtkWidget* cover_the_blue_window(test::DesktopScene& scene) {
  const test::Rgb blue{0, 0, 255};
  if (!pump_until([&] { return count_colour(scene.read_screen(kMonitorA), blue) >= 300 * 200; })) {
    ADD_FAILURE() << "the other program's window never appeared";
    return nullptr;
  }
  GtkWidget* window = show_red_window(300, 200, std::pair{100, 150});
  if (!pump_until([&] { return count_colour(scene.read_screen(kMonitorA), blue) == 0; })) {
    ADD_FAILURE() << "our window never covered the other one";
    gtk_widget_destroy(window);
    return nullptr;
  }
  return window;
}

std::vector<test::Rgb> snapshot_pixels(const os::capture::DesktopSnapshot& snapshot, const ScreenRect& area) {
  auto image = os::capture::crop_snapshot_to_rgba(snapshot, area);
  std::vector<test::Rgb> pixels;
  if (!image) return pixels;
  for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4)
    pixels.push_back({image->pixels[i], image->pixels[i + 1], image->pixels[i + 2]});
  return pixels;
}

TEST_F(CaptureThreadTest, AWindowOfOursIsNotReadWhereTheWindowItCoveredRepaintsLate) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  SlowWindow beneath(100, 150, 300, 200, 400ms);
  ASSERT_TRUE(beneath.open());
  const test::Rgb blue{0, 0, 255}, red{255, 0, 0};
  GtkWidget* window = cover_the_blue_window(scene);
  ASSERT_NE(window, nullptr);

  auto display = os::capture::XDisplay::open();
  ASSERT_TRUE(display.has_value()) << display.error();
  auto snapshot = with_main_loop([&] { return take_desktop_snapshot(*display); });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // Where the two windows lie, the picture shows the one beneath as it drew itself again.
  const auto pixels = snapshot_pixels(*snapshot, beneath.area());
  ASSERT_EQ(pixels.size(), 300u * 200u);
  EXPECT_EQ(count_colour(pixels, red), 0u) << "our hidden window's pixels were read";
  EXPECT_EQ(count_colour(pixels, blue), pixels.size()) << "the window beneath was not read";
  // All that ours covered was drawn again while they were away: from now on the server keeps the
  // windows' contents.
  EXPECT_TRUE(os::capture::window_contents_kept_since().has_value());
  gtk_widget_destroy(window);
}

TEST_F(CaptureThreadTest, WithTheWindowsContentsKeptTheGrabShowsTheWindowBeneathThoughItNeverDrawsAgain) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(os::capture::keep_window_contents()) << "the server cannot keep the windows' contents";
  // Its background is the server's white: were it exposed, the server would paint the area white at
  // once and the program never blue again.
  SlowWindow beneath(100, 150, 300, 200, std::nullopt, true);
  ASSERT_TRUE(beneath.open());
  const test::Rgb blue{0, 0, 255}, red{255, 0, 0};
  GtkWidget* window = cover_the_blue_window(scene);
  ASSERT_NE(window, nullptr);

  auto display = os::capture::XDisplay::open();
  ASSERT_TRUE(display.has_value()) << display.error();
  auto snapshot = with_main_loop([&] { return take_desktop_snapshot(*display); });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const auto pixels = snapshot_pixels(*snapshot, beneath.area());
  ASSERT_EQ(pixels.size(), 300u * 200u);
  EXPECT_EQ(count_colour(pixels, red), 0u) << "our hidden window's pixels were read";
  EXPECT_EQ(count_colour(pixels, blue), pixels.size()) << "the window beneath was not drawn from its kept contents";
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 300 * 200; }))
      << "our window did not come back";
  gtk_widget_destroy(window);
}

TEST_F(CaptureThreadTest, WhereTheWindowBeneathNeverDrawsAgainThePictureIsBlackInsteadOfOurs) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  SlowWindow beneath(100, 150, 300, 200, std::nullopt);
  ASSERT_TRUE(beneath.open());
  const test::Rgb red{255, 0, 0}, black{0, 0, 0};
  GtkWidget* window = cover_the_blue_window(scene);
  ASSERT_NE(window, nullptr);

  auto snapshot = snapshot_giving_up_on_repaints_after(300ms);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // The screen there still showed our window: the picture has nothing of it.
  const auto pixels = snapshot_pixels(*snapshot, beneath.area());
  ASSERT_EQ(pixels.size(), 300u * 200u);
  EXPECT_EQ(count_colour(pixels, red), 0u) << "our hidden window's pixels were read";
  EXPECT_EQ(count_colour(pixels, black), pixels.size());
  // Keeping the contents now would keep ours as the program's.
  EXPECT_FALSE(os::capture::window_contents_kept_since().has_value());
  gtk_widget_destroy(window);
}

TEST_F(CaptureThreadTest, AWindowOverOursIsReadAsItShowsThoughNothingIsDrawnThereAgain) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = show_red_window(300, 200, std::pair{100, 150});
  const test::Rgb blue{0, 0, 255}, red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 300 * 200; }))
      << "our window never appeared";
  // Shown after ours, over part of it; it never draws again, and nothing asks it to.
  SlowWindow above(250, 250, 300, 200, std::nullopt);
  ASSERT_TRUE(above.open());
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(above.area()), blue) == 300u * 200u; }))
      << "the other program's window did not come over ours";

  auto snapshot = snapshot_giving_up_on_repaints_after(300ms);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const auto pixels = snapshot_pixels(*snapshot, above.area());
  ASSERT_EQ(pixels.size(), 300u * 200u);
  EXPECT_EQ(count_colour(pixels, blue), pixels.size()) << "the window over ours was not read as it shows";
  gtk_widget_destroy(window);
}

// The keeping starts while our window covers another program's (the capture warm-up does so with
// the program's windows on the screen): the server's first copy of the window beneath holds ours
// where ours lies, and it never asks that program for those parts again by itself.
struct KeptAfterCoveredCase {
  const char* name;
  std::optional<std::chrono::milliseconds> repaint_delay;  // none: the program never draws again
  bool server_background;
  test::Rgb expected;  // in the whole of the window beneath
};

class KeptAfterCoveredTest : public CaptureThreadTest, public ::testing::WithParamInterface<KeptAfterCoveredCase> {};

TEST_P(KeptAfterCoveredTest, TheCaptureShowsWhatTheProgramBeneathDrewAfterwardsAndNeverOurs) {
  const auto& c = GetParam();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  SlowWindow beneath(100, 150, 300, 200, c.repaint_delay, c.server_background);
  ASSERT_TRUE(beneath.open());
  const test::Rgb red{255, 0, 0}, white{255, 255, 255};
  GtkWidget* window = cover_the_blue_window(scene);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(os::capture::keep_window_contents()) << "the server cannot keep the windows' contents";

  auto display = os::capture::XDisplay::open();
  ASSERT_TRUE(display.has_value()) << display.error();
  os::capture::OwnWindowTimings timings;
  // A program that draws is waited for as long as it takes on a loaded machine; one that never does
  // is given up on.
  timings.repainted = c.repaint_delay ? 30s : 300ms;
  for (int capture = 0; capture < 2; ++capture) {
    auto snapshot = with_main_loop([&] { return take_desktop_snapshot(*display, timings); });
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    const auto pixels = snapshot_pixels(*snapshot, beneath.area());
    ASSERT_EQ(pixels.size(), 300u * 200u);
    EXPECT_EQ(count_colour(pixels, red), 0u) << "capture " << capture << ": our hidden window's pixels were read";
    EXPECT_EQ(count_colour(pixels, white), 0u)
        << "capture " << capture << ": the server's fill was taken for the program's drawing";
    EXPECT_EQ(count_colour(pixels, c.expected), pixels.size()) << "capture " << capture;
    ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 300 * 200; }))
        << "our window did not come back";
  }
  gtk_widget_destroy(window);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, KeptAfterCoveredTest,
    ::testing::Values(KeptAfterCoveredCase{"Busy", 300ms, false, {0, 0, 255}},
                      KeptAfterCoveredCase{"BusyOnTheServersBackground", 300ms, true, {0, 0, 255}},
                      KeptAfterCoveredCase{"Hung", std::nullopt, false, {0, 0, 0}},
                      KeptAfterCoveredCase{"HungOnTheServersBackground", std::nullopt, true, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<KeptAfterCoveredCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureThreadTest, AWindowWhoseRestoreIsLateComesBackWhenTheMainThreadIsFree) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = show_red_window(200, 100, std::pair{300, 300});
  const test::Rgb red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 200 * 100; }));

  // Once the window has been hidden, the main thread stays busy until the capture has ended, so the
  // restore cannot happen in time.
  struct Busy {
    GtkWidget* window;
    std::atomic<bool> capture_ended{false};
    bool done = false;
  } busy{window};
  g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* b = static_cast<Busy*>(data);
        if (!moved_away(b->window)) return G_SOURCE_CONTINUE;
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (!b->capture_ended && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        b->done = true;
        return G_SOURCE_REMOVE;
      },
      &busy);
  environment.window_timings.main_thread_answer = 2000ms;
  scene.move_pointer(900, 1050);
  auto output = with_main_loop([&] {
    auto result = capture_screen_text(CaptureMode::screen_instant, false, true, environment);
    busy.capture_ended = true;
    return result;
  });
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().starts_with("Could not restore window capture protection: ")) << output.error();
  EXPECT_TRUE(taken_records().empty());
  // The restore was only late: the window is back as soon as the main thread gets to it.
  ASSERT_TRUE(pump_until([&] { return busy.done && count_colour(scene.read_screen(kMonitorA), red) >= 200 * 100; }))
      << "the window stayed hidden";
  EXPECT_FALSE(moved_away(window));
  gtk_widget_destroy(window);
}

TEST_F(CaptureThreadTest, AWindowClosedWhileHiddenIsNoFailure) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = show_red_window(200, 100, std::nullopt);
  const test::Rgb red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 200 * 100; }));
  // The program closes the window as soon as the capture has hidden it.
  g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<GtkWidget*>(data);
        if (!moved_away(w)) return G_SOURCE_CONTINUE;
        gtk_widget_destroy(w);
        return G_SOURCE_REMOVE;
      },
      window);
  scene.move_pointer(900, 1050);
  auto output = with_main_loop([&] { return capture_screen_text(CaptureMode::screen_instant, false, true, environment); });
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(test::differences_from_background(test::decode_png(output->png), kMonitorA), std::vector<std::string>{});
}

TEST_F(CaptureThreadTest, SnapshotWithoutAMainLoopLeavesWindowsAloneAndCopiesTheDesktop) {
  auto display = os::capture::XDisplay::open();
  ASSERT_TRUE(display.has_value()) << display.error();
  auto snapshot = take_desktop_snapshot(*display);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->rect, test::kScreen);
  auto image = os::capture::crop_snapshot_to_rgba(*snapshot, {1700, 900, 1920, 1080});
  ASSERT_TRUE(image.has_value());
  for (std::uint32_t i = 0; i < image->width * image->height; ++i) {
    const auto x = 1700 + static_cast<std::int32_t>(i % image->width);
    const auto y = 900 + static_cast<std::int32_t>(i / image->width);
    const auto want = test::background_at(x, y);
    const std::uint8_t* p = &image->pixels[i * 4];
    ASSERT_EQ((test::Rgb{p[0], p[1], p[2]}), want) << x << "," << y;
  }
}

TEST_F(CaptureThreadTest, InstantCaptureTakesTheMonitorUnderThePointerAndRecordsIt) {
  struct Case {
    std::int32_t x, y;
    ScreenRect monitor;
    bool encode;
  };
  const Case cases[] = {
      {1500, 700, kMonitorB, true},
      {10, 10, kMonitorA, false},
      {1000, 1000, kMonitorA, true},  // between the monitors: the nearest
      {1800, 1000, kMonitorB, false},  // below B: B is nearest
  };
  for (const auto& c : cases) {
    scene.move_pointer(c.x, c.y);
    const auto before = std::chrono::steady_clock::now();
    auto output = capture_screen_text(CaptureMode::screen_instant, false, c.encode, environment);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_GE(output->selected_at, before);
    ASSERT_EQ(output->blocks.size(), 2u);
    EXPECT_EQ(output->blocks[1].text, "two");
    EXPECT_EQ(ocr.last_width, c.monitor.width());
    EXPECT_EQ(ocr.last_height, c.monitor.height());
    if (c.encode) {
      EXPECT_EQ(test::differences_from_background(test::decode_png(output->png), c.monitor),
                std::vector<std::string>{});
    } else {
      EXPECT_TRUE(output->png.empty());
    }
    auto recorded = taken_records();
    ASSERT_FALSE(recorded.empty());
    auto record = recorded.back();
    std::vector<std::string> keys;
    for (const auto& kv : record) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "eventType", "timestampUnixMs", "captureMode",
                                              "recognitionEngine", "imageBytes", "imageEncoded", "ocrMs", "status",
                                              "textBlockCount"}));
    EXPECT_EQ(record["schemaVersion"], 1);
    EXPECT_EQ(record["eventType"], "capture_ocr");
    EXPECT_GT(record["timestampUnixMs"].to_number<std::uint64_t>(), 1'700'000'000'000u);
    EXPECT_EQ(record["captureMode"], "screenInstant");
    EXPECT_EQ(record["recognitionEngine"], "tesseract");
    if (c.encode) {
      EXPECT_EQ(record["imageBytes"].to_number<std::uint64_t>(), output->png.size());
    } else {
      EXPECT_TRUE(record["imageBytes"].is_null());
    }
    EXPECT_EQ(record["imageEncoded"], c.encode);
    EXPECT_EQ(record["ocrMs"].to_number<std::uint64_t>(), output->ocr_ms);
    EXPECT_EQ(record["status"], "ok");
    EXPECT_EQ(record["textBlockCount"], 2);
  }
  EXPECT_EQ(taken_records().size(), std::size(cases));
}

TEST_F(CaptureThreadTest, RecognitionOutcomesInTheRecord) {
  scene.move_pointer(10, 10);
  // No text at all is a success.
  ocr.languages[0].reading = std::vector<os::ocr::OcrEngineLine>{};
  auto empty = capture_screen_text(CaptureMode::screen_instant, false, false, environment);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->blocks.empty());
  // A failed recognition writes its record and fails the capture with the recognition's message.
  ocr.languages[0].reading = fail("engine broke (0x80004005)");
  auto failed = capture_screen_text(CaptureMode::screen_instant, false, true, environment);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not recognize captured text")) << failed.error();
  // An engine that cannot be created writes no record.
  ocr.languages[0].creatable = false;
  auto no_engine = capture_screen_text(CaptureMode::screen_instant, false, true, environment);
  ASSERT_FALSE(no_engine.has_value());

  auto recorded = taken_records();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["status"], "ok");
  EXPECT_EQ(recorded[0]["textBlockCount"], 0);
  EXPECT_EQ(recorded[1]["status"], "error");
  EXPECT_TRUE(recorded[1]["textBlockCount"].is_null());
  EXPECT_EQ(recorded[1]["imageEncoded"], true);
}

// The Settings window probes at every focus: a probe reads one pixel of the screen and recognises
// nothing, while a capture beside it still reads the whole desktop.
TEST_F(CaptureThreadTest, TheProbeReadsOnePixelOfTheScreenAndRecognisesNothing) {
  std::mutex read_mutex;
  std::vector<ScreenRect> read;
  environment.screen_read = [&](const ScreenRect& area) {
    std::lock_guard lock(read_mutex);
    read.push_back(area);
  };
  const auto taken_reads = [&] {
    std::lock_guard lock(read_mutex);
    return std::exchange(read, {});
  };
  scene.move_pointer(1500, 700);
  for (int run = 0; run < 2; ++run) {
    auto probed = capture_probe_ocr(environment);
    ASSERT_TRUE(probed.has_value()) << probed.error();
  }
  EXPECT_EQ(taken_reads(), (std::vector<ScreenRect>{{0, 0, 1, 1}, {0, 0, 1, 1}}));
  EXPECT_TRUE(ocr.reads.empty());
  EXPECT_EQ(ocr.last_width, 0u);
  // The engine is made once and kept, as for captures.
  EXPECT_EQ(ocr.user_engines_made, 1);
  EXPECT_TRUE(taken_records().empty());

  auto captured = capture_screen_text(CaptureMode::screen_instant, false, false, environment);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  const auto whole = taken_reads();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_GE(whole[0].width() * whole[0].height(), kMonitorA.width() * kMonitorA.height());
  EXPECT_EQ(ocr.reads.size(), 1u);

  // With the user's OCR language gone the probe answers that OCR is unavailable.
  ocr.languages.clear();
  auto unavailable = capture_probe_ocr(environment);
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_TRUE(unavailable.error().starts_with("OCR is unavailable")) << unavailable.error();
}

TEST_F(CaptureThreadTest, TheProbeAndTheWarmUpLeaveOurWindowsAlone) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = show_red_window(300, 200, std::pair{0, 0});
  const test::Rgb red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] { return count_colour(scene.read_screen(kMonitorA), red) >= 300 * 200; }));
  Display* d = scene.display();
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  while (XPending(d)) {
    XEvent stale;
    XNextEvent(d, &stale);
  }

  scene.move_pointer(10, 10);
  auto probed = with_main_loop([&] { return capture_probe_ocr(environment); });
  ASSERT_TRUE(probed.has_value()) << probed.error();
  ocr.last_width = ocr.last_height = 0;
  auto warmed = with_main_loop([&] { return warm_screen_capture(environment); });
  ASSERT_TRUE(warmed.has_value()) << warmed.error();
  // The warm-up made an engine and read a page of its own as large as the monitor under the pointer.
  EXPECT_EQ(ocr.last_width, static_cast<std::uint32_t>(kMonitorA.width()));
  EXPECT_EQ(ocr.last_height, static_cast<std::uint32_t>(kMonitorA.height()));
  // Nothing of ours was moved, unmapped or restacked: neither blinks a window or takes the keyboard
  // from the user.
  XSync(d, False);
  int changes = 0;
  while (XPending(d)) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ConfigureNotify || event.type == UnmapNotify || event.type == MapNotify) ++changes;
  }
  XSelectInput(d, DefaultRootWindow(d), NoEventMask);
  EXPECT_EQ(changes, 0);
  gtk_widget_destroy(window);
}

TEST_F(CaptureThreadTest, TheWarmUpReadsDarkTextOnAPageOfTheMonitorsSizeWithNothingOfTheScreenInIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Red windows of ours on both monitors, under where the warm-up's text would be if it came from
  // the screen.
  GtkWidget* on_a = show_red_window(700, 500, std::pair{0, 0});
  GtkWidget* on_b = show_red_window(700, 500, std::pair{1150, 250});
  const test::Rgb red{255, 0, 0};
  ASSERT_TRUE(pump_until([&] {
    return count_colour(scene.read_screen(kMonitorA), red) >= 700 * 500 &&
           count_colour(scene.read_screen(kMonitorB), red) >= 700 * 500;
  }));

  TesseractBackendOptions english;
  english.user_languages = std::vector<std::string>{"en-US"};
  english.engine.recognition_timeout = std::chrono::minutes(5);  // a busy machine is slow, not stuck
  auto tesseract = make_tesseract_ocr_backend(english);
  test::RecordingOcrBackend recording(*tesseract);
  CaptureEnvironment real = environment;
  real.ocr = &recording;
  struct Case {
    std::int32_t x, y;
    ScreenRect monitor;
  };
  for (const Case& k : {Case{10, 10, kMonitorA}, Case{1500, 500, kMonitorB}}) {
    SCOPED_TRACE(k.x);
    scene.move_pointer(k.x, k.y);
    const std::size_t before = recording.reads().size();
    auto warmed = with_main_loop([&] { return warm_screen_capture(real); });
    ASSERT_TRUE(warmed.has_value()) << warmed.error();
    const auto reads = recording.reads();
    // The page is read twice, on two capture threads in turn.
    ASSERT_EQ(reads.size(), before + 2);
    EXPECT_EQ(reads[before].image.rgba, reads.back().image.rgba);
    const os::ocr::OcrImage& page = reads.back().image;
    EXPECT_EQ(page.width, static_cast<std::uint32_t>(k.monitor.width()));
    EXPECT_EQ(page.height, static_cast<std::uint32_t>(k.monitor.height()));
    std::size_t reddish = 0, dark = 0;
    for (std::size_t i = 0; i + 3 < page.rgba.size(); i += 4) {
      const int r = page.rgba[i], g = page.rgba[i + 1], b = page.rgba[i + 2];
      if (r > 128 && r > g + 64 && r > b + 64) ++reddish;
      if (r < 64 && g < 64 && b < 64) ++dark;
    }
    EXPECT_EQ(reddish, 0u);
    EXPECT_GT(dark, 500u);
    // What the engine read is the page's text: both of its lines, on one row across the page.
    const test::WordRow row = test::word_row(reads.back().lines);
    EXPECT_EQ(row.words, test::kWarmUpWords);
    EXPECT_TRUE(row.one_row);
    EXPECT_LT(row.left, static_cast<float>(k.monitor.width()) * 0.1f);
    EXPECT_GT(row.right, static_cast<float>(k.monitor.width()) * 0.9f);
  }
  EXPECT_TRUE(taken_records().empty());
  gtk_widget_destroy(on_a);
  gtk_widget_destroy(on_b);
}

// Shows the text rendered for it in a window of another client at x, y, and returns once the window
// is on the screen; 0 when the text cannot be rendered.
::Window show_text_window(test::DesktopScene& scene, const std::string& words, int x, int y,
                          const tolvek::test::TextImageStyle& style = {}) {
  auto text = tolvek::test::render_text_image(words, style);
  if (!text) return 0;
  Display* d = scene.display();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  ::Window shown = XCreateWindow(d, DefaultRootWindow(d), x, y, text->width, text->height, 0, 24, InputOutput,
                                 DefaultVisual(d, DefaultScreen(d)), CWOverrideRedirect, &attributes);
  std::vector<std::uint32_t> pixels;
  for (std::size_t i = 0; i < text->rgba.size(); i += 4) {
    pixels.push_back((std::uint32_t{text->rgba[i]} << 16) | (std::uint32_t{text->rgba[i + 1]} << 8) | text->rgba[i + 2]);
  }
  XMapRaised(d, shown);
  XSync(d, False);
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), text->width, text->height, 32, 0);
  GC gc = XCreateGC(d, shown, 0, nullptr);
  // Painted until the server shows it (the map may still be on its way).
  for (int i = 0; i < 600; ++i) {
    XPutImage(d, shown, gc, image, 0, 0, 0, 0, text->width, text->height);
    XSync(d, False);
    if (count_colour(scene.read_screen({x, y, x + static_cast<std::int32_t>(text->width), y + 10}),
                     test::Rgb{255, 255, 255}) > 0) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(d, gc);

  return shown;
}

TEST_F(CaptureThreadTest, RealTextIsReadAndTheProbeTellsWhetherOcrWorks) {
  // The text is shown by a window of another client in monitor B.
  ASSERT_NE(show_text_window(scene, "Hello World 12345", 1200, 300), 0u);

  TesseractBackendOptions english;
  english.user_languages = std::vector<std::string>{"en-US"};
  english.engine.recognition_timeout = std::chrono::minutes(5);  // a busy machine is slow, not stuck
  auto tesseract = make_tesseract_ocr_backend(english);
  CaptureEnvironment real = environment;
  real.ocr = tesseract.get();
  scene.move_pointer(1300, 500);
  auto output = capture_screen_text(CaptureMode::screen_instant, false, false, real);
  ASSERT_TRUE(output.has_value()) << output.error();
  std::vector<std::string> lines;
  for (const auto& b : output->blocks) lines.push_back(b.text);
  EXPECT_EQ(lines, std::vector<std::string>{"Hello World 12345"});

  EXPECT_TRUE(capture_probe_ocr(real).has_value());
  EXPECT_TRUE(warm_screen_capture(real).has_value());
  const tolvek::test::TempDir dir("no-tessdata");
  TesseractBackendOptions missing = english;
  missing.engine.tessdata_dir = dir.string();
  auto without = make_tesseract_ocr_backend(missing);
  real.ocr = without.get();
  auto probed = capture_probe_ocr(real);
  ASSERT_FALSE(probed.has_value());
  EXPECT_TRUE(probed.error().starts_with("OCR is unavailable")) << probed.error();
}

// How much of the expected text a reading has: 1 − the edit distance of the two, whitespace left out
// (engines differ in where they space ideographs), over the longer one's length.
double character_accuracy(const std::vector<std::string>& read, const std::vector<std::string>& expected) {
  const auto characters = [](const std::vector<std::string>& lines) {
    std::u32string out;
    for (const auto& line : lines) {
      for (char32_t c : decode_utf8(line)) {
        if (!is_whitespace(c)) out.push_back(c);
      }
    }
    return out;
  };
  const std::u32string a = characters(read), b = characters(expected);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t k = 0; k <= b.size(); ++k) row[k] = k;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t k = 1; k <= b.size(); ++k) {
      const std::size_t up = row[k];
      row[k] = std::min({row[k] + 1, row[k - 1] + 1, diagonal + (a[i - 1] == b[k - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  const std::size_t longer = std::max(a.size(), b.size());
  return longer == 0 ? 1.0 : 1.0 - static_cast<double>(row[b.size()]) / static_cast<double>(longer);
}

TEST_F(CaptureThreadTest, EachScreenIsReadInTheScriptOfTheUsersThatItIsWrittenIn) {
  // The user reads English, Russian and Chinese: the English engine reads first, the Chinese one
  // again for Chinese text, and Russian replaces what the English engine made of Cyrillic (where the
  // Chinese engine sees stray ideographs).
  TesseractBackendOptions options;
  options.user_languages = std::vector<std::string>{"en", "ru", "zh-CN"};
  options.engine.recognition_timeout = std::chrono::minutes(5);  // a busy machine is slow, not stuck
  auto tesseract = make_tesseract_ocr_backend(options);
  CaptureEnvironment real = environment;
  real.ocr = tesseract.get();
  const struct {
    const char* name;
    std::vector<std::string> lines;
    tolvek::test::TextImageStyle style;
    double accuracy;  // at least; exact lines when 1
  } screens[] = {
      // Read as English, or merged with the Chinese engine's stray ideographs, hardly a letter is right.
      {"russian",
       {"Широкая электрификация южных губерний", "даст мощный толчок подъёму сельского",
        "хозяйства и промышленности края.", "Съешь же ещё этих мягких французских",
        "булок да выпей чаю. В чащах юга жил бы", "цитрус, но фальшивый экземпляр.",
        "Утром поезд отходит от старого вокзала", "ровно в семь часов, а билеты продают",
        "в кассе и на сайте."},
       {.font = "DejaVu-Sans", .point_size = 24, .border = 20},
       0.95},
      {"english and chinese",
       {"你好 world, 这是 OCR 测试", "Version 2.5 版本发布了", "请点击 Save 按钮保存文件"},
       {.font = "Noto-Sans-CJK-SC", .point_size = 26, .border = 30},
       0.9},
      {"english",
       {"Screen capture turns the pixels of the", "desktop into text that the assistant can",
        "read, and each line becomes a block."},
       {.font = "DejaVu-Sans", .point_size = 24, .border = 20},
       1.0},
  };
  Display* d = scene.display();
  scene.move_pointer(1900, 790);
  for (const auto& screen : screens) {
    std::string text;
    for (const auto& line : screen.lines) text += (text.empty() ? "" : "\n") + line;
    const ::Window shown = show_text_window(scene, text, kMonitorB.left + 10, kMonitorB.top + 10, screen.style);
    ASSERT_NE(shown, 0u) << screen.name;
    auto output = capture_screen_text(CaptureMode::screen_instant, false, false, real);
    ASSERT_TRUE(output.has_value()) << output.error();
    std::vector<std::string> lines;
    for (const auto& b : output->blocks) lines.push_back(b.text);
    if (screen.accuracy == 1.0) {
      EXPECT_EQ(lines, screen.lines) << screen.name;
    } else {
      EXPECT_GE(character_accuracy(lines, screen.lines), screen.accuracy) << screen.name << ": " << testing::PrintToString(lines);
    }
    XDestroyWindow(d, shown);
    XSync(d, False);
  }
}

// The system's Tesseract for a user whose language setting can change while the program runs;
// counts the engines made for the user's languages.
class SwitchingPlatform final : public OcrBackend {
 public:
  explicit SwitchingPlatform(OcrBackend& first) : current(&first) {}
  OcrBackend* current;
  int made = 0;

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override {
    ++made;
    return current->create_engine_from_user_languages();
  }
  Result<std::vector<std::string>> available_recognizer_languages() override {
    return current->available_recognizer_languages();
  }
  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override {
    return current->create_engine_for_language(tag);
  }
  std::vector<std::string> user_languages() override { return current->user_languages(); }
};

TEST_F(CaptureThreadTest, TheWarmedEngineReadsEveryCaptureUntilTheUsersLanguagesChange) {
  const auto backend_for = [](std::string language) {
    TesseractBackendOptions options;
    options.user_languages = std::vector<std::string>{std::move(language)};
    options.engine.recognition_timeout = std::chrono::minutes(5);  // a busy machine is slow, not stuck
    return make_tesseract_ocr_backend(options);
  };
  auto english = backend_for("en-US");
  auto russian = backend_for("ru-RU");
  SwitchingPlatform platform(*english);
  CaptureEnvironment real = environment;
  real.ocr = &platform;
  scene.move_pointer(1300, 500);
  const auto read_lines = [&]() -> std::vector<std::string> {
    auto output = capture_screen_text(CaptureMode::screen_instant, false, false, real);
    if (!output) return {output.error()};
    std::vector<std::string> lines;
    for (const auto& b : output->blocks) lines.push_back(b.text);
    return lines;
  };
  Display* d = scene.display();
  ::Window shown = show_text_window(scene, "Hello World 12345", 1200, 300);
  ASSERT_NE(shown, 0u);

  ASSERT_TRUE(warm_screen_capture(real).has_value());
  EXPECT_EQ(platform.made, 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read_lines(), std::vector<std::string>{"Hello World 12345"});
  EXPECT_TRUE(capture_probe_ocr(real).has_value());
  EXPECT_EQ(platform.made, 1);

  // The user's language becomes Russian: the next capture reads with a Russian engine.
  XDestroyWindow(d, shown);
  XSync(d, False);
  shown = show_text_window(scene, "Привет мир, это проверка", 1200, 300);
  ASSERT_NE(shown, 0u);
  platform.current = russian.get();
  EXPECT_EQ(read_lines(), std::vector<std::string>{"Привет мир, это проверка"});
  EXPECT_EQ(read_lines(), std::vector<std::string>{"Привет мир, это проверка"});
  EXPECT_EQ(platform.made, 2);

  // And back: English text is read as English again.
  XDestroyWindow(d, shown);
  XSync(d, False);
  ASSERT_NE(show_text_window(scene, "Hello World 12345", 1200, 300), 0u);
  platform.current = english.get();
  EXPECT_EQ(read_lines(), std::vector<std::string>{"Hello World 12345"});
  EXPECT_EQ(platform.made, 3);
}

// An OCR platform that notes how many runs are inside it at once and on which thread, and can fail
// as an internal fault would.
class WatchingPlatform final : public OcrBackend {
 public:
  explicit WatchingPlatform(OcrBackend& inner) : inner_(inner) {}
  std::atomic<int> inside{0}, most_inside{0};
  std::atomic<bool> throw_once{false};
  std::string thread_name;

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override {
    return inner_.create_engine_from_user_languages();
  }
  Result<std::vector<std::string>> available_recognizer_languages() override {
    return inner_.available_recognizer_languages();
  }
  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override {
    return inner_.create_engine_for_language(tag);
  }
  // Every run asks for the user's languages (the shared engine is made only once).
  std::vector<std::string> user_languages() override {
    thread_name = runtime::current_thread_name();
    if (throw_once.exchange(false)) throw std::runtime_error("internal fault");
    const int now = ++inside;
    int seen = most_inside.load();
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    // Widens the window in which an overlapping run would be seen.
    std::this_thread::sleep_for(50ms);
    --inside;
    return inner_.user_languages();
  }

 private:
  OcrBackend& inner_;
};

TEST_F(CaptureThreadTest, RunsNeverOverlapAndAnInternalFaultLeavesTheLockUsable) {
  WatchingPlatform watching(ocr);
  CaptureEnvironment watched = environment;
  watched.ocr = &watching;
  scene.move_pointer(10, 10);
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      if (i % 2) return capture_probe_ocr(watched).has_value();
      return capture_screen_text(CaptureMode::screen_instant, false, false, watched).has_value();
    }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  EXPECT_EQ(watching.most_inside.load(), 1);
  EXPECT_EQ(watching.thread_name, "tolvek-screen-c");

  watching.throw_once = true;
  auto faulted = capture_screen_text(CaptureMode::screen_instant, false, false, watched);
  ASSERT_FALSE(faulted.has_value());
  EXPECT_EQ(faulted.error(), "The screen capture thread failed");
  EXPECT_TRUE(capture_screen_text(CaptureMode::screen_instant, false, false, watched).has_value());
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
