/*
 * Finds out whether a newer program version is offered and whether its package already lies in the
 * cache. check_for_app_update drives this: it reads the settings, sweeps away an unfinished
 * download, fetches the manifest, verifies a cached package where needed and records the outcome
 * in the PendingUpdate store. The store's lock is taken in short steps between the waits, so
 * callers must hold operation_lock for the whole run to keep state and file in agreement. Failures
 * travel as UpdaterError, while disabled updates and an up-to-date program are ordinary results.
 */
#include "app_updates/update_check.hpp"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app_updates/archive_signature.hpp"
#include "app_updates/cache_files.hpp"
#include "app_updates/request_failure.hpp"
#include "app_updates/updater_key.hpp"
#include "app_updates/version_order.hpp"
#include "base/app_paths.hpp"
#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "diagnostics/log.hpp"
#include "http/client.hpp"

namespace tolvek::app_updates {
namespace {

Status check_https_url(std::string_view text, std::string_view what) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(fmt::format("{} {} is not an absolute URL: {}", what, text, parsed.error().message()));
  if (parsed->scheme() != "https" || parsed->host().empty())
    return fail(fmt::format("{} {} is not an https address", what, text));
  return {};
}

UpdaterError http_failure(std::string what, const http::Error& error) {
  return UpdaterError{std::move(what), {error.message}, reaches_nobody(error.kind)};
}

// A null counts as missing, and a missing optional member gives an empty string. A value of
// another type is an error even for an optional member, and a required string may still be empty.
Result<std::string> text_member(const boost::json::object& manifest, std::string_view key, bool required) {
  const auto* found = manifest.if_contains(key);
  if (!found || found->is_null()) {
    if (required) return fail(fmt::format("missing field `{}`", key));
    return std::string();
  }
  if (!found->is_string()) return fail(fmt::format("`{}` is not a string", key));
  return std::string(found->as_string());
}

// Leaves current_version empty for fetch_update_manifest to fill in. Unknown members are ignored;
// the first bad one ends the parse, so no half-filled offer gets out.
Result<OfferedUpdate> parse_manifest(std::string_view body) {
  std::error_code error;
  const boost::json::value value = boost::json::parse(body, error);
  if (error) return fail("not JSON: " + error.message());
  if (!value.is_object()) return fail("not a JSON object");
  const auto& manifest = value.as_object();
  OfferedUpdate update;
  update.version = TRY(text_member(manifest, "version", true));
  update.notes = TRY(text_member(manifest, "notes", false));
  update.url = TRY(text_member(manifest, "url", true));
  update.signature = TRY(text_member(manifest, "signature", true));
  TRY(check_https_url(update.url, "the package address"));
  return update;
}

void remove_logged(const std::filesystem::path& path, std::string_view message) {
  // A file that is already gone is the wanted end state, so ENOENT is not logged; other failures
  // are logged and not returned.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    TOLVEK_LOG_DIAGNOSTIC("{}{}: {}", message, path.string(), base::os_error_text(errno));
}

}  // namespace

std::string error_chain_text(const UpdaterError& error) {
  std::string text = error.message;
  // The search runs on the growing text, so a repeated cause is added once: "Could not fetch the
  // update manifest" with the causes "timed out" and "timed out" ends in a single ": timed out".
  for (const auto& cause : error.causes)
    if (!cause.empty() && text.find(cause) == std::string::npos) text += ": " + cause;
  return text;
}

Result<std::optional<UpdaterSettings>> updater_manifest_settings(desktop::App& app) {
  const UpdaterServices services = updater_services();
  std::optional<std::string> key;
  // A service that supplies the key replaces the built-in one, even when it gives an empty key;
  // updates are then disabled instead of falling back.
  if (services.public_key) key = services.public_key();
  else if (auto built = configured_updater_public_key()) key = std::string(*built);
  if (!key || key->empty()) return std::nullopt;

  std::optional<ManifestSource> source;
  if (services.manifest_source) {
    source = TRY(services.manifest_source(app));
  } else if (auto built = configured_update_manifest_url()) {
    source = ManifestSource{std::string(*built), {}};
  }
  // No key or no manifest address means that updates are switched off, which is a result of its
  // own and not an error.
  if (!source) return std::nullopt;
  TRY(check_https_url(source->url, "the update manifest address"));
  return UpdaterSettings{source->url, std::move(*key), source->extra_ca_file};
}

