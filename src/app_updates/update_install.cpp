/*
 * Brings the pending update from offer to installed tree and asks for the restart.
 * `restart_to_update` refreshes the check and calls the download, which answers at once for a
 * package already stored, so an available offer can be installed in one command. It then takes the
 * state out of the store and awaits the verify, install and finish jobs in that order. The
 * verified bytes pass in memory from the first job to the second. A failed verification returns
 * the offer to available, a failed installation to downloaded.
 */
#include "app_updates/update_install.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <vector>

#include "app_updates/archive_signature.hpp"
#include "app_updates/archive_version.hpp"
#include "app_updates/before_exit.hpp"
#include "app_updates/cache_files.hpp"
#include "app_updates/error_codes.hpp"
#include "app_updates/minisign.hpp"
#include "app_updates/tree_install.hpp"
#include "app_updates/update_check.hpp"
#include "os/restart_after_exit.hpp"
#include "app_updates/update_download.hpp"
#include "app_updates/updater_services.hpp"
#include "base/base64.hpp"
#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::app_updates {
namespace {

// The trusted comment of the signature text (base64 of a minisign signature file).
Result<std::string> trusted_comment_of(std::string_view signature) {
  const auto decoded = TRY(base::base64_decode(signature));
  const auto parsed = TRY(parse_signature_file(base::to_string(decoded)));
  return parsed.trusted_comment;
}

// An installed service decides first; otherwise the link /proc/self/exe names the executable that
// is really running, whatever name or working directory it was started with.
Result<std::filesystem::path> running_tree() {
  const UpdaterServices services = updater_services();
  if (services.installed_tree) return services.installed_tree();
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("Could not find the running program: " + error.message());
  return installed_tree_of(program);
}

struct VerifyJob {
  std::filesystem::path path;
  std::string signature, release, running, key;
  Result<std::string> operator()() const { return verify_update_for_install(path, signature, release, running, key); }
};

struct RemoveCache {
  std::filesystem::path path;
  Status operator()() const {
    remove_cached_update(path);
    return {};
  }
};

// `package` is borrowed, not copied, as it may be hundreds of megabytes; its owner must outlive
// the job. The tree is answered so that the restart uses the same one.
struct InstallJob {
  const std::string* package;
  Result<std::filesystem::path> operator()() const {
    const std::filesystem::path tree = TRY(running_tree());
    TRY(install_package_tree(base::as_bytes(*package), tree));
    return tree;
  }
};

// The installation is done: the cache goes, then what must run before the process ends (saving
// the window, stopping speech) runs on this thread.
struct FinishJob {
  std::filesystem::path path;
  desktop::App* app;
  Status operator()() const {
    remove_cached_update(path);
    save_geometry_before_update(*app);
    return {};
  }
};

}  // namespace

// Only a downloaded package lets a failed check pass. An offer that is merely available would need
// the server that could not be reached, so the check's error is returned.
Status install_update_without_check(const Expected<UpdateCheckResult, UpdaterError>& check, PendingUpdate& store) {
  if (check) return {};
  const bool downloaded = TRY(with_pending_state(store, [](const std::optional<PendingUpdateState>& state) {
    return state && std::holds_alternative<UpdateDownloaded>(*state);
  }));
  // The page and the event both get the causes: "cannot be read" alone does not say what to mend.
  std::string text = error_chain_text(check.error());
  if (!downloaded || !check.error().network_failure) return fail(std::move(text));
  diagnostics::capture_telemetry_event("updater.install_without_check", boost::json::object{{"error", text}});
  return {};
}

Result<std::string> verify_update_for_install(const std::filesystem::path& path, std::string_view signature,
                                              std::string_view release_version, std::string_view running_version,
                                              std::string_view public_key) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(base::os_error_text(bytes.error()));
  // This must come before the trusted comment is used, because a version named by unverified text
  // would prove nothing.
  TRY(verify_update_signature(base::as_bytes(*bytes), signature, public_key));
  // The signature covers the trusted comment, and with it the version it names.
  const std::string comment = TRY(trusted_comment_of(signature));
  TRY(check_signed_archive_version({.size = bytes->size(), .trusted_comment = comment}, release_version,
                                   running_version));
  return std::move(*bytes);
}

