#pragma once
// A desktop for capture tests on the test's own X connection: two monitors that do not cover the
// whole screen, a root background in which every pixel tells where it is, and XTest input.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"

typedef struct _XDisplay Display;

namespace tolvek::autopilot::screen_capture::test {

using os::capture::ScreenRect;

inline constexpr ScreenRect kScreen{0, 0, 1920, 1080};
inline constexpr ScreenRect kMonitorA{0, 0, 960, 1080};
inline constexpr ScreenRect kMonitorB{1120, 200, 1920, 800};

// The background colour at x, y as red, green, blue.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
Rgb background_at(std::int32_t x, std::int32_t y);

class DesktopScene {
 public:
  DesktopScene();
  ~DesktopScene();
  DesktopScene(const DesktopScene&) = delete;
  DesktopScene& operator=(const DesktopScene&) = delete;

  // Sets up the monitors and the background; an error explains what did not work.
  Status prepare();
  Display* display() const { return display_; }

  void move_pointer(std::int32_t x, std::int32_t y);
  void press(unsigned button);
  void release(unsigned button);
  void key(unsigned long keysym);
  // Waits until another client holds the keyboard grab (the overlay is up and listening).
  bool wait_for_keyboard_grab(std::chrono::milliseconds limit);
  // The screen's pixels in the rectangle, read back from the server.
  std::vector<Rgb> read_screen(const ScreenRect& rect);

 private:
  Display* display_ = nullptr;
};

// Decodes an RGBA PNG; empty when it is not one.
struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
DecodedPng decode_png(const std::vector<std::uint8_t>& png);

// The pixels of the PNG that differ from the background of the area; at most `limit` are listed.
std::vector<std::string> differences_from_background(const DecodedPng& png, const ScreenRect& area,
                                                     std::size_t limit = 5);

}  // namespace tolvek::autopilot::screen_capture::test
