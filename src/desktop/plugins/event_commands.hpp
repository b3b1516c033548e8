#pragma once
// The event and application services of the pages: subscriptions held by the core
// ("plugin:event|listen", "unlisten"), listeners of application events ("plugin:app|register_listener",
// "remove_listener") and the application facts the pages may ask for (bundle type, framework
// version, whether several windows are supported).

#include <string>
#include <string_view>

namespace tolvek::desktop {

class App;

// Letters, digits, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);
std::string invalid_event_name(std::string_view name);

// The framework version the pages see: the WebKitGTK engine's.
std::string framework_version();

void add_event_listen_commands(App& app);
void add_app_commands(App& app);

}  // namespace tolvek::desktop
