#pragma once
// What the updater needs of the program above it, installed once at start-up: where the manifest is
// (the platform in use decides), what to do just before the process ends for an installation (save
// the window, stop speech), the installed tree and the restart into it. Tests install their own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::app_updates {

// The manifest's path on the platform's public storage.
inline constexpr std::string_view kManifestStoragePath = "/storage/v1/object/public/downloads/updates/linux-latest.json";

// The manifest's address and an authority file trusted besides the system's (test peers only).
struct ManifestSource {
  std::string url;
  std::string extra_ca_file;
};

struct UpdaterServices {
  // None: updates are not configured for this run. Unset: the build's manifest address.
  std::function<Result<std::optional<ManifestSource>>(desktop::App&)> manifest_source;
  // The updater key text; unset: the build's key.
  std::function<std::optional<std::string>()> public_key;
  // Saves the main window's frame; unset or a program without a main window: nothing to save.
  std::function<Status(desktop::App&)> save_main_window_geometry;
  // Stops the speech workers, waiting a bounded time for them.
  std::function<void(desktop::App&)> shutdown_speech_workers;
  // Sends the crash reports still queued (at most 2 s); unset: the process's crash-report client.
  std::function<void()> flush_crash_reports;
  // The tree this program runs from; unset: found from the running executable.
  std::function<Result<std::filesystem::path>()> installed_tree;
  // Ends this process and starts `program`; unset: the waiting-shell restart.
  std::function<void(desktop::App&, const std::filesystem::path& program)> restart;
};

// Replaces the services (the last installed wins); members left unset take the defaults above.
void install_updater_services(UpdaterServices services);
UpdaterServices updater_services();

}  // namespace tolvek::app_updates
