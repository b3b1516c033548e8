#pragma once
// Opening a Listen session on the platform, and settling a session that an earlier run left open.
//
// The account's recovery record names the new session before it is created, so a run that stops
// at any point leaves a record that the next opening settles first: it asks the platform for the
// recorded session again, ends it unless it has ended already, and removes the record.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/session/listen_heartbeat.hpp"
#include "voice/session/listen_lease.hpp"
#include "voice/session/listen_shared_state.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

// Serialises the work on Listen recovery records: openings and end confirmations.
runtime::Mutex& listen_recovery_lock();

// Success when no record is left over or its session is over; the record stays on every failure.
boost::asio::awaitable<Status> settle_listen_recovery(desktop::App& app, std::filesystem::path recovery_path,
                                                      base::Uuid owner);

struct ListenOpening {
  base::Uuid owner;
  std::string session_id;
  // The running record's demo scenario, when the session is a demo.
  std::optional<std::string> demo_scenario_id;
  runtime::WatchReceiver<bool> stop_flag;
  runtime::WatchReceiver<bool> finishing_flag;
  // The running record's lease clock.
  std::shared_ptr<LeaseClock> lease_clock;
  std::filesystem::path app_data_dir;
  std::shared_ptr<ListenClock> clock;
  // Installs the shared state in the running record; false when the record no longer names this
  // session (the Listen was stopped meanwhile).
  std::function<boost::asio::awaitable<bool>(std::shared_ptr<ListenSharedState>)> install;
  // Fails the Listen on behalf of the heartbeat task.
  ListenFailure fail_session;
};

struct OpenedListenSession {
  std::shared_ptr<ListenSharedState> state;
  std::optional<LeaseExpiry> limit;  // none for a demo
};

// Settles a left-over session, records the new one, creates it with retries, checks its lease,
// renews it once when it has no time left, installs the shared state and starts the heartbeat task.
boost::asio::awaitable<Result<OpenedListenSession>> open_listen_session(desktop::App& app, ListenOpening opening);

}  // namespace tolvek::voice
