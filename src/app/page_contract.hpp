#pragma once
// The page's side of the command declarations: one TypeScript module with the type of every declared
// command's arguments and answer, the run kind of every registered command and the union of the
// error codes the page tells apart. The build writes it into the front end's shared records (frontend/src/records), so a command
// declared in C++ is typed in the page with no other edit.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"

namespace tolvek::app {

// The module for these entries; fails when two record types would share one TypeScript name or a
// name is registered twice.
Result<std::string> page_contract_module(const std::vector<desktop::CommandEntry>& entries);

}  // namespace tolvek::app
