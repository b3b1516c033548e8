#pragma once
// A window frame: the "geometry" argument and the result of the Focus Mode switch. Its keys are the
// frame keys of the Focus Mode section, so a whole section reads as a geometry.

#include <optional>
#include <string>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::records {

struct WindowGeometry {
  double width = 0;
  double height = 0;
  std::optional<double> position_x;
  std::optional<double> position_y;
  bool operator==(const WindowGeometry&) const = default;
};

constexpr auto json_record(std::type_identity<WindowGeometry>) {
  namespace j = tolvek::json;
  using G = WindowGeometry;
  return j::record<G>("WindowGeometry", j::required("width", &G::width), j::required("height", &G::height),
                      j::optional("positionX", &G::position_x), j::optional("positionY", &G::position_y));
}

Result<WindowGeometry> window_geometry_from_value(const boost::json::value& value);
// The required argument "geometry" of `set_workspace_focus_mode`.
Result<WindowGeometry> window_geometry_command_arg(const json::CommandPayload& payload);
std::string window_geometry_to_json(const WindowGeometry& geometry);

}  // namespace tolvek::records
