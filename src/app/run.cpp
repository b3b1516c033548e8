#include "app/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "app/credential_removal.hpp"
#include "app/generated_context.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "desktop/plugins/autostart.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/single_instance.hpp"

namespace tolvek::app {

int run(int argc, char** argv) {
  // Only the first argument chooses a role, by exact comparison.
  if (argc > 1 && std::strcmp(argv[1], "--remove-stored-credentials") == 0) return run_credential_removal();

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("Tolvek needs a graphical display (X11): DISPLAY is not usable.\n", stderr);
    return 1;
  }
  desktop::mark_main_thread();
  desktop::AppOptions options;
#ifdef TOLVEK_TEST_AUTOMATION
  // WebKitWebDriver starts the program with this argument; only test builds honour it.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#endif
  desktop::App app(create_generated_context(), options);

  // A second start hands its arguments to the running instance, which brings its workspace back.
  desktop::InstanceArgs mine{std::vector<std::string>(argv, argv + argc), {}};
  std::shared_ptr<desktop::InstanceServer> instance_server;
  if (auto dir = desktop::instance_dir(app.context().config.identifier); dir) {
    auto role = desktop::acquire_single_instance(*dir, mine, [&app](desktop::InstanceArgs) {
      desktop::post_to_main([&app] {
        if (auto main = app.window("main")) {
          main->show();
          main->set_focus();
        }
      });
    });
    if (role && !role->primary()) return 0;
    if (role) instance_server = role->server;
    else std::fprintf(stderr, "Single-instance check failed, starting anyway: %s\n", role.error().c_str());
  } else {
    std::fprintf(stderr, "Single-instance check failed, starting anyway: %s\n", dir.error().c_str());
  }

  desktop::add_core_framework_commands(app);
  if (auto plugins = desktop::add_framework_plugins(app); !plugins) {
    std::fprintf(stderr, "error while running Tolvek: %s\n", plugins.error().c_str());
    return 1;
  }
  // The program's own commands; each subsystem adds its entries as it arrives.
  static const desktop::CommandTable commands(desktop::launch_at_login_commands());
  app.set_command_handler([&app](desktop::CommandCall&& call) {
    return desktop::dispatch_ipc_command(commands, app.workers(), std::move(call));
  });

  for (const auto& window_config : app.context().config.windows) {
    if (!window_config.create) continue;
    auto window = app.create_window(window_config);
    if (!window) {
      std::fprintf(stderr, "Could not create the %s window: %s\n", window_config.label.c_str(), window.error().c_str());
      return 1;
    }
    if (window_config.label == "main") {
      (*window)->on_destroyed([&app] { app.exit(0); });
      (*window)->show();
    }
  }
  return app.run();
}

}  // namespace tolvek::app
