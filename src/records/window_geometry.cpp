/*
 * Reads and writes a window frame through the field table that json_record declares in the header,
 * which alone decides the keys and which are required.
 */
#include "records/window_geometry.hpp"

namespace tolvek::records {

Result<WindowGeometry> window_geometry_from_value(const boost::json::value& value) {
  return json::from_value<WindowGeometry>(value);
}
Result<WindowGeometry> window_geometry_command_arg(const json::CommandPayload& payload) {
  return json::required_arg<WindowGeometry>("set_workspace_focus_mode", "geometry", payload);
}
std::string window_geometry_to_json(const WindowGeometry& geometry) { return json::to_text(geometry); }

}  // namespace tolvek::records
