#include "context/project_access.hpp"

#include <mutex>

namespace tolvek::context {
namespace {

std::mutex& check_mutex() {
  static std::mutex m;
  return m;
}

ProjectAccessCheck& installed_check() {
  static ProjectAccessCheck check;
  return check;
}

ProjectUseCheck& installed_use_check() {
  static ProjectUseCheck check;
  return check;
}

}  // namespace

void install_project_access_check(ProjectAccessCheck check) {
  std::lock_guard lock(check_mutex());
  installed_check() = std::move(check);
}

Status check_project_access(std::string_view project_id) {
  ProjectAccessCheck check;
  {
    std::lock_guard lock(check_mutex());
    check = installed_check();
  }
  if (!check) return {};
  return check(project_id);
}

void install_project_use_check(ProjectUseCheck check) {
  std::lock_guard lock(check_mutex());
  installed_use_check() = std::move(check);
}

bool project_in_use(std::string_view project_id) {
  ProjectUseCheck check;
  {
    std::lock_guard lock(check_mutex());
    check = installed_use_check();
  }
  if (!check) return false;
  auto used = check(project_id);
  return !used || *used;
}

}  // namespace tolvek::context
