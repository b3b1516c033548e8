#include "app/update_services.hpp"

#include <boost/url/url.hpp>

#include "app/windows/window_geometry.hpp"
#include "app_updates/app_updates.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "voice/speech_exit.hpp"

namespace tolvek::app {
namespace {

Result<std::optional<app_updates::ManifestSource>> platform_manifest(desktop::App& app) {
  if (auto built = app_updates::configured_update_manifest_url())
    return app_updates::ManifestSource{std::string(*built), {}};
  // Without a platform there is nowhere to ask: updates are off for this run.
  auto config = platform::read_platform_config(app);
  if (!config) return std::nullopt;
  boost::urls::url url = config->supabase_url;
  url.set_path(app_updates::kManifestStoragePath);
  url.remove_query();
  url.remove_fragment();
  app_updates::ManifestSource source{std::string(url.buffer()), {}};
  if (auto store = app.store<platform::PlatformStore>()) source.extra_ca_file = store->platform_client.options().extra_ca_file;
  return source;
}

}  // namespace

void install_update_services(desktop::App& app) {
  app.manage(std::make_shared<app_updates::PendingUpdate>());
  app_updates::UpdaterServices services;
  services.manifest_source = platform_manifest;
  services.save_main_window_geometry = [](desktop::App& shell) { return save_main_window_geometry(shell); };
  services.shutdown_speech_workers = [](desktop::App& shell) { voice::shutdown_speech_workers(shell); };
  app_updates::install_updater_services(std::move(services));
}

}  // namespace tolvek::app
