#pragma once
// The program's icon on its windows: the taskbar, the window switcher and the title bars show it
// (on X11 GTK sets it as the window's _NET_WM_ICON).

namespace tolvek::desktop {

class App;

// Makes the application's default icon GTK's default window icon, the first time it is called with
// one: every window that sets no icon of its own shows it, those made before the call included, and
// so do the toolkit's own dialogs (file chooser, message boxes). Nothing when the application has no
// icon or its bytes are not an image that can be decoded. Main thread only.
void install_window_icon(const App& app);

}  // namespace tolvek::desktop
