#pragma once
// The program's icon on its windows: the taskbar, the window switcher and the title bars show it
// (on X11 GTK sets it as the window's _NET_WM_ICON).

#include <gtk/gtk.h>

namespace tolvek::desktop {

class App;

// Gives the window the application's default icon and makes that icon GTK's default, so that the
// toolkit's own dialogs (file chooser, message boxes) show it too. Nothing when the application has
// no icon or its bytes are not an image GdkPixbuf can read. Main thread only.
void apply_window_icon(const App& app, GtkWindow* window);

}  // namespace tolvek::desktop
