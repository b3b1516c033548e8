#pragma once
// Makes sure that the program can show its window. WebKitGTK is a package dependency on Linux and
// nothing can be installed at run time: when it cannot create a web view, or the main window was not
// created, the user is told which package to install and the process ends with code 1.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tolvek::desktop {
class Window;
}

namespace tolvek::app {

// The Debian package that provides the web-view runtime.
inline constexpr const char* webview_runtime_package = "libwebkit2gtk-4.1-0";

// Why the system cannot show its window.
struct RuntimeMissing {
  std::string error;  // the web view could not be created at start
};
struct RuntimeUnavailable {
  std::string error;  // the main window was not created and no web view can be made any more
};
struct RuntimeUnusable {
  std::string version;  // the main window was not created although the runtime works
};
using RuntimeProblem = std::variant<RuntimeMissing, RuntimeUnavailable, RuntimeUnusable>;

// The line on standard error and the crash report's message.
std::string webview_problem_summary(const RuntimeProblem& problem);
// Summary, ": " and the problem's rendering, e.g. `Missing { error: "..." }`.
std::string webview_problem_line(const RuntimeProblem& problem);
// The text of the message dialog.
std::string webview_problem_message(const RuntimeProblem& problem);

// The most recent error of the web-view layer during this run (none at start); each replaces the
// previous one and it is printed on standard error.
void record_webview_error(std::string message);
std::optional<std::string> last_webview_error();

// The version of WebKitGTK in use, or the reason no web view can be created.
struct RuntimeProbe {
  bool usable = false;
  std::string version;
  std::string error;
};
// Main thread only: it makes a web view.
RuntimeProbe probe_webview_runtime();
// The version of the WebKitGTK library in use; any thread.
std::string webview_runtime_version();

// Reports the problem (standard error, crash report sent at once within the flush's bound), shows
// the message dialog and waits for it, then ends the process with code 1.
[[noreturn]] void report_webview_unavailable_and_exit(const RuntimeProblem& problem);

// Returns only when a web view can be created.
void ensure_webview_runtime();

// Returns only when the main window exists.
void ensure_main_window_or_exit(const std::shared_ptr<desktop::Window>& main);

}  // namespace tolvek::app
