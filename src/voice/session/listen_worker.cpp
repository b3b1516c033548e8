/*
 * Moves committed turns from the feed to the platform in two nested loops. The outer one gathers
 * turns into a batch and hands it to upload_event_batch, which repeats that batch until the
 * platform accepts it, the session stops or a failure proves final. The last accepted number lives
 * in the shared state behind a lock, so numbering continues from one batch to the next. The inner
 * function only returns its failure; whether that fails the session is decided once, at the end of
 * the outer loop.
 */
#include "voice/session/listen_worker.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "voice/session/listen_backoff.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_events.hpp"
#include "voice/session/listen_lease.hpp"
#include "voice/pipeline/transcription_codes.hpp"
#include "voice/session/voice_failures.hpp"

namespace tolvek::voice {
namespace {

using std::chrono::nanoseconds;

}  // namespace

boost::asio::awaitable<Status> upload_event_batch(desktop::App& app, ListenSharedState& state,
                                                  std::vector<records::SpokenTurn> turns) {
  // Held to the end: the batches go out one at a time, each numbered after the last one accepted.
  auto sequence = co_await state.event_seq.lock();
  // Built once, outside the retry loop, so that each attempt carries the same events under the
  // same numbers.
  auto built = build_session_events(*sequence, turns);
  SessionEventsBatch batch = CO_TRY(std::move(built));
  const std::string path = "sessions/" + base::to_string(state.session_uuid) + "/events";
  const boost::json::object body{{"events", std::move(batch.events)}};
  ListenClock& clock = *state.clock;
  // Read once, before the first attempt: a renewal during the retries does not lengthen the
  // budget.
  auto reading = state.lease.with_locked(
      [&clock](const records::Lease& lease) { return lease_time_remaining(lease, clock.now_ns()); });
  const TimeSpan left = co_await std::move(reading);
  // With 4 s of lease left the budget is 10 s, with 60 s left it is 60 s.
  const auto budget =
      std::max<nanoseconds>(nanoseconds(span_nanos_saturating(left)), std::chrono::seconds(10));
  std::optional<std::uint64_t> first_failure;
  std::optional<nanoseconds> delay;
  for (;;) {
    // Checked before each attempt, because a renewed lease leads back here without any wait.
    if (state.stop_flag.borrow()) co_return fail(std::string(kActionCancelled));
    std::string attempt_path = path;
    boost::json::object attempt_body = body;
    auto sent = co_await platform::send_session_events_request(app, std::move(attempt_path), std::move(attempt_body),
                                                               state.owner, state.stop_flag);
    if (sent) {
      if (!*sent) co_return fail(std::string(kActionCancelled));
      // A lower number means that the batch was not taken up to its end. The stored number then
      // stays as it was.
      if ((*sent)->seq < batch.last_seq) co_return fail(std::string(kInvalidSequence));
      *sequence = batch.last_seq;
      co_return Status{};
    }
    const std::string code = sent.error();
    // Renewal sets neither the first failure nor the delay, so a lost lease alone starts no
    // backoff.
    if (code == kNetworkUnavailable || code == kListenLeaseRequired) {
      mark_lease_lost(state);
      std::string heartbeat(kHeartbeat);
      auto renewed = co_await apply_session_response(app, state, std::move(heartbeat), false);
      if (!renewed) co_return fail(renewed.error());
      continue;
    }
    if (!is_service_failure(code)) co_return fail(code);
    const std::uint64_t now = state.clock->now_ns();
    // The budget runs from the first service failure, not from the start of the batch.
    if (!first_failure) first_failure = now;
    const auto elapsed = nanoseconds(now > *first_failure ? now - *first_failure : 0);
    if (elapsed >= budget) co_return fail(code);
    const nanoseconds pause = delay.value_or(kFirstPause);
    delay = std::min<nanoseconds>(pause * 2, kLongestPause);
    // The last pause is cut to the time left: with a 10 s budget, 9 s gone and a 4 s pause due, it
    // waits 1 s and then tries once more.
    auto waited = co_await wait_backoff_or_cancel(std::min(pause, budget - elapsed), state.stop_flag, *state.clock);
    if (!waited) co_return fail(waited.error());
  }
}

boost::asio::awaitable<void> upload_session_events(desktop::App& app, std::shared_ptr<ListenSharedState> state,
                                                   CommittedTurnFeed feed, runtime::WatchReceiver<bool> stop,
                                                   ListenFailure fail_session) {
  Status outcome;
  for (;;) {
    auto first = co_await feed.next();
    if (!first) {
      outcome = fail(first.error());
      break;
    }
    if (!*first) break;
    std::vector<records::SpokenTurn> turns{std::move(**first)};
    bool ended = false;
    // Asking ready first keeps a gathered batch from waiting for speech still to come. A feed
    // without ready sends its turns one by one.
    while (turns.size() < kMaxEventsPerBatch && feed.ready && feed.ready()) {
      auto more = co_await feed.next();
      if (!more) {
        outcome = fail(more.error());
        ended = true;
        break;
      }
      // The turns gathered before the end of the feed still go out below.
      if (!*more) break;
      turns.push_back(std::move(**more));
    }
    if (ended) break;
    outcome = co_await upload_event_batch(app, *state, std::move(turns));
    if (!outcome) break;
  }
  if (outcome || stop.borrow() || state->end_signal.borrow()) co_return;
  co_await fail_session(outcome.error());
}

}  // namespace tolvek::voice
