#include "app/stealth_settings.hpp"

#include "base/fs.hpp"

namespace tolvek::app {

// Stand-in for the settings store's plain read until its header lands: same outcomes (record,
// absent, failure text).
Result<std::optional<records::SettingsState>> read_stored_settings(const desktop::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  auto text = base::read_text_file(base::posix_file_system(), *dir / "settings.json");
  if (!text) {
    if (base::is_not_found(text.error())) return std::optional<records::SettingsState>{};
    return fail(text.error().message);
  }
  auto state = records::settings_state_parse(*text);
  if (!state) return fail(state.error());
  return std::optional<records::SettingsState>(std::move(*state));
}

records::SettingsState stored_settings_or_defaults(const desktop::App& app) {
  auto read = read_stored_settings(app);
  if (read && *read) return std::move(**read);
  return records::SettingsState{};
}

}  // namespace tolvek::app
