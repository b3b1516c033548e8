#pragma once
// System-wide keyboard shortcuts on X11: each one is a passive key grab on the root window, so it
// fires whichever window has the focus. All work runs on the GTK main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {

class App;

enum class ShortcutState { pressed, released };

struct ShortcutEvent {
  std::string shortcut;  // as registered, e.g. "CommandOrControl+Shift+Space"
  ShortcutState state = ShortcutState::pressed;
};

using ShortcutHandler = std::function<void(const ShortcutEvent&)>;

// A key and its modifiers, parsed from an accelerator text ("Control+Shift+K", "Alt+F4",
// "CmdOrCtrl+Space"). Modifiers are X11 masks; the key is an X11 keysym.
struct Accelerator {
  unsigned modifiers = 0;
  unsigned long keysym = 0;
};
Result<Accelerator> parse_accelerator(std::string_view text);

// The registry of grabbed shortcuts of the default GDK display.
class GlobalShortcuts {
 public:
  GlobalShortcuts();
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Main thread only. Fails when the text is not an accelerator, the key has no key code on this
  // keyboard, the shortcut is registered already, or another program holds it.
  Status register_shortcut(const std::string& shortcut, ShortcutHandler handler);
  void unregister_all();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// "plugin:global-shortcut|register" (`shortcuts`: list of texts, `handler`: channel receiving
// {"shortcut", "id", "state": "Pressed"|"Released"}) and "plugin:global-shortcut|unregister_all".
void add_global_shortcut_commands(App& app);

}  // namespace tolvek::desktop
