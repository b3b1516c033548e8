#pragma once
// Whether a project's context is in use: it belongs to the sessions that name it, which the
// sessions store knows; start-up installs the check. (Whether the signed-in account may act on a
// project at all the dispatcher asks before any command's body runs: desktop/owned_ids.hpp.)

#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::context {

// Whether a stored session (of any account) names the project. A context in use is never
// discarded, whatever the page believes: a session it has not seen yet may have been stored.
using ProjectUseCheck = std::function<Result<bool>(std::string_view project_id)>;

void install_project_use_check(ProjectUseCheck check);
// False without an installed check; a check that cannot answer counts as in use.
bool project_in_use(std::string_view project_id);

}  // namespace tolvek::context
