#pragma once
// The download of the pending update's package: streamed with progress events, watched for stalls,
// verified against the offer's signature in memory, and stored as pending-update.bin through a
// ".tmp" file and a rename, so that a reader never meets a partly written package.

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_updates/pending_update.hpp"
#include "app_updates/update_records.hpp"
#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::app_updates {

// The stall failure's code; the command's error text is the code between two backticks.
inline constexpr std::string_view kUpdateDownloadStalled = "UPDATE_DOWNLOAD_STALLED";
inline constexpr std::string_view kNoPendingUpdate = "there is no pending update";
inline constexpr std::string_view kAlreadyDownloading = "the pending update is already downloading";
// The package is held in memory in full; a larger one is refused.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

// Where the download's events go; false when the page can no longer take them (ignored).
using DownloadEventSink = std::function<bool(const DownloadEvent&)>;

// Whether a download may go on after the check's outcome: after a failed check only when the
// server cannot be reached and an earlier check left an available update.
Status download_update_without_check(const Expected<UpdateCheckResult, UpdaterError>& check, PendingUpdate& store);

// Downloads the pending update (at once when it lies in the cache already) and answers its version.
boost::asio::awaitable<Result<std::string>> download_pending_update(desktop::App& app, PendingUpdate& store,
                                                                    DownloadEventSink sink);

// The download's outcome, or the stall failure once `progress` has not moved for `timeout` at a tick
// (a quarter of the time-out, at least 1 ms); the download is then cancelled.
boost::asio::awaitable<Expected<std::string, UpdaterError>> await_with_stall_detection(
    std::shared_ptr<std::atomic<std::uint64_t>> progress, std::chrono::milliseconds timeout,
    boost::asio::awaitable<Expected<std::string, UpdaterError>> download);

}  // namespace tolvek::app_updates
