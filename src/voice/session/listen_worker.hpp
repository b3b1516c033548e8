#pragma once
// The event uploader of a live Listen session: the committed turns of the local transcript go to
// the platform as session events, in batches of up to 32 taken as they are ready, strictly in
// sequence. A lost lease is renewed with a heartbeat and the batch sent again at once; rate and
// availability failures are paused within the lease's time left (at least 10 s). A failure the
// session cannot survive fails it, unless it is stopping or finishing.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "records/transcript.hpp"
#include "voice/session/listen_heartbeat.hpp"
#include "voice/session/listen_shared_state.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

// Where the uploader takes committed turns from: `next` waits for the next one (none once the
// session stops); `ready` tells, without waiting, whether another one is committed already.
struct CommittedTurnFeed {
  std::function<boost::asio::awaitable<Result<std::optional<records::SpokenTurn>>>()> next;
  std::function<bool()> ready;
};

// Uploads one batch; on success the session's `event_seq` is the batch's last number.
boost::asio::awaitable<Status> upload_event_batch(desktop::App& app, ListenSharedState& state,
                                                  std::vector<records::SpokenTurn> turns);

boost::asio::awaitable<void> upload_session_events(desktop::App& app, std::shared_ptr<ListenSharedState> state,
                                                   CommittedTurnFeed feed, runtime::WatchReceiver<bool> stop,
                                                   ListenFailure fail_session);

}  // namespace tolvek::voice
