#pragma once
// The page's update commands: check_for_update, download_update (with a progress channel) and
// restart_to_update. Each holds the pending update's operation lock for its whole run.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::app_updates {

std::vector<desktop::CommandEntry> update_commands();

// Removes the package that a download killed while it wrote left behind ("pending-update.tmp");
// failures are logged. For start-up, before any update command runs.
void remove_interrupted_download();

}  // namespace tolvek::app_updates