boost::asio::awaitable<Status> restart_to_update(desktop::App& app, PendingUpdate& store) {
  auto checked = co_await check_for_app_update(app, store);
  if (Status go_on = install_update_without_check(checked, store); !go_on) co_return go_on;
  // Named first, as every awaited call's arguments here: g++ 12 destroys temporaries built inside a
  // co_await expression twice.
  DownloadEventSink no_events;
  auto downloading = download_pending_update(app, store, no_events);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return fail(downloaded.error());

  // The state is out of the store while the package is installed. Failed verification or
  // installation puts one back; after a success the store stays empty, as the process is about to
  // end.
  auto taking = with_pending_state(
      store, [](std::optional<PendingUpdateState>& state) { return std::exchange(state, std::nullopt); });
  std::optional<PendingUpdateState> taken = CO_TRY(std::move(taking));
  if (!taken) co_return fail(std::string(kNoPendingUpdate));
  if (!std::holds_alternative<UpdateDownloaded>(*taken)) {
    if (Status back = put_back_pending_state(store, std::move(*taken)); !back) co_return back;
    co_return fail(std::string(kNotDownloaded));
  }
  OfferedUpdate update = std::get<UpdateDownloaded>(std::move(*taken)).update;

  // From here the taken update is discarded on a failure to find the cache or the settings.
  const auto path = pending_update_path();
  if (!path) co_return fail(path.error());
  const auto settings = updater_manifest_settings(app);
  if (!settings) co_return fail(settings.error());
  if (!*settings) co_return fail("updates are not configured");

  VerifyJob verify{*path, update.signature, update.version, update.current_version, (*settings)->public_key};
  auto verifying = desktop::on_blocking(app, verify);
  auto verified = co_await std::move(verifying);
  if (!verified) {
    const std::string text = verified.error();
    // Only a refused version deletes the file. Its signature is good, so the next update check,
    // which judges a cached file by signature and key, would adopt the same package again.
    if (text.starts_with("UPDATE_VERSION_")) {
      diagnostics::capture_operation_event(kUpdaterOperation, kUpdateVersionRejected, {{"error", text}});
      auto removal = desktop::on_blocking(app, RemoveCache{*path});
      auto removed = co_await std::move(removal);
      (void)removed;  // failures are logged
    }
    // Back to available, not downloaded, so that a package that did not pass is not taken as ready
    // to install.
    if (Status back = put_back_pending_state(store, UpdateAvailable{std::move(update)}); !back) co_return back;
    co_return fail(text);
  }

  // The very bytes that passed are unpacked; the file is not read again.
  auto installing = desktop::on_blocking(app, InstallJob{&*verified});
  auto installed = co_await std::move(installing);
  if (!installed) {
    // The package itself passed, so it stays downloaded and another attempt can start from the
    // cached file.
    if (Status back = put_back_pending_state(store, UpdateDownloaded{std::move(update)}); !back) co_return back;
    co_return fail(installed.error());
  }

  // The cached package is removed only after the tree is in place, because a failed installation
  // may be tried again from it. The job's result is dropped, as the new tree stands whatever it
  // reports.
  auto finishing = desktop::on_blocking(app, FinishJob{*path, &app});
  auto finished = co_await std::move(finishing);
  (void)finished;
  const std::filesystem::path program = *installed / kProgramInTree;
  if (auto restart = updater_services().restart) restart(app, program);
  else restart_program_from_tree(app, program);
  co_return Status{};
}

// The helper must be started before the exit, as it waits for this process to end. When it cannot
// be started, that is logged and the program still exits, without coming back by itself.
void restart_program_from_tree(desktop::App& app, const std::filesystem::path& program) {
  if (!os::start_after_this_process(program, "tolvek-update-restart"))
    TOLVEK_LOG_DIAGNOSTIC("The program could not start itself again after the update");
  app.exit(0);
}

}  // namespace tolvek::app_updates
