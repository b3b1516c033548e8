/*
 * Reads the settings through the store layer, once with failure and absence kept apart and once
 * with both replaced by the defaults.
 */
#include "app/modes/stealth_settings.hpp"

#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_shell_updates.hpp"

namespace tolvek::app {

Result<std::optional<records::SettingsState>> read_stored_settings(const desktop::App& app) {
  return store::settings_store_read_or_default(app);
}

records::SettingsState stored_settings_or_defaults(const desktop::App& app) {
  auto read = read_stored_settings(app);
  // The result must be tested before the optional inside it.
  if (read && *read) return std::move(**read);
  return store::build_default_settings();
}

}  // namespace tolvek::app
