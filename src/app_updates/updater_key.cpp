/*
 * Turns two compile-time texts, the updater key and the manifest address, into optionals, so that
 * callers test for presence and never receive an empty text; the returned views point at static
 * storage.
 */
#include "app_updates/updater_key.hpp"

#include "config/build_settings.hpp"

#ifndef TOLVEK_UPDATE_MANIFEST_URL
#define TOLVEK_UPDATE_MANIFEST_URL ""
#endif

namespace tolvek::app_updates {

std::optional<std::string_view> configured_updater_public_key() {
  constexpr std::string_view key = TOLVEK_SETTING_UPDATER_PUBLIC_KEY;
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string_view> configured_update_manifest_url() {
  constexpr std::string_view url = TOLVEK_UPDATE_MANIFEST_URL;
  if (url.empty()) return std::nullopt;
  return url;
}

}  // namespace tolvek::app_updates
