/*
 * Turns a capture mode into its JSON string through the header's name table.
 */
#include "records/capture_mode.hpp"

namespace tolvek::records {

boost::json::value capture_mode_as_str(CaptureMode mode) {
  auto name = json::enum_name(mode);
  return boost::json::value(boost::json::string_view(name.data(), name.size()));
}

}  // namespace tolvek::records
