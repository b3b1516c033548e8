/*
 * Turns accelerator texts into X11 key grabs on the root window and calls a handler when a grabbed
 * key goes down or up. Registration parses the text, maps the keysym to a key code and grabs it; a
 * GDK event filter then compares incoming key events with the list of held grabs. The two page
 * commands share one registry, created on first use inside the main-thread call, because its
 * constructor already talks to the display.
 */
#include "desktop/plugins/global_shortcut.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "base/text.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/executors.hpp"

// The X11 headers come last: Xlib defines `Status` and `Bool` as macros, which would rename ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status
#undef Bool

namespace tolvek::desktop {
namespace {

// Events are reduced to these bits before they are compared with a grab. With Num Lock on,
// Control+Shift+K arrives as 4|1|16 = 21, and masking leaves 5, the value stored for the grab.
constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// Caps Lock and Num Lock (Mod2 on common layouts) must not stop a shortcut from firing.
constexpr unsigned lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Expects a lower-case token. Several names share one mask, so "Alt+K" and "AltGr+K" are the same
// combination and the second to be registered is refused. "cmd" alone means Super, but "cmdorctrl"
// means Control.
std::optional<unsigned> modifier_of(const std::string& token) {
  static const std::map<std::string, unsigned> table = {
      {"shift", ShiftMask},          {"control", ControlMask},    {"ctrl", ControlMask},
      {"commandorcontrol", ControlMask}, {"cmdorctrl", ControlMask}, {"cmdorcontrol", ControlMask},
      {"commandorctrl", ControlMask}, {"alt", Mod1Mask},          {"option", Mod1Mask},
      {"altgr", Mod1Mask},            {"super", Mod4Mask},        {"meta", Mod4Mask},
      {"cmd", Mod4Mask},              {"command", Mod4Mask}};
  auto it = table.find(token);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Expects a lower-case token and tries the named keys first, then the "keya" and "digit1" forms,
// single characters and function keys.
std::optional<unsigned long> keysym_of(const std::string& token) {
  static const std::map<std::string, unsigned long> named = {
      {"space", XK_space},        {"enter", XK_Return},     {"return", XK_Return},   {"tab", XK_Tab},
      {"escape", XK_Escape},      {"esc", XK_Escape},       {"backspace", XK_BackSpace},
      {"delete", XK_Delete},      {"insert", XK_Insert},    {"home", XK_Home},       {"end", XK_End},
      {"pageup", XK_Page_Up},     {"pagedown", XK_Page_Down}, {"up", XK_Up},         {"down", XK_Down},
      {"left", XK_Left},          {"right", XK_Right},      {"arrowup", XK_Up},      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},     {"arrowright", XK_Right}, {"plus", XK_plus},       {"minus", XK_minus},
      {"comma", XK_comma},        {"period", XK_period},    {"slash", XK_slash},     {"backquote", XK_grave},
      {"printscreen", XK_Print}};
  if (auto it = named.find(token); it != named.end()) return it->second;
  std::string key = token;
  if (key.size() == 4 && key.starts_with("key")) key = key.substr(3);      // "KeyA"
  if (key.size() == 6 && key.starts_with("digit")) key = key.substr(5);    // "Digit1"
  // The keysyms of ASCII letters and digits equal their character codes, so the character itself
  // is the answer.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return static_cast<unsigned long>(key[0]);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), ::isdigit)) {
    // The size check leaves at most two digits, so stoi cannot overflow. "f5" gives XK_F1 + 4,
    // while "f0" and "f25" fall through to no key.
    const int n = std::stoi(key.substr(1));
    if (n >= 1 && n <= 24) return static_cast<unsigned long>(XK_F1 + n - 1);
  }
  return std::nullopt;
}

}  // namespace

