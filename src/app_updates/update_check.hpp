#pragma once
// The update check: the manifest ("linux-latest.json": version, notes, url, signature) fetched
// without caches, compared with the running version, and the pending update kept in step with it,
// adopting a cached package that verifies against the offer.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_updates/pending_update.hpp"
#include "app_updates/update_records.hpp"
#include "app_updates/updater_services.hpp"
#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::app_updates {

// A manifest is a few hundred bytes; anything much larger is not one.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct UpdaterSettings {
  std::string endpoint;  // an https address
  std::string public_key;
  std::string extra_ca_file;
};

// The settings, or none when updates are not configured (no manifest address or no updater key);
// an address that is not an absolute https URL is an error.
Result<std::optional<UpdaterSettings>> updater_manifest_settings(desktop::App& app);

// The cache directory's pending-update.bin.
Result<std::filesystem::path> pending_update_path();
// Removes pending-update.bin and its ".tmp" sibling; failures other than "not found" are logged.
void remove_cached_update(const std::filesystem::path& path);
// Removes only the ".tmp" sibling, the package of a download that did not finish.
void remove_partial_download(const std::filesystem::path& path);
// True: the file is the offered package. False: no file, or a stale one (now removed). An error: the
// file could not be read. Blocking.
Result<bool> verify_cached_update(const std::filesystem::path& path, std::string_view signature,
                                  std::string_view public_key);

// What the manifest says, or none when it offers nothing newer than `running_version`.
struct ManifestOutcome {
  std::optional<OfferedUpdate> update;
};
boost::asio::awaitable<Expected<ManifestOutcome, UpdaterError>> fetch_update_manifest(
    desktop::App& app, const UpdaterSettings& settings, const UpdaterTiming& timing, std::string running_version);

// The check; the caller holds `operation_lock`.
boost::asio::awaitable<Expected<UpdateCheckResult, UpdaterError>> check_for_app_update(desktop::App& app,
                                                                                      PendingUpdate& store);

}  // namespace tolvek::app_updates
