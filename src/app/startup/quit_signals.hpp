#pragma once
// The desktop ends programs with signals: the session manager sends SIGTERM at logout and shutdown,
// a terminal SIGINT (Ctrl+C) or SIGHUP (closed). Each of them leaves as Quit does, through the run
// loop's exit path, so the pages save what they hold back and the instance socket goes, instead of
// the process dying where it stands.

#include <array>
#include <functional>

namespace tolvek::app {

// Main thread only. While it lives, SIGTERM, SIGINT and SIGHUP call `quit` on the main loop (once per
// signal that arrives) rather than ending the process.
class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::function<void()> quit_;
  std::array<unsigned, 3> sources_{};
};

}  // namespace tolvek::app
