#pragma once
// A connection to the X server owned by one thread, with its protocol errors kept for the caller
// instead of ending the process.

#include <optional>
#include <string>

#include "base/result.hpp"

typedef struct _XDisplay Display;

namespace tolvek::os::capture {

// The error text of the capture code: a description, a blank and the 32-bit code in parentheses.
std::string capture_error_text(std::string_view description, std::uint32_t code);
// An errno value e as the code 0x80070000 + (e mod 65536); 0 still counts as a failure.
std::string errno_error_text(int error);

class XDisplay {
 public:
  // Opens $DISPLAY; fails with "Could not access the desktop" when there is none.
  static Result<XDisplay> open();
  XDisplay(XDisplay&& other) noexcept;
  XDisplay& operator=(XDisplay&&) = delete;
  XDisplay(const XDisplay&) = delete;
  ~XDisplay();

  Display* get() const { return display_; }
  unsigned long root() const;

  // Waits until the server has handled every request sent so far and gives the text of the first
  // protocol error among them, if any; the error is cleared.
  std::optional<std::string> sync_error();
  // Forgets any error seen so far.
  void clear_error();

 private:
  explicit XDisplay(Display* display);
  Display* display_ = nullptr;
};

}  // namespace tolvek::os::capture
