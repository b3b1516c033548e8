#include "context/project_access.hpp"

#include "base/installed_slot.hpp"

namespace tolvek::context {
namespace {

base::InstalledSlot<ProjectAccessCheck>& installed_check() {
  static base::InstalledSlot<ProjectAccessCheck> check;
  return check;
}

base::InstalledSlot<ProjectUseCheck>& installed_use_check() {
  static base::InstalledSlot<ProjectUseCheck> check;
  return check;
}

}  // namespace

void install_project_access_check(ProjectAccessCheck check) { installed_check().install(std::move(check)); }

Status check_project_access(std::string_view project_id) {
  const ProjectAccessCheck check = installed_check().get();
  if (!check) return {};
  return check(project_id);
}

void install_project_use_check(ProjectUseCheck check) { installed_use_check().install(std::move(check)); }

bool project_in_use(std::string_view project_id) {
  const ProjectUseCheck check = installed_use_check().get();
  if (!check) return false;
  auto used = check(project_id);
  return !used || *used;
}

}  // namespace tolvek::context
