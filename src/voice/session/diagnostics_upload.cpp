/*
 * Sends the queued snapshot files of one folder to the platform, one after another from oldest to
 * newest. A run takes the upload lock, checks the account, prunes and lists the folder, then
 * reads, posts and deletes each file in turn. A file leaves the queue only after a successful
 * post, when it is set aside as unreadable, or when it exceeds the caps. A failed post ends the
 * run and leaves the remaining files for a later one.
 */
#include "voice/session/diagnostics_upload.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <vector>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "platform/platform.hpp"
#include "runtime/select.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {
namespace {

std::unexpected<std::string> unavailable() { return fail(std::string(kTelemetryUnavailable)); }

struct Snapshot {
  std::string name;
  std::int64_t modified_ns = 0;
};

// The snapshot files, oldest first, after removing those past the folder's age and count caps.
Result<std::vector<Snapshot>> queued_snapshots(base::FileSystem& fs, const std::filesystem::path& dir) {
  auto listed = fs.list(dir);
  if (!listed) {
    // A folder that does not exist yet is an empty queue, not a failure.
    if (base::is_not_found(listed.error())) return std::vector<Snapshot>{};
    return unavailable();
  }
  std::vector<Snapshot> snapshots;
  for (const base::DirEntry& entry : *listed) {
    if (entry.kind != base::FileKind::regular || entry.name.size() <= 5 || !entry.name.ends_with(".json")) continue;
    auto stat = fs.stat(dir / entry.name, false);
    if (!stat) return unavailable();
    // The file vanished between the listing and the stat, so there is nothing to send.
    if (!*stat) continue;
    snapshots.push_back({entry.name, (*stat)->modified_ns});
  }
  std::sort(snapshots.begin(), snapshots.end(),
            [](const Snapshot& a, const Snapshot& b) { return a.modified_ns < b.modified_ns; });
  const std::int64_t oldest_kept =
      base::system_wall_clock().now_unix_ms() * 1'000'000 -
      std::chrono::duration_cast<std::chrono::nanoseconds>(kSnapshotMaxAge).count();
  std::size_t drop = 0;
  // This relies on the sort: the loop stops at the first file that is young enough and within the
  // count, and all after it are newer or equally old. With 203 files, none too old, it drops the 3
  // oldest.
  while (drop < snapshots.size() &&
         (snapshots[drop].modified_ns < oldest_kept || snapshots.size() - drop > kMaxQueuedSnapshots))
    ++drop;
  // A failed removal is ignored; the file is left out of this run and meets the caps again in the
  // next.
  for (std::size_t i = 0; i < drop; ++i) (void)fs.remove(dir / snapshots[i].name);
  snapshots.erase(snapshots.begin(), snapshots.begin() + static_cast<std::ptrdiff_t>(drop));
  return snapshots;
}

// The new name no longer ends in ".json", so later listings pass over the file: "a.json" becomes
// "a.invalid-" and eight random characters.
Status set_aside(base::FileSystem& fs, const std::filesystem::path& file) {
  auto suffix = base::random_alnum(8);
  if (!suffix) return unavailable();
  std::filesystem::path aside = file;
  aside.replace_extension(".invalid-" + *suffix);
  if (!fs.rename(file, aside)) return unavailable();
  TOLVEK_LOG_DIAGNOSTIC("Moved an unreadable session diagnostics file aside as {}", aside.filename().string());
  return {};
}

}  // namespace

std::mutex& telemetry_file_lock() {
  static std::mutex lock;
  return lock;
}

boost::asio::awaitable<Status> upload_telemetry_run(desktop::App& app, std::filesystem::path dir, base::Uuid owner,
                                                    base::FileSystem& fs, std::chrono::steady_clock::duration post_limit) {
  // One lock serves every folder and owner in the process, and it is held until the run returns.
  static runtime::Mutex upload_lock;
  auto run_guard = co_await upload_lock.lock();
  auto store = app.managed<platform::PlatformStore>();
  if (!store) co_return fail(std::string(platform::kPlatformNotConfigured));
  std::optional<platform::PlatformRequestContext> context;
  {
    auto request_guard = co_await store->request_lock.lock();
    auto built = co_await platform::platform_api_url(app, *store);
    context = CO_TRY(std::move(built));
    // A different signed-in account ends the run here, before any file is listed, sent or removed.
    CO_TRY(platform::ensure_same_account(*context, owner));
  }
  auto listed = queued_snapshots(fs, dir);
  std::vector<Snapshot> snapshots = CO_TRY(std::move(listed));
  for (const Snapshot& snapshot : snapshots) {
    const std::filesystem::path file = dir / snapshot.name;
    auto text = base::read_text_file(fs, file, 64ull * 1024 * 1024);
    if (!text) {
      if (base::is_not_found(text.error())) continue;
      co_return unavailable();
    }
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(*text, ec);
    // Valid JSON that is not an object, such as an array, is set aside as well.
    if (ec || !value.is_object()) {
      CO_TRY(set_aside(fs, file));
      continue;
    }
    platform::PlatformRequest request;
    request.method = "POST";
    request.path = "session-telemetry";
    request.body = std::move(value);
    // One second longer than the outer limit, so with_timeout ends a slow post first and the run
    // reports kNetworkUnavailable.
    request.timeout = std::chrono::duration_cast<http::Milliseconds>(post_limit) + std::chrono::seconds(1);
    auto posting = platform::platform_request(*context, std::move(request));
    auto posted = co_await runtime::with_timeout(std::move(posting), post_limit);
    if (!posted) co_return fail(std::string(kNetworkUnavailable));
    CO_TRY(std::move(*posted));
    // Held across the second read and the removal, so a writer that takes this lock cannot replace
    // the file between them. Nothing may be awaited while it is held, since a std::mutex must be
    // unlocked by the thread that locked it.
    std::lock_guard file_guard(telemetry_file_lock());
    auto again = base::read_text_file(fs, file, 64ull * 1024 * 1024);
    if (!again) {
      if (base::is_not_found(again.error())) continue;
      co_return unavailable();
    }
    // A snapshot rewritten while it was sent stays for the next run.
    if (*again == *text && !fs.remove(file)) co_return unavailable();
  }
  co_return Status{};
}

boost::asio::awaitable<void> upload_session_telemetry(desktop::App& app, std::filesystem::path dir, base::Uuid owner) {
  auto outcome = co_await upload_telemetry_run(app, std::move(dir), owner, base::posix_file_system());
  if (!outcome) diagnostics::write_standard_error_line(kDiagnosticsQueuedLine);
}

}  // namespace tolvek::voice
