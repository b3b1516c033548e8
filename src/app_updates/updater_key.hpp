#pragma once
// The updater's public key of this build: the base64 text of a minisign public-key file, set with
// the CMake cache variable TOLVEK_UPDATER_PUBLIC_KEY. Empty means updates are not configured.

#include <optional>
#include <string_view>

namespace tolvek::app_updates {

// The configured key text, or nothing when the build sets none.
std::optional<std::string_view> configured_updater_public_key();

}  // namespace tolvek::app_updates
