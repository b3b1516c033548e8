#pragma once
// The GTK widget of a window, for the framework services that attach native things to it (menus
// popped up over it). Main thread only; null once the window is destroyed.

#include "desktop/window.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tolvek::desktop {

GtkWidget* native_window(const Window& window);
// The window's web view widget (a WebKitWebView).
GtkWidget* native_web_view(const Window& window);

}  // namespace tolvek::desktop

namespace tolvek::desktop {

class App;

// The window services that work on the GTK window itself: pointer and client-area positions,
// maximise toggling, the window manager's functions (closable, maximisable), full-screen and
// enabled state, the monitor at a point, and the start of a window drag.
void add_native_window_commands(App& app);

}  // namespace tolvek::desktop
