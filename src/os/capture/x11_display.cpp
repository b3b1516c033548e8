#include "os/capture/x11_display.hpp"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <mutex>

#include "os/capture/x11_headers.hpp"
#include "os/ocr/platform_error.hpp"

namespace tolvek::os::capture {
namespace {

// Xlib has one error handler per process. Errors on our connections are recorded for their owner;
// every other connection's errors (the toolkit's) go to the handler that was there before.
struct ErrorRegistry {
  std::mutex mutex;
  std::map<Display*, std::optional<std::string>> errors;
  XErrorHandler previous = nullptr;
};

ErrorRegistry& registry() {
  static ErrorRegistry r;
  return r;
}

int on_x_error(Display* display, XErrorEvent* event) {
  auto& r = registry();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.errors.find(display);
    if (it != r.errors.end()) {
      if (!it->second) {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        it->second = capture_error_text(fmt::format("{} (request {}.{})", text, static_cast<int>(event->request_code),
                                                    static_cast<int>(event->minor_code)),
                                        event->error_code);
      }
      return 0;
    }
    previous = r.previous;
  }
  return previous ? previous(display, event) : 0;
}

// Installed again at every opening, chained to whatever handler is there: a toolkit that set up its
// own after our first capture does not cut our connections off.
void install_handler() {
  std::lock_guard lock(registry().mutex);
  XErrorHandler current = XSetErrorHandler(on_x_error);
  if (current != on_x_error) registry().previous = current;
}

}  // namespace

std::string capture_error_text(std::string_view description, std::uint32_t code) {
  return ocr::platform_error_text(description, code);
}

std::string errno_error_text(int error) {
  const auto code = error > 0 ? 0x80070000u + static_cast<std::uint32_t>(error % 65536) : static_cast<std::uint32_t>(error);
  return capture_error_text(error == 0 ? std::string_view{} : std::string_view{std::strerror(error)}, code);
}

Result<XDisplay> XDisplay::open() {
  install_handler();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("Could not access the desktop");
  {
    std::lock_guard lock(registry().mutex);
    registry().errors[display] = std::nullopt;
  }
  return XDisplay(display);
}

XDisplay::XDisplay(Display* display) : display_(display) {}

unsigned long XDisplay::root() const { return DefaultRootWindow(display_); }

XDisplay::XDisplay(XDisplay&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }

XDisplay::~XDisplay() {
  if (!display_) return;
  XCloseDisplay(display_);
  std::lock_guard lock(registry().mutex);
  registry().errors.erase(display_);
}

std::optional<std::string> XDisplay::sync_error() {
  XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  auto& slot = registry().errors[display_];
  auto error = std::move(slot);
  slot.reset();
  return error;
}

void XDisplay::clear_error() { (void)sync_error(); }

}  // namespace tolvek::os::capture
