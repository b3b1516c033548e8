#pragma once
// The web-view services of the pages ("plugin:webview|<command>"). Each window holds exactly one
// web view, filling it and labelled like it, so a web view's position inside its window is the
// origin and its size is the window's inner size.

namespace tolvek::desktop {

class App;

void add_webview_commands(App& app);

}  // namespace tolvek::desktop
