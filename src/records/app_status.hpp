#pragma once
// The answers of the shell's `app_status` and `set_workspace_focus_mode` commands: one compact JSON
// object each, every member present, in a fixed order.

#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::records {

struct AppStatusRecord {
  std::string platform;
  bool content_protected = false;
  bool focusable = false;
  bool windows_backdrop = false;
  bool capture_shows_blank_window = false;
};

constexpr auto json_record(std::type_identity<AppStatusRecord>) {
  namespace j = tolvek::json;
  using S = AppStatusRecord;
  return j::record<S>("AppStatus", j::required("platform", &S::platform),
                      j::required("contentProtected", &S::content_protected), j::required("focusable", &S::focusable),
                      j::required("windowsBackdrop", &S::windows_backdrop),
                      j::required("captureShowsBlankWindow", &S::capture_shows_blank_window));
}

// {"platform","contentProtected","focusable","windowsBackdrop","captureShowsBlankWindow"}
Result<std::string> app_status_to_json(const AppStatusRecord& status);
// {"width","height","positionX","positionY"}; an unset position is null.
Result<std::string> focus_mode_geometry_to_json(const WindowGeometry& geometry);

}  // namespace tolvek::records
