#pragma once
// What other folders use of the updater: the update commands and their store, the services the
// program installs at start-up, the signature check of a downloaded archive, its version rules and
// the build's updater key.

#include "app_updates/archive_signature.hpp"
#include "app_updates/archive_version.hpp"
#include "app_updates/before_exit.hpp"
#include "app_updates/error_codes.hpp"
#include "app_updates/pending_update.hpp"
#include "app_updates/update_commands.hpp"
#include "app_updates/updater_key.hpp"
#include "app_updates/updater_services.hpp"
