#include "platform/setup.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/installed_slot.hpp"
#include "desktop/app.hpp"
#include "http/program_clients.hpp"
#include "platform/provider_access.hpp"
#include "platform/session.hpp"
#include "platform/sign_out_marker.hpp"
#include "platform/store.hpp"
#include "providers/platform_access.hpp"

#include "platform/config.hpp"
#include "platform/deletions.hpp"
#include "platform/local_account_data.hpp"
#include "platform/local_backend.hpp"
#include "platform/sign_out.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {
namespace {

base::InstalledSlot<std::string> ca_file;

std::string trusted_ca_file() { return ca_file.get(); }

base::InstalledSlot<PlatformSetupAddition> installed_addition;

PlatformSetupAddition setup_addition() { return installed_addition.get(); }

}  // namespace

void install_platform_setup_addition(PlatformSetupAddition addition) { installed_addition.install(std::move(addition)); }

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
void set_platform_ca_file_for_testing(std::string path) { ca_file.install(std::move(path)); }
#endif

Status setup_platform_store(desktop::App& app) {
  // A debug build may use the local development backend: its hand-off decides the configuration for
  // the whole run (a switch restarts the program), and its authority is trusted for the platform.
  std::optional<LocalBackendHandoff> local;
  if (debug_commands_available()) {
    std::optional<std::filesystem::path> data_dir;
    if (auto dir = app.app_data_dir()) data_dir = std::move(*dir);
    local = resolve_backend_selection(data_dir).local;
  }
  std::string authority = trusted_ca_file();
  if (authority.empty() && local) authority = local->ca_file;
  http::Client client = http::build_platform_client(app.workers().executor(), std::move(authority));
  auto store = std::make_shared<PlatformStore>(std::move(client));
  store->local_backend = std::move(local);
  app.manage(store);
  if (auto addition = setup_addition()) addition(app);
  app.manage<providers::PlatformAccess>(make_provider_platform_access());
  return {};
}

Status register_platform_handles(desktop::App& app) {
  set_global_app_handle(&app);
  auto store = app.managed<PlatformStore>();
  if (!store) return {};
  auto dir = app.app_data_dir();
  if (!dir) return {};
  std::filesystem::path marker = *dir / kSignOutMarkerFile;
  std::error_code error;
  // Anything at that path, a directory included, records the sign-out.
  const auto status = std::filesystem::symlink_status(marker, error);
  if (!error && std::filesystem::exists(status)) store->sign_out_recorded.exchange(true);
  store->sign_out_marker.set(std::move(marker));
  // A sign-out that did not finish is finished now, in the background; without a readable
  // configuration the sign-out stays recorded for the whole run.
  if (store->sign_out_recorded.load()) {
    if (auto config = read_platform_config(app))
      app.workers().spawn_task(finish_previous_sign_out(app, std::move(*config)));
  }
  // So does the local clean-up of a deleted account that an earlier run was stopped in; without a
  // tombstone none can have begun.
  if (any_account_tombstone(*dir))
    app.workers().spawn_task(finish_interrupted_local_cleanup(app));
  return {};
}

}  // namespace tolvek::platform
