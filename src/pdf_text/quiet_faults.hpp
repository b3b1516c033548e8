#pragma once
// Guarded steps: an exception inside the PDF code becomes a fault message instead of ending the
// process, and a fatal fault on a thread inside a guarded step ends it without any output.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace tolvek::pdf_text {

// Installs, once per process, a terminate handler that stays silent on threads inside a guarded
// step and passes every other fault on to the handler that was there before.
void install_quiet_fault_handler();

// Routes the PDF library's warnings and errors to nowhere (it would otherwise print them).
void silence_pdf_library_output();

// The fault's text ("unknown panic" without one), cut to 160 characters.
std::string fault_message(std::exception_ptr fault);

// Sets the thread's quiet flag for its lifetime and restores the previous value afterwards.
class QuietScope {
 public:
  QuietScope();
  ~QuietScope();
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  bool saved_;
};

// Runs `step` quietly; gives the fault message when it threw, nothing otherwise.
template <typename F>
std::optional<std::string> guarded(F&& step) {
  QuietScope quiet;
  try {
    std::forward<F>(step)();
    return std::nullopt;
  } catch (...) {
    return fault_message(std::current_exception());
  }
}

}  // namespace tolvek::pdf_text
