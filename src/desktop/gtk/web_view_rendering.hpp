#pragma once
// How every web view of the program renders: the one setting of ours that changes what a web view
// costs to start and to keep. Header-only and with nothing but WebKitGTK beneath it, so that the
// start-up benchmark's minimal window (bench/startup/minimal_webview.cpp) is set exactly as the
// program's windows are and the two are compared like for like.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <system_error>

namespace tolvek::desktop {

// Without a GPU, WebKit's accelerated compositor draws through a software OpenGL (llvmpipe) that
// compiles a shader for each new kind of drawing: the workspace's first two animation frames took
// over a second, and no window can show before them. Painted on the CPU without the compositor, the
// page is on the display in a few milliseconds. A machine with a GPU keeps WebKit's own choice.
inline bool gpu_render_node_available() {
  static const bool available = [] {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
  }();
  return available;
}

inline void apply_web_view_rendering(WebKitWebView* view) {
  if (!gpu_render_node_available())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tolvek::desktop
