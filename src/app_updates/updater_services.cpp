/*
 * Keeps one process-wide set of updater services in a slot: start-up installs it and later callers
 * receive it by value.
 */
#include "app_updates/updater_services.hpp"

#include "base/installed_slot.hpp"

namespace tolvek::app_updates {
namespace {

base::InstalledSlot<UpdaterServices> installed;

}  // namespace

void install_updater_services(UpdaterServices services) { installed.install(std::move(services)); }

UpdaterServices updater_services() { return installed.get(); }

}  // namespace tolvek::app_updates
