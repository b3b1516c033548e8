#pragma once
// The updater's public key of this build: the base64 text of a minisign public-key file, set with
// the CMake cache variable TOLVEK_UPDATER_PUBLIC_KEY. Empty means updates are not configured.
// Also the build's manifest address.

#include <optional>
#include <string_view>

namespace tolvek::app_updates {

// The configured key text, or nothing when the build sets none.
std::optional<std::string_view> configured_updater_public_key();

// The manifest address the build sets (TOLVEK_UPDATE_MANIFEST_URL), or nothing: then the program's
// set-up names the platform's storage path.
std::optional<std::string_view> configured_update_manifest_url();

}  // namespace tolvek::app_updates
