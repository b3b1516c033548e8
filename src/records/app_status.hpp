#pragma once
// The answers of the shell's `app_status` and `set_workspace_focus_mode` commands: one compact JSON
// object each, every member present, in a fixed order.

#include <string>

#include "base/result.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::records {

struct AppStatusRecord {
  std::string platform;
  bool content_protected = false;
  bool focusable = false;
  bool windows_backdrop = false;
  bool capture_shows_blank_window = false;
};

// {"platform","contentProtected","focusable","windowsBackdrop","captureShowsBlankWindow"}
Result<std::string> app_status_to_json(const AppStatusRecord& status);
// {"width","height","positionX","positionY"}; an unset position is null.
Result<std::string> focus_mode_geometry_to_json(const WindowGeometry& geometry);

}  // namespace tolvek::records
