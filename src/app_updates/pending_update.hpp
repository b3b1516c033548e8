#pragma once
// The update found by the last check and the state of its package, shared by the three update
// commands: the offer, whether its package is being downloaded or already lies in the cache, and the
// lock that keeps a check, a download and an installation from ever overlapping.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "runtime/guarded.hpp"
#include "runtime/semaphore.hpp"

namespace tolvek::app_updates {

inline constexpr std::string_view kPendingUpdateLockPoisoned = "pending update lock is poisoned";
inline constexpr std::string_view kPendingUpdateFile = "pending-update.bin";

// An update the manifest offers.
struct OfferedUpdate {
  std::string version;          // as the manifest gives it
  std::string current_version;  // the running program's
  std::string signature;        // base64 of the package's minisign signature file
  std::string url;              // where the package is
  std::string notes;
  bool operator==(const OfferedUpdate&) const = default;
};

// Found by a check; its package is not in the cache (or did not match).
struct UpdateAvailable {
  OfferedUpdate update;
};
// A download runs and owns the offer meanwhile.
struct UpdateDownloading {};
// The offer's package lies in pending-update.bin.
struct UpdateDownloaded {
  OfferedUpdate update;
};
using PendingUpdateState = std::variant<UpdateAvailable, UpdateDownloading, UpdateDownloaded>;

// How long the update requests may take: a manifest that never answers must not hold the update
// commands' lock for ever, and a download that stops moving is given up.
struct UpdaterTiming {
  std::chrono::milliseconds manifest_connect{15'000};
  std::chrono::milliseconds manifest_total{60'000};
  std::chrono::milliseconds download_connect{15'000};
  std::chrono::milliseconds stall_timeout{60'000};
};

// The managed object of the update commands.
class PendingUpdate {
 public:
  // No value: no pending update. Reached only in short steps, never across a wait; a step that
  // failed leaves the lock poisoned and the commands refuse with kPendingUpdateLockPoisoned.
  runtime::Locked<std::optional<PendingUpdateState>> state;
  // Held by each update command for its whole run.
  runtime::Mutex operation_lock;
  UpdaterTiming timing;
};

// Runs `step` on the pending state under its lock. The only refusal is a poisoned lock, answered
// with kPendingUpdateLockPoisoned, the text the update commands give for it.
template <class F>
auto with_pending_state(PendingUpdate& store, F&& step) {
  auto done = store.state.with_locked(std::forward<F>(step));
  if (!done) return decltype(done)(fail(std::string(kPendingUpdateLockPoisoned)));
  return done;
}

// Puts `state` back as the pending state (after a step that took it out).
inline Status put_back_pending_state(PendingUpdate& store, PendingUpdateState state) {
  return with_pending_state(store, [&state](std::optional<PendingUpdateState>& held) { held = std::move(state); });
}

// The failure of a check or a download: its text, the texts of its causes, and whether the update
// server could not be reached (a failed connection, a time-out, or a request that could not be sent).
struct UpdaterError {
  std::string message;
  std::vector<std::string> causes;
  bool network_failure = false;
};

// The text with its causes: each cause that is not empty and not already part of the text is
// appended after ": ".
std::string error_chain_text(const UpdaterError& error);

}  // namespace tolvek::app_updates
