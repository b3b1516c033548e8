#pragma once
// What a capture request takes (a dragged rectangle, a clicked monitor, or the monitor under the
// pointer at once) and the one window a capture is run for.

#include <cstdint>
#include <type_traits>

#include <boost/json/value.hpp>

#include "json/enumeration.hpp"

namespace tolvek::records {

// The numbers are tested by the capture thread and the selection overlay.
enum class CaptureMode : std::uint8_t { selection = 0, screen = 1, screen_instant = 2 };

enum class CaptureWindow : std::uint8_t { main };

constexpr auto json_enum(std::type_identity<CaptureMode>) {
  return json::enumeration<CaptureMode>({{"selection", CaptureMode::selection},
                                         {"screen", CaptureMode::screen},
                                         {"screenInstant", CaptureMode::screen_instant}});
}

constexpr auto json_enum(std::type_identity<CaptureWindow>) {
  return json::enumeration<CaptureWindow>({{"main", CaptureWindow::main}});
}

// The mode's wire name as a new JSON string value.
boost::json::value capture_mode_as_str(CaptureMode mode);

}  // namespace tolvek::records
