/*
 * Sets up the framework services on the app in one pass, taking the site domain, support address,
 * identifier and product name from the configuration.
 */
#include "desktop/plugins/framework_plugins.hpp"

#include <fmt/format.h>

#include <memory>

#include "desktop/app.hpp"
#include "desktop/plugins/access_table.hpp"
#include "desktop/plugins/autostart.hpp"
#include "desktop/plugins/event_commands.hpp"
#include "desktop/plugins/global_shortcut.hpp"
#include "desktop/plugins/image_resources.hpp"
#include "desktop/plugins/menu_commands.hpp"
#include "desktop/plugins/resources.hpp"
#include "desktop/plugins/tray_commands.hpp"
#include "desktop/plugins/webview_commands.hpp"

namespace tolvek::desktop {

Status add_framework_plugins(App& app, FrameworkPluginOptions options) {
  const auto& config = app.context().config;
  // The table is built before a command is registered, so a failure here returns with none of the
  // services below added.
  auto table = build_app_access_table(config.site_domain, config.support_mail);
  if (!table) return fail(fmt::format("Could not build the access table: {}", table.error()));
  install_access_table(app, std::move(*table));
  add_opener_commands(app, std::move(options.launch));
  add_os_commands(app);
  add_path_commands(app);
  add_unsupported_commands(app);
  add_crash_report_bridge(app, std::move(options.crash_reports));
  add_global_shortcut_commands(app);
  add_event_listen_commands(app);
  add_app_commands(app);
  add_webview_commands(app);
  add_resource_commands(app);
  add_image_commands(app);
  add_menu_commands(app);
  add_tray_commands(app);
  // By this point the commands above are registered; a failure here still makes the whole call
  // fail, and no launch-at-login manager is handed to the app.
  auto entry = TRY(app_autostart_entry(config.identifier, config.product_name));
  app.manage(std::make_shared<LaunchAtLoginManager>(xdg_autostart_manager(std::move(entry))));
  return {};
}

}  // namespace tolvek::desktop
