#pragma once
// Whether the project context commands may act on a project: a project's context belongs to the
// sessions that use it, and those carry their account. The sessions store answers that; start-up
// installs the check, and without one every project is open (tests of other behaviour, tools).

#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::context {

// Nothing when the signed-in account may use the project's context, "ACCOUNT_CHANGED" when a
// session of another account uses it, or the error that kept the answer from being known.
using ProjectAccessCheck = std::function<Status(std::string_view project_id)>;

void install_project_access_check(ProjectAccessCheck check);
Status check_project_access(std::string_view project_id);

// Whether a stored session (of any account) names the project. A context in use is never
// discarded, whatever the page believes: a session it has not seen yet may have been stored.
using ProjectUseCheck = std::function<Result<bool>(std::string_view project_id)>;

void install_project_use_check(ProjectUseCheck check);
// False without an installed check; a check that cannot answer counts as in use.
bool project_in_use(std::string_view project_id);

}  // namespace tolvek::context
