#include "records/app_status.hpp"

#include "json/writer.hpp"

namespace tolvek::records {

Result<std::string> app_status_to_json(const AppStatusRecord& status) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("platform");
  w.string(status.platform);
  w.key("contentProtected");
  w.boolean(status.content_protected);
  w.key("focusable");
  w.boolean(status.focusable);
  w.key("windowsBackdrop");
  w.boolean(status.windows_backdrop);
  w.key("captureShowsBlankWindow");
  w.boolean(status.capture_shows_blank_window);
  w.end_object();
  TRY(w.finish());
  return out;
}

Result<std::string> focus_mode_geometry_to_json(const WindowGeometry& geometry) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("width");
  w.f64(geometry.width);
  w.key("height");
  w.f64(geometry.height);
  for (const auto& [name, value] : {std::pair{"positionX", geometry.position_x}, {"positionY", geometry.position_y}}) {
    w.key(name);
    json::optional_f64(w, value);
  }
  w.end_object();
  TRY(w.finish());
  return out;
}

}  // namespace tolvek::records
