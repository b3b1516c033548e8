/*
 * Checks global shortcuts against a live X server, with key presses injected through the XTest
 * extension. Events reach the recorded callback while the test runs the GTK main loop, so a test
 * taps keys first and then pumps until it has seen enough. A second X connection does the
 * injecting and also plays the foreign client that already holds a key. The accelerator parser is
 * tested apart, without a display.
 */
#include "desktop/plugins/global_shortcut.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <gtk/gtk.h>

#include <chrono>
#include <vector>

#include "desktop/executors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#undef Bool

namespace tolvek::desktop {
namespace {

struct X11Fixture : ::testing::Test {
  Display* injector = nullptr;

  static void SetUpTestSuite() {
    // No accessibility bridge: its bus start-up can stall a loaded machine and is not under test.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The thread running the suite also iterates the main loop in pump_until, so it is the one to
    // mark.
    mark_main_thread();
  }
  void SetUp() override {
    injector = XOpenDisplay(nullptr);
    ASSERT_NE(injector, nullptr);
  }
  void TearDown() override {
    if (injector) XCloseDisplay(injector);
  }

  // Presses the modifiers in order, taps the key, then releases the modifiers in reverse. For
  // Control and Shift with k the server sees Control down, Shift down, k down, k up, Shift up,
  // Control up.
  void tap(std::vector<KeySym> modifiers, KeySym key) {
    for (KeySym m : modifiers) XTestFakeKeyEvent(injector, XKeysymToKeycode(injector, m), True, CurrentTime);
    XTestFakeKeyEvent(injector, XKeysymToKeycode(injector, key), True, CurrentTime);
    XTestFakeKeyEvent(injector, XKeysymToKeycode(injector, key), False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
      XTestFakeKeyEvent(injector, XKeysymToKeycode(injector, *m), False, CurrentTime);
    // Xlib buffers requests; without the flush the key events could stay in this connection while
    // the test waits for them.
    XFlush(injector);
  }

  // Runs the main loop until the condition holds, at most 30 seconds.
  template <typename F>
  bool pump_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    // Asks once more, so a condition met by the last iteration counts even when the deadline has
    // just passed.
    return done();
  }
};

TEST_F(X11Fixture, ShortcutFiresOnPressAndReleaseAndStopsAfterUnregister) {
  GlobalShortcuts shortcuts;
  std::vector<std::pair<std::string, ShortcutState>> seen;
  auto record = [&](const ShortcutEvent& e) { seen.emplace_back(e.shortcut, e.state); };
  ASSERT_TRUE(shortcuts.register_shortcut("CommandOrControl+Shift+K", record));
  auto again = shortcuts.register_shortcut("Ctrl+Shift+k", record);  // the same key and modifiers
  ASSERT_FALSE(again);
  // The error quotes the text of the refused call, not the spelling under which the key was first
  // registered.
  EXPECT_EQ(again.error(), "HotKey already registered: Ctrl+Shift+k");
  tap({XK_Control_L, XK_Shift_L}, XK_k);
  // One tap gives a press and a release; waiting for the first event alone could run the checks
  // before the second arrives.
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
  // The event carries the text exactly as it was registered, so a caller can compare it with its
  // own string.
  EXPECT_EQ(seen[0], std::make_pair(std::string("CommandOrControl+Shift+K"), ShortcutState::pressed));
  EXPECT_EQ(seen[1], std::make_pair(std::string("CommandOrControl+Shift+K"), ShortcutState::released));

  // Without the modifiers the key is not ours.
  seen.clear();
  shortcuts.unregister_all();
  ASSERT_TRUE(shortcuts.register_shortcut("Alt+J", record));
  tap({XK_Control_L, XK_Shift_L}, XK_k);  // unregistered now
  tap({}, XK_j);                          // no modifier: not the shortcut
  tap({XK_Alt_L}, XK_j);
  ASSERT_TRUE(pump_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].first, "Alt+J");  // events arrive in order: nothing came before it
  // The callbacks refer to seen, which is declared after shortcuts and so destroyed before it;
  // they are dropped while it still exists.
  shortcuts.unregister_all();
}

TEST_F(X11Fixture, KeyHeldByAnotherClientIsReported) {
  const int keycode = XKeysymToKeycode(injector, XK_F7);
  XGrabKey(injector, keycode, ControlMask, DefaultRootWindow(injector), False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has processed the grab. Requests on different connections have no fixed
  // order, so otherwise the registration below could get there first.
  XSync(injector, False);
  GlobalShortcuts shortcuts;
  auto result = shortcuts.register_shortcut("Control+F7", [](const ShortcutEvent&) {});
  ASSERT_FALSE(result);
  // The page tells a taken combination by this text.
  EXPECT_EQ(result.error(), "HotKey already registered: Control+F7");
  XUngrabKey(injector, keycode, ControlMask, DefaultRootWindow(injector));
  // The release must likewise have reached the server before the same combination is tried again.
  XSync(injector, False);
  EXPECT_TRUE(shortcuts.register_shortcut("Control+F7", [](const ShortcutEvent&) {}));
}

TEST(Accelerator, ParsesModifiersAndKeys) {
  struct Case {
    std::string text;
    bool ok;
    // X modifier masks joined with a bitwise or: Control and Shift give 4 | 1 = 5.
    unsigned modifiers;
    unsigned long keysym;
  };
  // A valid text has any number of modifiers followed by exactly one key. F12 alone therefore
  // parses, while Control+Shift has no key, K+Control has them in the wrong order and Control+A+B
  // has two keys. A plus after the separator is the key itself, so Control++ gives XK_plus and
  // Control+ fails. Letters give the lower-case keysym even when Shift is not among the modifiers.
  const std::vector<Case> cases = {
      {"CommandOrControl+Shift+Space", true, ControlMask | ShiftMask, XK_space},
      {"Alt+F4", true, Mod1Mask, XK_F4},
      {"Super+KeyA", true, Mod4Mask, 'a'},
      {"ctrl+Digit1", true, ControlMask, '1'},
      {"Control++", true, ControlMask, XK_plus},
      {"F12", true, 0, XK_F12},
      {"Control+", false, 0, 0},
      {"Control+Shift", false, 0, 0},
      {"Control+Hyper+K", false, 0, 0},
      {"K+Control", false, 0, 0},
      {"Control+A+B", false, 0, 0},
      {"F25", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    // A rejected text holds no parsed value, so the checks below must not look into it.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
  }
}

}  // namespace
}  // namespace tolvek::desktop
