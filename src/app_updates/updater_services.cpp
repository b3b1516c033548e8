#include "app_updates/updater_services.hpp"

#include <mutex>

namespace tolvek::app_updates {
namespace {

std::mutex services_mutex;
UpdaterServices installed;

}  // namespace

void install_updater_services(UpdaterServices services) {
  std::lock_guard lock(services_mutex);
  installed = std::move(services);
}

UpdaterServices updater_services() {
  std::lock_guard lock(services_mutex);
  return installed;
}

}  // namespace tolvek::app_updates
