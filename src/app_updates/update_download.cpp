/*
 * Fetches the offered package into memory, checks its signature and stores it in the cache, moving
 * the pending state along. `download_pending_update` marks the state as downloading and runs
 * `fetch_package` under `await_with_stall_detection`; the two share an atomic counter that the
 * transfer raises and the watcher samples. Verification and `store_package` then run as blocking
 * jobs in that order, so only bytes that passed are written. Success ends in the downloaded state,
 * and a failure on the way returns the offer to available.
 */
#include "app_updates/update_download.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "app_updates/archive_signature.hpp"
#include "app_updates/cache_files.hpp"
#include "app_updates/request_failure.hpp"
#include "app_updates/update_check.hpp"
#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "diagnostics/telemetry.hpp"
#include "http/client.hpp"
#include "runtime/select.hpp"

namespace tolvek::app_updates {
namespace {

using Clock = std::chrono::steady_clock;

// The whole value must be a decimal number: "1024" gives 1024, while "1024 " or a number past 64
// bits gives none. None means only that the size is unknown, and the transfer goes on.
std::optional<std::uint64_t> content_length(const http::ResponseHead& head) {
  const auto text = head.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The transfer itself: every chunk moves `progress` on (by its length and one more, so that even an
// empty chunk counts) and is reported.
boost::asio::awaitable<Expected<std::string, UpdaterError>> fetch_package(
    desktop::App& app, OfferedUpdate update, UpdaterSettings settings, UpdaterTiming timing,
    std::shared_ptr<std::atomic<std::uint64_t>> progress, DownloadEventSink sink) {
  http::ClientOptions options;
  options.connect_timeout = timing.download_connect;
  options.extra_ca_file = settings.extra_ca_file;
  options.protocols = "https";
  http::Client client(app.workers().executor(), std::move(options));
  http::Request request;
  request.url = update.url;
  auto sent = co_await client.send(std::move(request));
  if (!sent)
    co_return std::unexpected(UpdaterError{"Could not download the update", {sent.error().message},
                                           reaches_nobody(sent.error().kind)});
  http::Response response = std::move(*sent);
  if (response.status() != 200)
    co_return std::unexpected(
        UpdaterError{fmt::format("The update server answered HTTP {} for the update package", response.status()), {}, false});
  const auto total = content_length(response.head());
  if (total && *total > kMaxPackageBytes)
    co_return std::unexpected(UpdaterError{
        fmt::format("The update package is larger than {} bytes", kMaxPackageBytes), {}, false});
  std::string bytes;
  if (total) bytes.reserve(static_cast<std::size_t>(*total));
  bool started = false;
  while (true) {
    auto chunk = co_await response.next_chunk();
    if (!chunk)
      co_return std::unexpected(UpdaterError{"Could not download the update", {chunk.error().message},
                                             reaches_nobody(chunk.error().kind)});
    if (!*chunk) break;
    const std::string& piece = **chunk;
    progress->fetch_add(piece.size() + 1);
    // The limit is tested again on the bytes received, since the announced length may be missing
    // or too small. Testing before the append keeps the buffer from growing past it.
    if (bytes.size() + piece.size() > kMaxPackageBytes)
      co_return std::unexpected(UpdaterError{
          fmt::format("The update package is larger than {} bytes", kMaxPackageBytes), {}, false});
    bytes += piece;
    if (sink) {
      if (!started) sink(DownloadEvent{DownloadStarted{{total}}});
      sink(DownloadEvent{DownloadProgress{{piece.size()}}});
    }
    started = true;
  }
  // With 1000 bytes announced and 700 received, this fails with "the package ended after 700 of
  // 1000 bytes". Without an announced size, a short package is left to the signature check.
  if (total && bytes.size() != *total)
    co_return std::unexpected(UpdaterError{
        "Could not download the update", {fmt::format("the package ended after {} of {} bytes", bytes.size(), *total)}, true});
  co_return bytes;
}

// The temporary file lies beside the target, pending-update.tmp next to pending-update.bin, so the
// rename stays within one directory and replaces an old package in one step. The bytes are synced
// before the rename and the directory after it, so that a power loss does not leave the final name
// on unwritten data.
Status store_package(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path dir = path.parent_path();
  if (dir.empty()) return fail("invalid update cache path");
  TRY(make_private_directory(dir));
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  TRY(write_file_synced(tmp, bytes));
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail(base::os_error_text(errno));
  TRY(sync_directory(dir));
  return {};
}

}  // namespace

// Only the available state counts: with an update already downloaded, or none pending, an
// unreachable server still ends in the check's error. A failure to read the store is returned
// first, in place of that error.
Status download_update_without_check(const Expected<UpdateCheckResult, UpdaterError>& check, PendingUpdate& store) {
  if (check) return {};
  const bool available = TRY(with_pending_state(store, [](const std::optional<PendingUpdateState>& state) {
    return state && std::holds_alternative<UpdateAvailable>(*state);
  }));
  // The page and the event both get the causes: "cannot be read" alone does not say what to mend.
  std::string text = error_chain_text(check.error());
  if (!available || !check.error().network_failure) return fail(std::move(text));
  diagnostics::capture_telemetry_event("updater.download_without_check", boost::json::object{{"error", text}});
  return {};
}

// The download races a watcher, and whichever ends first decides. The watcher notes a change only
// at a tick, so a stall is found between one time-out and about a quarter more after the last
// chunk. With 60 s it ticks every 15 s: a last chunk at 1 s is noticed at 15 s, and the watcher
// gives up at 75 s.
boost::asio::awaitable<Expected<std::string, UpdaterError>> await_with_stall_detection(
    std::shared_ptr<std::atomic<std::uint64_t>> progress, std::chrono::milliseconds timeout,
    boost::asio::awaitable<Expected<std::string, UpdaterError>> download) {
  // A time-out under 4 ms divides to zero, and a zero tick would keep the watcher waking without a
  // pause.
  const auto interval = std::max(timeout / 4, std::chrono::milliseconds(1));
  auto watch = [](std::shared_ptr<std::atomic<std::uint64_t>> counter, std::chrono::milliseconds limit,
                  std::chrono::milliseconds tick) -> boost::asio::awaitable<void> {
    std::uint64_t last_seen = counter->load();
    Clock::time_point last_change = Clock::now();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
      timer.expires_after(tick);
      co_await timer.async_wait(boost::asio::use_awaitable);
      const std::uint64_t now_seen = counter->load();
      if (now_seen != last_seen) {
        last_seen = now_seen;
        last_change = Clock::now();
      } else if (Clock::now() - last_change >= limit) {
        co_return;
      }
    }
  };
  auto watcher = watch(progress, timeout, interval);
  auto both = runtime::select(std::move(download), std::move(watcher));
  auto winner = co_await std::move(both);
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  co_return std::unexpected(UpdaterError{fmt::format("`{}`", kUpdateDownloadStalled), {}, true});
}

boost::asio::awaitable<Result<std::string>> download_pending_update(desktop::App& app, PendingUpdate& store,
                                                                    DownloadEventSink sink) {
  auto taking = with_pending_state(
      store, [](std::optional<PendingUpdateState>& state) { return std::exchange(state, std::nullopt); });
  // Taking the state leaves the store empty, so once something was taken, each path must put a
  // state back; a return without one would lose the offer.
  std::optional<PendingUpdateState> taken = CO_TRY(std::move(taking));
  if (!taken) co_return fail(std::string(kNoPendingUpdate));
  if (auto* done = std::get_if<UpdateDownloaded>(&*taken)) {
    std::string version = done->update.version;
    CO_TRY(put_back_pending_state(store, std::move(*taken)));
    co_return version;
  }
  if (std::holds_alternative<UpdateDownloading>(*taken)) {
    CO_TRY(put_back_pending_state(store, UpdateDownloading{}));
    co_return fail(std::string(kAlreadyDownloading));
  }
  OfferedUpdate update = std::get<UpdateAvailable>(std::move(*taken)).update;
  CO_TRY(put_back_pending_state(store, UpdateDownloading{}));

  // Back to available on every failure below.
  auto failed = [&store, &update](std::string text) -> Result<std::string> {
    // The offer is copied because a later step may still fail and need it; only the final success
    // step moves it out. If putting it back fails, that error is returned instead of `text`.
    TRY(put_back_pending_state(store, UpdateAvailable{update}));
    return fail(std::move(text));
  };

  auto settings = updater_manifest_settings(app);
  if (!settings) co_return failed(settings.error());
  if (!*settings) co_return failed("updates are not configured");
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  // An Asio awaitable starts only when awaited, so nothing is sent before the watch begins.
  auto transfer = fetch_package(app, update, **settings, store.timing, progress, sink);
  auto watched = await_with_stall_detection(progress, store.timing.stall_timeout, std::move(transfer));
  auto outcome = co_await std::move(watched);
  if (!outcome) co_return failed(error_chain_text(outcome.error()));
  // The signature check reads the whole package once, off the worker threads, outside the stall watch.
  auto verifying = desktop::on_blocking(app, [&outcome, &update, &settings]() -> Status {
    return verify_update_signature(base::as_bytes(*outcome), update.signature, (*settings)->public_key);
  });
  auto verified = co_await std::move(verifying);
  if (!verified)
    co_return failed(error_chain_text(UpdaterError{"The downloaded update does not verify", {verified.error()}, false}));

  auto path = pending_update_path();
  if (!path) co_return failed(path.error());
  auto storing = desktop::on_blocking(app, [&path, &outcome]() { return store_package(*path, *outcome); });
  auto stored = co_await std::move(storing);
  if (!stored) co_return failed(stored.error());
  // Sent only once the package is on disk, so a page that sees this event is past the last storing
  // failure.
  if (sink) sink(DownloadEvent{DownloadFinished{}});
  std::string version = update.version;
  CO_TRY(put_back_pending_state(store, UpdateDownloaded{std::move(update)}));
  co_return version;
}

}  // namespace tolvek::app_updates
