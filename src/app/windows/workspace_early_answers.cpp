#include "app/windows/workspace_early_answers.hpp"

#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/early_answers.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::app {

void prepare_workspace_early_answers(desktop::App& app) {
  auto held = desktop::hold_early_answers(
      app, "main",
      {"account-changed", "account-profile-changed", "account-error", std::string(store::kSettingsChangedEvent),
       std::string(store::kSettingsResetEvent)});
  // Somebody cached is led away from sign-in by that alone: their profile is not asked of the
  // platform here as well as by the page. Without a session, the answer is the core's own.
  desktop::ask_early(app, held, "account_cached", [&app, held](bool ok, const boost::json::value& cached) {
    if (!ok || cached.is_null()) desktop::ask_early(app, held, "account_me");
  });
  for (const char* command : {"account_login_status", "account_deletion_status", "plugin:os|locale", "load_settings_state"})
    desktop::ask_early(app, held, command);
}

}  // namespace tolvek::app
