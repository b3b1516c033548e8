#pragma once
// The shared state of one live Listen session on the platform, built from the lease that created
// it and held by the running record and the session's tasks: the current lease, the lease clock,
// the lease-lost and renewal watches, the control lock with its pending control request, the event
// sequence and the two admission windows.
//
// Each piece is reachable only through its lock. `pending_control` and `event_seq` are held for a
// whole exchange with the platform (the request and its answer applied); `lease` and the two windows
// only for a short step that does not wait.
//
// Lock order: `pending_control` (the control lock) or `event_seq`, then `lease`. A window is taken
// with no other lock held.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "records/listen_session.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice {

// Two monotonic instants (ns): where the current stretch of valid lease began and where it ends; a
// `deadline` of 0 means the session holds no usable lease. Written without a lock; the last write wins.
struct LeaseClock {
  std::atomic<std::uint64_t> start{0};
  std::atomic<std::uint64_t> deadline{0};
};

// A control request sent but not yet answered: sent again, with its number, before the session's
// next control request.
struct PendingControl {
  std::string action;
  std::uint64_t control_seq = 0;
  std::uint64_t issued_at = 0;  // monotonic ns of the first send
  bool operator==(const PendingControl&) const = default;
};

struct ListenSharedState {
  std::filesystem::path recovery_path;
  std::shared_ptr<LeaseClock> lease_clock;
  runtime::WatchReceiver<bool> stop_flag;   // the running session's stop flag
  runtime::WatchReceiver<bool> end_signal;  // its finishing flag
  runtime::WatchSender<bool> lease_lost;
  runtime::WatchSender<std::uint64_t> lease_renewals;
  base::Uuid session_uuid;
  base::Uuid owner;
  runtime::Guarded<records::Lease> lease;
  runtime::Notify worker_wake;
  runtime::Serialized<std::uint64_t> event_seq;
  runtime::Serialized<std::optional<PendingControl>> pending_control;
  runtime::Guarded<std::vector<std::uint64_t>> classification_window;
  runtime::Guarded<std::vector<std::uint64_t>> auto_answer_window;
  std::shared_ptr<ListenClock> clock;

  ListenSharedState(records::Lease first_lease, std::filesystem::path recovery, std::shared_ptr<LeaseClock> lease_clock,
                    runtime::WatchReceiver<bool> stop, runtime::WatchReceiver<bool> end, base::Uuid session,
                    base::Uuid owner, std::shared_ptr<ListenClock> clock);
};

// Sets the lease clock's deadline to 0 and `lease_lost` to true (its receivers are woken only when
// it was false): the session holds no usable lease until a heartbeat brings one.
void mark_lease_lost(ListenSharedState& state);

}  // namespace tolvek::voice