// Splits the text at each '+'. Parts before the last must be modifiers and the last must be a key,
// so "Shift+K" parses while "K+Shift" and "Control+Shift" fail. In "Control++" the second '+' is
// at index 8, the last character, so it is read as the key and not as a separator.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A trailing "+" key ("Control++") is the plus key itself.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    const std::string token =
        base::ascii_lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // Catches an empty text, a doubled separator as in "Control++K" and a trailing one as in
    // "Control+".
    if (token.empty()) return fail(fmt::format("invalid shortcut `{}`: empty part", text));
    if (auto modifier = modifier_of(token); modifier && plus != std::string_view::npos) {
      accelerator.modifiers |= *modifier;
    } else if (auto key = keysym_of(token == "+" ? "plus" : token); key && !have_key && plus == std::string_view::npos) {
      accelerator.keysym = *key;
      have_key = true;
    } else {
      return fail(fmt::format("invalid shortcut `{}`: unknown key `{}`", text, token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail(fmt::format("invalid shortcut `{}`: no key", text));
  return accelerator;
}

// Kept behind a pointer so that the header needs no X11 types, and so that the address given to
// the GDK filter stays the same for the registry's lifetime.
struct GlobalShortcuts::State {
  // One held combination. The text is kept as registered because the handler's event reports it
  // back; matching uses only the modifiers and the key code.
  struct Grab {
    std::string shortcut;
    unsigned modifiers = 0;
    int keycode = 0;
    ShortcutHandler handler;
  };
  // Null when the default display is not X11. No filter is installed then, registration fails and
  // unregister_all does nothing.
  Display* display = nullptr;
  ::Window root = 0;
  std::vector<Grab> grabs;

  // Sees the native events before GDK translates them. Removing a matched event keeps it from the
  // toolkit's own key handling; the rest continue as usual.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<State*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.window != self->root) return GDK_FILTER_CONTINUE;
    const unsigned modifiers = event->xkey.state & relevant_modifiers;
    for (const auto& grab : self->grabs) {
      if (grab.keycode != static_cast<int>(event->xkey.keycode) || grab.modifiers != modifiers) continue;
      // The handler is copied because it may change the list of grabs, which would destroy the
      // stored one while it runs. The loop is left right after the call, so the reference to the
      // grab is not used again.
      ShortcutHandler handler = grab.handler;
      handler({grab.shortcut, event->type == KeyPress ? ShortcutState::pressed : ShortcutState::released});
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Undoes the grabs of all lock variants. The requests are only queued here, so callers follow
  // with XSync.
  void ungrab(const Grab& grab) {
    for (unsigned variant : lock_variants) XUngrabKey(display, grab.keycode, grab.modifiers | variant, root);
  }
};

GlobalShortcuts::GlobalShortcuts() : state_(std::make_unique<State>()) {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    state_->display = gdk_x11_display_get_xdisplay(display);
    state_->root = DefaultRootWindow(state_->display);
    // Without detectable auto-repeat a held key would send release and press pairs.
    XkbSetDetectableAutoRepeat(state_->display, True, nullptr);
    gdk_window_add_filter(nullptr, &State::filter, state_.get());
  }
}

// The filter holds a bare pointer to the state, so it must be removed before the state is freed.
GlobalShortcuts::~GlobalShortcuts() {
  if (!state_->display) return;
  unregister_all();
  gdk_window_remove_filter(nullptr, &State::filter, state_.get());
}

// Main thread only. The shortcut joins the list only after the server has accepted the grabs for
// all four lock variants.
Status GlobalShortcuts::register_shortcut(const std::string& shortcut, ShortcutHandler handler) {
  if (!state_->display) return fail("global shortcuts need an X11 display");
  auto accelerator = TRY(parse_accelerator(shortcut));
  // Grabs work on key codes, not keysyms, so the result depends on the keyboard mapping at the
  // time of this call.
  const int keycode = XKeysymToKeycode(state_->display, accelerator.keysym);
  if (keycode == 0) return fail(fmt::format("invalid shortcut `{}`: the key is not on this keyboard", shortcut));
  // A combination held already reads as the page expects of a taken one, whoever holds it.
  for (const auto& grab : state_->grabs)
    if (grab.keycode == keycode && grab.modifiers == accelerator.modifiers)
      return fail(fmt::format("HotKey already registered: {}", shortcut));
  State::Grab grab{shortcut, accelerator.modifiers, keycode, std::move(handler)};
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned variant : lock_variants)
    XGrabKey(state_->display, keycode, grab.modifiers | variant, state_->root, False, GrabModeAsync, GrabModeAsync);
  // X requests are asynchronous: without this round trip an error could arrive after the trap is
  // popped and reach the default error handler.
  XSync(state_->display, False);
  if (const int error = gdk_x11_display_error_trap_pop(display); error != 0) {
    gdk_x11_display_error_trap_push(display);
    // Some of the four variants may have been granted before one failed, so all are released. The
    // second trap swallows errors from this cleanup and keeps the first error for the reply.
    state_->ungrab(grab);
    XSync(state_->display, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    // BadAccess: another client grabbed the same key and modifiers first.
    if (error == BadAccess) return fail(fmt::format("HotKey already registered: {}", shortcut));
    return fail(fmt::format("shortcut `{}` could not be grabbed (X error {})", shortcut, error));
  }
  state_->grabs.push_back(std::move(grab));
  return {};
}

void GlobalShortcuts::unregister_all() {
  if (!state_->display) return;
  for (const auto& grab : state_->grabs) state_->ungrab(grab);
  XSync(state_->display, False);
  state_->grabs.clear();
}

void add_global_shortcut_commands(App& app) {
  // The outer pointer is shared by both commands and starts out holding null; the inner one is
  // filled by whichever command runs first.
  auto registry = std::make_shared<std::shared_ptr<GlobalShortcuts>>();
  auto shortcuts = [registry] {
    if (!*registry) *registry = std::make_shared<GlobalShortcuts>();
    return *registry;
  };
  app.add_framework_command("plugin:global-shortcut|register", [shortcuts](CommandCall& call) {
    auto list = json_arg<std::vector<std::string>>(call, call.name, "shortcuts");
    if (!list) return call.reply.fail(list.error());
    auto channel = channel_arg(call, call.name, "handler");
    if (!channel) return call.reply.fail(channel.error());
    // Capturing by reference works because this call waits until the main thread has finished the
    // lambda.
    Status result = run_on_main_blocking([&]() -> Status {
      auto registry = shortcuts();
      for (const auto& shortcut : *list) {
        // The handler outlives the command, so it keeps its own copy of the channel.
        const Channel target = *channel;
        Status s = registry->register_shortcut(shortcut, [target](const ShortcutEvent& event) {
          target.send(boost::json::object{{"shortcut", event.shortcut},
                                          {"id", 0},
                                          {"state", event.state == ShortcutState::pressed ? "Pressed" : "Released"}});
        });
        // The first failure ends the list and becomes the reply; shortcuts grabbed earlier in the
        // same list stay registered.
        if (!s) return s;
      }
      return {};
    });
    if (!result) return call.reply.fail(result.error());
    call.reply.succeed(nullptr);
  });
  app.add_framework_command("plugin:global-shortcut|unregister_all", [shortcuts](CommandCall& call) {
    run_on_main_blocking([&] { shortcuts()->unregister_all(); });
    call.reply.succeed(nullptr);
  });
}

}  // namespace tolvek::desktop
