#pragma once
// Drives the real tolvek program through WebKitWebDriver (W3C WebDriver over HTTP on 127.0.0.1).
// The program must be a test build (TOLVEK_TEST_AUTOMATION), and the test must run on a display
// (tests labelled desktop run inside their own Xvfb).

#include <sys/types.h>

#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "support/desktop_driver/pixels.hpp"

namespace tolvek::test {

// The state letter ('R', 'S', 'Z', ...) and the parent of a process, from /proc/PID/stat; none once
// the process is gone.
struct ProcessState {
  char state = '?';
  pid_t parent = -1;
};
std::optional<ProcessState> process_state(pid_t pid);
// The live processes whose parent is `parent` (one that has ended and waits to be reaped is left out).
std::vector<pid_t> child_processes(pid_t parent);
// The file the process runs (/proc/PID/exe), empty once it is gone.
std::string process_executable(pid_t pid);
// The process's arguments as /proc/PID/cmdline holds them, each ended by a NUL; empty once it is gone.
std::string process_cmdline(pid_t pid);

// A window's position and size as the driver reports them, in logical pixels (the toolkit's window,
// without the window manager's frame).
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct DesktopOptions {
  std::string program;             // default: <build>/tolvek
  std::vector<std::string> args;   // extra program arguments
  std::chrono::seconds timeout{60};  // for starting the driver and the session
  // A local development backend is started for the test (a state folder of its own in the test's
  // folder, any port) and the program, a debug build, is pointed at it. Sessions of one test share
  // it while one of them lives, and a later one finds the accounts of the earlier ones, so that a
  // restart of the program in a test is the same account's.
  bool local_backend = true;
  // Added to the local backend's environment (its AI provider, say) when this start is the one that
  // starts it: a backend already running for the test keeps its own.
  std::vector<std::pair<std::string, std::string>> backend_env;
  // With the local backend: the account is signed in through the e-mail code path before the program
  // starts (code sent, read from the backend's output, verified), and the program starts as a
  // returning user's does: its credential store holds the session, onboarding is completed. Off: the
  // program starts signed out, and sign_in_with_code() signs in through the page's commands.
  bool signed_in = true;
  std::string email = "e2e.user@example.test";
};

class LocalBackend;

class DesktopSession {
 public:
  static Result<std::unique_ptr<DesktopSession>> start(const DesktopOptions& options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Runs a script in the page (a function body; `arguments` holds args) and answers its value.
  Result<boost::json::value> execute(const std::string& script, boost::json::array args = {});
  // The same for a script that calls arguments[arguments.length - 1](value) when done.
  Result<boost::json::value> execute_async(const std::string& script, boost::json::array args = {});
  Result<void> navigate(const std::string& url);
  Result<std::string> current_url();
  Result<std::string> title();
  // Waits until the script answers true (polling), or fails after the timeout.
  Result<void> wait_until(const std::string& script, std::chrono::milliseconds timeout);

  // Windows. Every web view of the program is a window of the session once it exists; the commands
  // above act on the current one. A handle is the driver's opaque name for a window.
  Result<std::vector<std::string>> window_handles();
  // Waits until the program has ended on its own (the driver has no window left for it), or fails
  // after the timeout. Ending the session first would close what the program still shows, and the
  // pages' saves before exit with it.
  Result<void> wait_until_program_gone(std::chrono::milliseconds timeout);
  Result<std::string> window_handle();
  Result<void> switch_to_window(const std::string& handle);
  // Waits until a window whose page URL contains `part` exists, and makes it current.
  Result<std::string> switch_to_window_with_url(const std::string& part, std::chrono::milliseconds timeout);
  // Waits until the window of the program's window label (e.g. "settings") exists, and makes it current.
  Result<std::string> switch_to_window_labelled(const std::string& label, std::chrono::milliseconds timeout);
  Result<WindowRect> window_rect();
  // What the current window's web view shows (its visible area), decoded.
  Result<Pixels> screenshot();
  // A screenshot once the window has settled: two frames in a row alike (no animation running). An
  // error when a screenshot fails; after `timeout` of change, the last frame with `settled` false.
  struct SettledScreenshot {
    Pixels pixels;
    bool settled = false;
  };
  Result<SettledScreenshot> settled_screenshot(std::chrono::milliseconds timeout);

  // Elements: a reference as WebDriver answers it (also what `execute` answers for a DOM element).
  Result<boost::json::value> find_element(const std::string& css_selector);
  // A real click (the driver's pointer input) in the middle of the element.
  Result<void> click(const boost::json::value& element);
  // Real key presses into the element (it takes the focus first), as the user types the text.
  Result<void> type_text(const boost::json::value& element, const std::string& text);
  // W3C input actions (the list of input sources with their ticks); the inputs are released after.
  Result<void> perform_actions(const boost::json::array& sources);
  // A click with the secondary button in the middle of the element (opens its context menu).
  Result<void> right_click(const boost::json::value& element);

  // A W3C command: method, path below the session ("/url"), JSON body; answers "value".
  Result<boost::json::value> command(const std::string& method, const std::string& path,
                                     const boost::json::value& body = boost::json::object{});
  const std::string& driver_log_path() const { return log_path_; }
  // The WebKitWebDriver process: the program it started is its child.
  pid_t driver_pid() const { return driver_pid_; }

  // The session's local backend (none when the options turned it off), and the signed-in user's id.
  LocalBackend* backend() { return backend_.get(); }
  const std::string& user_id() const { return user_id_; }
  // A command called from the current page as the page's own bridge calls it: {status, body}.
  Result<boost::json::object> call_page_command(const std::string& name, const boost::json::object& args = {});
  // Signs the running program in with a one-time code through the page's commands and completes (or,
  // on a desktop without sound for the audio probe, defers) onboarding.
  Result<std::string> sign_in_with_code(const std::string& email);

 private:
  DesktopSession() = default;
  std::shared_ptr<LocalBackend> backend_;
  std::string user_id_;
  pid_t driver_pid_ = -1;
  int port_ = 0;
  std::string session_;
  std::string log_path_;
};

}  // namespace tolvek::test
