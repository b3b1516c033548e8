/*
 * Keeps one process-wide check, which project_in_use asks before the discard command lets a
 * project's context go.
 */
#include "context/project_access.hpp"

#include "base/installed_slot.hpp"

namespace tolvek::context {
namespace {

base::InstalledSlot<ProjectUseCheck>& installed_use_check() {
  static base::InstalledSlot<ProjectUseCheck> check;
  return check;
}

}  // namespace

void install_project_use_check(ProjectUseCheck check) { installed_use_check().install(std::move(check)); }

bool project_in_use(std::string_view project_id) {
  const ProjectUseCheck check = installed_use_check().get();
  if (!check) return false;
  auto used = check(project_id);
  // An error answers true, so the context is kept.
  return !used || *used;
}

}  // namespace tolvek::context
