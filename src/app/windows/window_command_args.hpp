#pragma once
// The argument records of the window commands, as the page sends them.

#include <type_traits>

#include "json/codec.hpp"

namespace tolvek::app {

struct MenuAuthenticatedArgs {
  bool authenticated = false;
};
constexpr auto json_record(std::type_identity<MenuAuthenticatedArgs>) {
  namespace j = tolvek::json;
  return j::record<MenuAuthenticatedArgs>("WorkspaceMenuAuthenticatedArgs",
                                          j::required("authenticated", &MenuAuthenticatedArgs::authenticated));
}

}  // namespace tolvek::app
