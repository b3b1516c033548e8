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

}  // namespace tolvek::context
