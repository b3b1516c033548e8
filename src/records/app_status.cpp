/*
 * Encodes the shell's status and the window geometry as JSON text through the shared codec.
 */
#include "records/app_status.hpp"

namespace tolvek::records {

Result<std::string> app_status_to_json(const AppStatusRecord& status) { return json::to_text(status); }

Result<std::string> focus_mode_geometry_to_json(const WindowGeometry& geometry) { return json::to_text(geometry); }

}  // namespace tolvek::records
