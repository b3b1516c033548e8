#include "app/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "app/credential_removal.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"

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
  desktop::App app(config::build_generated_context(config::embedded_assets()), options);
  desktop::add_core_framework_commands(app);
  // The program's command table is assembled by the shell; until then every name is unknown.
  static const desktop::CommandTable commands({});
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
