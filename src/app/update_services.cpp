/*
 * Fills in the callbacks the updater uses to reach the rest of the program and hands them over in
 * a single start-up call. The manifest source is passed as a function, so an address that depends
 * on the platform is worked out when the updater asks, not at installation. In builds with
 * TOLVEK_TEST_AUTOMATION, a valid test file replaces that function and also supplies the public
 * key.
 */
#include "app/update_services.hpp"

#include <boost/url/url.hpp>

#if defined(TOLVEK_TEST_AUTOMATION)
#include <boost/json.hpp>

#include <cstdlib>

#include "base/fs.hpp"
#include "diagnostics/log.hpp"
#endif

#include "app/windows/window_geometry.hpp"
#include "app_updates/app_updates.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "voice/session/speech_exit.hpp"

namespace tolvek::app {
namespace {

// A configured address wins, and the platform configuration is then not read. An empty optional is
// a successful answer meaning no source, distinct from a failed Result.
Result<std::optional<app_updates::ManifestSource>> platform_manifest(desktop::App& app) {
  if (auto built = app_updates::configured_update_manifest_url())
    return app_updates::ManifestSource{std::string(*built), {}};
  // Without a platform there is nowhere to ask: updates are off for this run.
  auto config = platform::read_platform_config(app);
  if (!config) return std::nullopt;
  // The configured address keeps its scheme and host only as a base: a path such as /base is
  // replaced whole, and a query such as ?x=1 is dropped.
  boost::urls::url url = config->supabase_url;
  url.set_path(app_updates::kManifestStoragePath);
  url.remove_query();
  url.remove_fragment();
  app_updates::ManifestSource source{std::string(url.buffer()), {}};
  // Without a managed platform store the source keeps its empty extra_ca_file.
  if (auto store = app.managed<platform::PlatformStore>()) source.extra_ca_file = store->platform_client.options().extra_ca_file;
  return source;
}

#if defined(TOLVEK_TEST_AUTOMATION)
// Test builds only: TOLVEK_TEST_UPDATER names a JSON file with the manifest's address, the authority
// file of the test server that serves it, and the updater key the test signed its package with.
struct TestUpdater {
  std::string manifest_url, ca_file, public_key;
};

// All three fields or nothing: an incomplete file leaves the ordinary services in place.
std::optional<TestUpdater> test_updater() {
  const char* path = std::getenv("TOLVEK_TEST_UPDATER");
  if (!path || !*path) return std::nullopt;
  auto text = base::read_text_file(base::posix_file_system(), path);
  boost::system::error_code ec;
  // An unreadable file is parsed as empty text, which is not valid JSON, so it ends in the same
  // logged refusal as a malformed one.
  const boost::json::value parsed = boost::json::parse(text ? *text : std::string(), ec);
  TestUpdater updater;
  const boost::json::object* fields = ec ? nullptr : parsed.if_object();
  auto take = [fields](const char* key, std::string& into) {
    const boost::json::value* value = fields ? fields->if_contains(key) : nullptr;
    if (!value || !value->is_string()) return false;
    into = std::string(value->as_string());
    return true;
  };
  if (!take("manifestUrl", updater.manifest_url) || !take("caFile", updater.ca_file) ||
      !take("publicKey", updater.public_key)) {
    TOLVEK_LOG_DIAGNOSTIC("TOLVEK_TEST_UPDATER: {} does not name manifestUrl, caFile and publicKey", path);
    return std::nullopt;
  }
  return updater;
}
#endif

}  // namespace

void install_update_services(desktop::App& app) {
  app.manage(std::make_shared<app_updates::PendingUpdate>());
  // This instance holds the single-instance claim by now: no other one is downloading.
  app_updates::remove_interrupted_download();
  app_updates::UpdaterServices services;
  services.manifest_source = platform_manifest;
#if defined(TOLVEK_TEST_AUTOMATION)
  if (auto updater = test_updater()) {
    // The values are copied into the closures because updater ends with this block, while the
    // services live on.
    services.manifest_source = [source = app_updates::ManifestSource{updater->manifest_url, updater->ca_file}](
                                   desktop::App&) -> Result<std::optional<app_updates::ManifestSource>> { return source; };
    services.public_key = [key = updater->public_key]() -> std::optional<std::string> { return key; };
  }
#endif
  services.save_main_window_geometry = [](desktop::App& shell) { return save_main_window_geometry(shell); };
  services.shutdown_speech_workers = [](desktop::App& shell) { voice::shutdown_speech_workers(shell); };
  app_updates::install_updater_services(std::move(services));
}

}  // namespace tolvek::app