Result<std::filesystem::path> pending_update_path() {
  const std::filesystem::path dir = TRY(base::app_cache_dir());
  return dir / kPendingUpdateFile;
}

void remove_cached_update(const std::filesystem::path& path) {
  remove_logged(path, "Could not remove the cached update ");
  remove_partial_download(path);
}

void remove_partial_download(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  remove_logged(tmp, "Could not remove the cached update ");
}

void remove_interrupted_download() {
  if (auto path = pending_update_path()) remove_partial_download(*path);
}

// The three answers differ: true for a file that matches the signature, false for one that is
// absent or stale (a stale one is removed), and an error for one that exists but cannot be read,
// which is left in place.
Result<bool> verify_cached_update(const std::filesystem::path& path, std::string_view signature,
                                  std::string_view public_key) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return false;
    return fail(base::os_error_text(bytes.error()));
  }
  if (verify_update_signature(base::as_bytes(*bytes), signature, public_key)) return true;
  remove_logged(path, "Could not remove the stale cached update ");
  return false;
}

// An empty outcome means that nothing newer is offered. The coroutine starts only when it is
// awaited, so the caller must keep what settings and timing refer to alive beyond the call itself;
// the version is taken by value and moved into the offer.
boost::asio::awaitable<Expected<ManifestOutcome, UpdaterError>> fetch_update_manifest(
    desktop::App& app, const UpdaterSettings& settings, const UpdaterTiming& timing, std::string running_version) {
  http::ClientOptions options;
  options.connect_timeout = timing.manifest_connect;
  options.total_timeout = timing.manifest_total;
  options.extra_ca_file = settings.extra_ca_file;
  options.protocols = "https";
  http::Client client(app.workers().executor(), std::move(options));
  http::Request request;
  request.url = settings.endpoint;
  request.headers.emplace_back("Cache-Control", "no-cache");
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(http_failure("Could not fetch the update manifest", sent.error()));
  http::Response response = std::move(*sent);
  // No content: nothing is offered.
  if (response.status() == 204) co_return ManifestOutcome{};
  if (response.status() != 200)
    co_return std::unexpected(UpdaterError{
        fmt::format("The update server answered HTTP {} for the update manifest", response.status()), {}, false});
  auto body = co_await response.read_all(kMaxManifestBytes);
  if (!body) {
    UpdaterError error = http_failure("Could not fetch the update manifest", body.error());
    // An oversized answer still came from the server, so it is not reported as a network failure.
    if (body.error().kind == http::ErrorKind::too_large) error.network_failure = false;
    co_return std::unexpected(std::move(error));
  }
  auto offered = parse_manifest(*body);
  if (!offered) co_return std::unexpected(UpdaterError{"The update manifest cannot be read", {offered.error()}, false});
  const auto offered_version = parse_trimmed_version(offered->version);
  if (!offered_version)
    co_return std::unexpected(UpdaterError{
        fmt::format("The update manifest's version {} is not a semantic version", offered->version), {}, false});
  const auto running = parse_trimmed_version(running_version);
  if (!running)
    co_return std::unexpected(UpdaterError{
        fmt::format("This program's version {} is not a semantic version", running_version), {}, false});
  // Only a higher version is offered: with 1.4.0 running, a manifest with 1.4.0 or 1.3.9 gives
  // nothing and 1.5.0 gives an offer.
  if (compare_precedence(*offered_version, *running) <= 0) co_return ManifestOutcome{};
  // Moved only here, since the failure message above still needs the text.
  offered->current_version = std::move(running_version);
  co_return ManifestOutcome{std::move(*offered)};
}

