#pragma once
// A window with its web view. Every operation may be called from any thread: it is carried to the
// GTK main thread, and a query waits there for its answer.

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace tolvek::desktop {

class App;

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  int x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Monitor {
  std::string name;
  Position position;  // logical pixels
  Size size;
  int scale_factor = 1;
  bool primary = false;
};

enum class Theme { light, dark };

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

class Window {
 public:
  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl);
  ~Window();

  const std::string& label() const;

  void show();
  void hide();
  void set_focus();
  void close();    // a close request: the close handler may keep the window
  void destroy();  // closes without asking
  bool is_visible();
  bool is_focused();
  bool is_maximized();
  bool is_minimized();
  bool is_fullscreen();
  void maximize();
  void unmaximize();
  void unminimize();
  // The window is mapped on the display (cloaking aside, what show() and hide() decide).
  bool is_mapped();

  std::string title();
  void set_title(std::string title);
  Size inner_size();
  Size outer_size();
  void set_size(Size size);
  // Moves and resizes the window and gives it a new minimum size, as one change. GTK 3 sends the
  // move of a mapped window at once, outside its own request accounting, and the resize only at its
  // next layout; a window manager that answers the move after the resize went out has GTK take that
  // answer, the old size, for the verdict on the resize and ask for the old size again (clamped to
  // the minimum). A minimum raised above the window's size likewise makes the window manager enlarge
  // the old frame on its own, an answer GTK takes the same way. So the resize goes first, and the
  // move and a minimum above the old size follow once the window manager has answered it; any other
  // frame operation on the window applies them at once before its own.
  void set_frame(Position position, Size size, Size min_size);
  void set_min_size(std::optional<Size> size);
  void set_max_size(std::optional<Size> size);
  Position outer_position();
  void set_position(Position position);
  void center();
  int scale_factor();
  std::optional<Monitor> current_monitor();

  bool is_always_on_top();
  void set_always_on_top(bool on);
  void set_skip_taskbar(bool skip);
  bool is_decorated();
  void set_decorations(bool on);
  bool is_resizable();
  void set_resizable(bool on);
  void set_focusable(bool on);
  void set_transient_for(const std::shared_ptr<Window>& owner);
  // Opacity of the whole window (cloaking under a compositor).
  void set_opacity(double opacity);
  bool is_transparent() const;
  // A cloaked window keeps its place, size and visibility state but its page is not seen: opacity 0
  // under a compositor; without one the window stays mapped as shown, its web view covered by the
  // view's background colour. Either way the page keeps painting and gets its animation frames, so
  // that it is ready the moment it is uncloaked.
  void set_cloaked(bool cloaked);
  bool is_cloaked();
  // Keeps the browser's own accelerators (reload, inspector, view source) from acting on the page.
  void disable_browser_keys();
  // The X11 window of the toplevel; 0 before it is realised or after it is gone.
  unsigned long x11_window();
  // Background of the window and of its web view (shown before the page paints).
  void set_background_color(Rgba color);
  // The theme asked for this window, or the system's when none was.
  Theme theme();
  // None follows the system. Each page draws its own theme; GTK's one dark preference is dark only
  // while every window asks for dark, so that no window's theme reaches another.
  void set_theme(std::optional<Theme> theme);

  // A close request from the window manager or close(): return true to keep the window open.
  void on_close_requested(std::function<bool()> handler);
  // Page loads of the web view: started (false) and finished (true), with the page's address.
  void on_page_load(std::function<void(bool finished, const std::string& uri)> handler);
  // After the window is gone.
  void on_destroyed(std::function<void()> handler);

  // Runs a script in the main frame of the page (the bridge's own deliveries).
  void evaluate_script(std::string script);
  // The serial of the document now in the web view: it changes whenever a load starts or commits
  // (reload, navigation) and when the page's web process ends, so it tells one page from the next.
  // Never 0, which stands for "no particular page".
  std::uint64_t page() const;
  // Runs a script in the page only while `page` is still the document shown (0: whatever page is
  // shown). False, with nothing run, once that page is gone; a load that starts after the call but
  // before the script reaches the page also drops it.
  bool evaluate_script_on_page(std::uint64_t page, std::string script);
  // The address of the page now shown.
  std::string page_uri();

  std::shared_ptr<Impl> impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

std::vector<Monitor> available_monitors();
std::optional<Monitor> primary_monitor();
// The desktop's own light or dark look, whatever theme Tolvek's windows were given.
Theme system_theme();

// How long a readied web view (once its web process is up) waits for a window before it is dropped
// with that process.
inline constexpr std::chrono::milliseconds kSpareWebViewUnusedLimit{60000};

// Makes, after `delay` and when the event loop is otherwise idle, a web view with its web process
// started, which the next window of this application object takes: a window opened on request then
// shows without waiting for a new web process. Nothing happens while one is made or asked for. One
// that no window has taken `unused_limit` after it was ready is dropped: ask for it when a window is
// about to be opened, not long before.
void prepare_spare_web_view(App& app, std::chrono::milliseconds delay,
                            std::chrono::milliseconds unused_limit = kSpareWebViewUnusedLimit);
// Whether a readied web view waits for the next window. Main thread.
bool has_spare_web_view(App& app);
// Whether a web view is readied, being readied or asked for. Main thread.
bool spare_web_view_asked_for(App& app);
// Drops the spare web view (and a pending request for one). Main thread; the application object's
// destructor calls it.
void drop_spare_web_view(App& app);

// Makes and drops one web view, to learn whether WebKitGTK works here. The view is made on the web
// context that the next application object takes for its windows, so that the check starts no
// network process of its own beside the program's. Main thread.
Status probe_web_view();

}  // namespace tolvek::desktop
