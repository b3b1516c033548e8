#pragma once
// The world of a capture end-to-end test: a window with known text on the test's display, the fake
// platform with a signed-in account whose first-time setup is done, the fake AI provider, and the
// real program pointed at both through its test-build hooks, with an own-key provider key saved
// through the real command. With the platform configured, captures are answered by its cloud
// actions.

#include <sys/types.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "support/desktop_driver/desktop_driver.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace tolvek::test::e2e {

inline constexpr auto kWait = std::chrono::seconds(90);  // a loaded 2-core machine is slow to start web views
inline constexpr const char* kProviderKey = "gsk-e2e-capture-key";
inline constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The workspace's stage is up at its working size.
inline constexpr const char* kWorkspaceShown =
    "return !!document.querySelector('main.prompter-stage') && innerWidth >= 800 && innerHeight >= 520;";

// Waits, up to `wait`, for a condition of the core or the fakes (looked at every 50 ms): true once
// it holds.
template <typename F>
bool waits_until(F condition, std::chrono::milliseconds wait = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The text as a JavaScript string literal, for a script run in the page.
inline std::string js_text(const std::string& text) { return boost::json::serialize(boost::json::value(text)); }

// The window with the lines; it closes when the object goes.
class TextWindow {
 public:
  static Result<std::unique_ptr<TextWindow>> show(const std::string& title, const std::vector<std::string>& lines);
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

 private:
  TextWindow() = default;
  pid_t pid_ = -1;
  int input_ = -1;
};

// A capture result as the model writes it: one task with the question and answer.
std::string capture_batch(const std::string& question, const std::string& answer, const std::string& title);
// The text cut into `count` stream pieces.
ProviderAnswer answer_in_pieces(const std::string& text, std::size_t count = 4);

// The box of the smallest element of the main column, or of the elements matching `within`, whose
// text contains the words, in page pixels, once there is one. The text is the rendered one, and a
// page may leave an element's content out of it for a frame (content skipped until it is known to
// be on screen), so the lookup is repeated until it finds one or the wait is over.
Result<Box> box_of_text(DesktopSession& page, const std::string& words, const std::string& within = "main p, main li, main div");
// A screenshot once the box holds ink on its background: new content fades in over a few frames.
Result<Pixels> screenshot_with_ink(DesktopSession& page, Box box);

class CaptureWorld {
 public:
  CaptureWorld();
  ~CaptureWorld();
  CaptureWorld(const CaptureWorld&) = delete;
  CaptureWorld& operator=(const CaptureWorld&) = delete;

  // Points the program at the fakes, signs the account in, records its first-time setup as done,
  // starts the program and waits for its workspace, then saves the provider key. A second call
  // starts the program again on the same data.
  Status start_program();
  // Points the program at the fakes with nobody signed in and no first-time setup done, starts it
  // and waits for its sign-in screen.
  Status start_signed_out();
  // Quits the program as the tray's Quit does and waits until it is gone, so that the next start
  // is a new instance rather than a hand-over to this one.
  Status stop_program();
  // Ends the program with SIGTERM, as the session manager does at logout, and waits until it is gone.
  Status terminate_program();
  DesktopSession& page() { return *session_; }

  FakePlatform& platform() { return platform_; }
  FakeProvider& provider() { return provider_; }

  // A command of the core, called from the page as the front end calls it; the parsed answer.
  Result<boost::json::value> invoke(const std::string& name, boost::json::object args);
  // Waits for the script to answer true; the failure says what the page showed last.
  Status wait_for(const std::string& script, std::chrono::milliseconds timeout = kWait);
  // A real click on the element (tried again while the page re-renders it).
  Status click(const std::string& css);
  // A key pressed in the focused page (W3C key names: "\uE00C" is Escape).
  Status press_key(const std::string& key);
  // A global key combination sent to the X server as the user types it (xdotool, XTEST).
  Status press_on_display(const std::string& keys);
  // Waits until another client holds the keyboard grab (the selection overlay is up and listening).
  Status wait_for_keyboard_grab(std::chrono::milliseconds timeout = kWait);
  // A drag with the first mouse button on the display, from one point to the other (xdotool, XTEST).
  Status drag_on_display(int x0, int y0, int x1, int y1);
  // Starts a command from the page without waiting for it; `held_answer` gives its answer once there.
  Status start_held(const std::string& name, boost::json::object args);
  Result<boost::json::value> held_answer(std::chrono::milliseconds timeout = kWait);
  // The visible text of the workspace's main column.
  std::string note_text();
  // The number of chat-completion requests the provider received.
  std::size_t answer_requests() const;
  std::vector<RecordedRequest> answer_request_log() const;

  // Cloud actions started from now on stream the text in pieces, `gap` apart, and complete with it.
  void answer_on_platform(const std::string& text, std::chrono::milliseconds gap = {});
  // Cloud actions started from now on stream the text and then stay running with the stream open.
  void stall_on_platform(const std::string& text);
  // The cloud actions the platform was asked to start, oldest first.
  std::vector<RecordedRequest> action_request_log() const;
  // The id of the cloud action of a start request.
  static std::string action_id(const RecordedRequest& start);
  // How many times the page's core asked the platform to cancel the action.
  std::size_t action_cancellations(const std::string& id) const;

 private:
  Status point_at_fakes();
  // Starts the program and waits until the script answers true.
  Status launch(const std::string& ready);

  FakePlatform platform_;
  FakeProvider provider_;
  std::unique_ptr<DesktopSession> session_;
  bool key_saved_ = false;
};

}  // namespace tolvek::test::e2e