boost::asio::awaitable<Expected<UpdateCheckResult, UpdaterError>> check_for_app_update(desktop::App& app,
                                                                                      PendingUpdate& store) {
  auto settings = updater_manifest_settings(app);
  if (!settings) co_return std::unexpected(UpdaterError{settings.error(), {}, false});
  if (!*settings) co_return UpdateCheckResult{UpdatesDisabled{}};
  auto path = pending_update_path();
  if (!path) co_return std::unexpected(UpdaterError{path.error(), {}, false});
  // Every caller holds the operation lock, so no download writes the ".tmp" file now: one there was
  // cut short (the process was killed while it wrote) and is never finished.
  auto sweep = desktop::on_blocking(app, [file = *path]() -> Status {
    remove_partial_download(file);
    return {};
  });
  auto swept = co_await std::move(sweep);
  (void)swept;  // failures are logged, never a failed check

  // Named first, as every awaited call's arguments here: g++ 12 destroys temporaries built inside a
  // co_await expression twice.
  std::string running = app.context().config.version;
  auto fetching = fetch_update_manifest(app, **settings, store.timing, std::move(running));
  auto fetched = co_await std::move(fetching);
  // A failed fetch leaves the pending state and any finished package in the cache as they were.
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));

  if (!fetched->update) {
    // The state is cleared before the file goes, so it does not name a package that is about to be
    // deleted.
    Status cleared = with_pending_state(store, [](std::optional<PendingUpdateState>& state) { state.reset(); });
    if (!cleared) co_return std::unexpected(UpdaterError{std::move(cleared.error()), {}, false});
    auto removal = desktop::on_blocking(app, [file = *path]() -> Status {
      remove_cached_update(file);
      return {};
    });
    auto removed = co_await std::move(removal);
    (void)removed;  // failures are logged, never a failed check
    co_return UpdateCheckResult{UpToDate{}};
  }

  OfferedUpdate offered = std::move(*fetched->update);
  // Answers true when the state already holds this version and signature as downloaded, and
  // nothing otherwise. A package noted there is not read and verified again.
  auto cached = with_pending_state(store, [&offered](const std::optional<PendingUpdateState>& state) {
    std::optional<bool> same;
    if (state)
      if (const auto* held = std::get_if<UpdateDownloaded>(&*state))
        if (held->update.version == offered.version && held->update.signature == offered.signature) same = true;
    return same;
  });
  if (!cached) co_return std::unexpected(UpdaterError{std::move(cached.error()), {}, false});
  std::optional<bool> downloaded = *cached;
  if (downloaded) {
    std::error_code error;
    // The file may have left the cache since it was noted; the verification below then decides.
    if (!std::filesystem::is_regular_file(*path, error)) downloaded.reset();
  }
  if (!downloaded) {
    auto verifying = desktop::on_blocking(
        app, [file = *path, signature = offered.signature, key = (*settings)->public_key]() {
          return verify_cached_update(file, signature, key);
        });
    auto verified = co_await std::move(verifying);
    if (!verified) co_return std::unexpected(UpdaterError{verified.error(), {}, false});
    downloaded = *verified;
  }
  // Copied now, because the step below moves `offered` into the state.
  const std::string version = offered.version;
  const bool cached_package = *downloaded;
  // Written last, once it is known whether the package in the cache matches, so that the state and
  // the file agree.
  Status kept = with_pending_state(store, [&offered, cached_package](std::optional<PendingUpdateState>& state) {
    if (cached_package) state = UpdateDownloaded{std::move(offered)};
    else state = UpdateAvailable{std::move(offered)};
  });
  if (!kept) co_return std::unexpected(UpdaterError{std::move(kept.error()), {}, false});
  co_return UpdateCheckResult{UpdateOffered{AvailableUpdate{*downloaded, version}}};
}

}  // namespace tolvek::app_updates
