#include "app_updates/updater_key.hpp"

#include "config/build_settings.hpp"

namespace tolvek::app_updates {

std::optional<std::string_view> configured_updater_public_key() {
  constexpr std::string_view key = TOLVEK_SETTING_UPDATER_PUBLIC_KEY;
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace tolvek::app_updates
