#pragma once
// What the update commands use of this folder: the signature check of a downloaded archive, its
// version rules and the build's updater key.

#include "app_updates/archive_signature.hpp"
#include "app_updates/archive_version.hpp"
#include "app_updates/error_codes.hpp"
#include "app_updates/updater_key.hpp"
