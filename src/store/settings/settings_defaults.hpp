#pragma once
// The settings record's defaults, the validation every stored record passes, and the repair applied
// to every record read from settings.json (shortcuts from older versions, the Stealth choice of old
// files).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "records/settings.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

// The record of src/store/settings/settings_defaults.json (built into the program), the file the
// page takes its defaults from too.
records::SettingsState build_default_settings();

// The global shortcuts a new record has (action, accelerator), in the file's order, which is the
// order the repair visits them.
const std::vector<std::pair<std::string, std::string>>& default_shortcuts();

// Nothing when the record may be stored, otherwise one of the three messages above: transparency is
// checked first, then the Focus Mode frame, then everything else.
Status validate_settings_state(const records::SettingsState& state);

// The repair of a record as read from the file: actions outside the default table are dropped, older
// capture accelerators and older defaults move to the current defaults (unless another action holds
// that shortcut), unusable accelerators are cleared, and stealthMode is derived from the legacy keys.
records::SettingsState migrate_legacy_shortcuts(records::SettingsState state);

// True when the text has at least two "+"-separated parts and one part before the last is a modifier
// name (alt, cmd, ctrl, super, option, command, control, cmdorctrl, cmdorcontrol, commandorctrl,
// commandorcontrol; any ASCII case, surrounding white space ignored). The key is not examined.
bool validate_shortcut_accelerator(std::string_view accelerator);

// Two accelerators name the same shortcut when the global-shortcut parser accepts both with the same
// modifiers and key (modifier order and name case do not matter); otherwise only identical texts do.
bool same_shortcut(std::string_view a, std::string_view b);

}  // namespace tolvek::store
