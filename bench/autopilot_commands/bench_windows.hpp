#pragma once
// The windows of a capture benchmark's desktop: another program's window that draws itself again on
// every exposure after a delay one can set (a busy program), and a window of ours shown over part of
// it by a toolkit main loop on a thread of its own, as the program's windows are.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace tolvek::bench {

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// Another X client's window: black lines of text on white, drawn at its first exposure at once and
// at every later one after `repaint_delay` (none: never again, a hung program). `server_background`
// has the server fill exposed parts with white before the program draws (as xterm's windows do);
// without it the screen keeps what covered the window until the program draws (as a toolkit's do).
class ProgramWindow {
 public:
  ProgramWindow(Area area, std::optional<std::chrono::milliseconds> repaint_delay, bool server_background,
                std::vector<std::string> lines);
  ~ProgramWindow();
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;

  bool open() const { return display_ != nullptr; }
  // Waits until every exposure so far has been answered by drawing (at most `limit`).
  bool wait_until_drawn(std::chrono::milliseconds limit);
  int drawings() const { return drawings_.load(); }

 private:
  void serve();
  void draw();

  Display* display_ = nullptr;
  unsigned long window_ = 0;
  Area area_;
  std::optional<std::chrono::milliseconds> delay_;
  std::vector<std::string> lines_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  int exposures_ = 0;
  int answered_ = 0;
  int idle_passes_ = 0;
  std::atomic<int> drawings_{0};
};

// Our window: a toolkit toplevel painted red, shown and run by a main loop on its own thread.
class OurWindow {
 public:
  explicit OurWindow(Area area);
  ~OurWindow();
  OurWindow(const OurWindow&) = delete;
  OurWindow& operator=(const OurWindow&) = delete;
  // False when the toolkit could not start.
  bool shown() const { return shown_; }

 private:
  std::thread thread_;
  void* loop_ = nullptr;
  bool shown_ = false;
};

// The screen's pixels in the area as 0xRRGGBB.
std::vector<std::uint32_t> read_screen(Area area);
// Waits until the area of the screen holds `colour` in at least `count` pixels (at most `limit`).
bool wait_for_colour(Area area, std::uint32_t colour, std::size_t count, std::chrono::milliseconds limit);

}  // namespace tolvek::bench
