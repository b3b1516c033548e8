/*
 * Drives one action: it checks the request, posts it until the platform answers or the retry ends,
 * then reads the answer as JSON or as an event stream. The start loop leaves either an ending code
 * or an open response, and the rest branches on which of them is set. When the outcome stays
 * unclear, the platform is asked through a cancel or a snapshot read. A listener that refuses a
 * delta or the first waiting notice is treated as a cancel.
 */
#include "cloud_actions/stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.hpp"
#include "cloud_actions/checks.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/requests.hpp"

namespace tolvek::cloud_actions {
namespace {

namespace bj = boost::json;
using namespace boost::asio::experimental::awaitable_operators;
using Outcome = std::variant<records::ActionSnapshot, records::ActionStartError>;

// Start refusals after which nothing of the action exists on the platform.
constexpr std::array<std::string_view, 11> kRejectedCodes = {
    "INVALID_BODY",          "ACTION_CANCELLED",      "RATE_LIMITED",         "ACTION_SLOT_BUSY",
    "INPUT_TOO_LARGE",       "SERVICE_UNAVAILABLE",   "TRANSCRIPT_REQUIRED",  "ROUTE_NOT_CONFIGURED",
    "LISTEN_LEASE_REQUIRED", "QUESTION_NOT_AVAILABLE", "TRANSCRIPT_NOT_CONFIRMED"};

bool is_rejected_code(std::string_view code) {
  return std::find(kRejectedCodes.begin(), kRejectedCodes.end(), code) != kRejectedCodes.end();
}

Outcome start_error(std::string code, bool rejected) { return records::ActionStartError{std::move(code), rejected}; }

Outcome settled(Result<records::ActionSnapshot> snapshot) {
  // A failed read, cancel or check does not prove that nothing ran, so the error is not marked as
  // rejected.
  if (!snapshot) return start_error(snapshot.error(), false);
  return std::move(*snapshot);
}

// Waits for the delay or a raised (or closed) cancel signal: true when cancelled. A signal raised by
// the time the wait ends wins over the elapsed delay.
boost::asio::awaitable<bool> wait_or_cancelled(CancelReceiver& cancel, const StreamTiming& timing,
                                               std::chrono::steady_clock::duration delay) {
  // A signal raised earlier ends the wait before any sleep starts.
  if (cancel.borrow()) co_return true;
  // Whichever side finishes first cancels the other; index 0 stands for the signal.
  auto winner = co_await (cancel.changed() || timing.sleep(delay));
  if (cancel.borrow()) co_return true;
  co_return winner.index() == 0;
}

// The visible-ASCII media type of a Content-Type value, without parameters; empty otherwise.
std::string media_type(const std::optional<std::string>& header) {
  if (!header) return {};
  for (unsigned char c : *header)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  std::string_view value = *header;
  // "application/json; charset=utf-8" becomes "application/json"; without a semicolon the whole
  // value is kept.
  value = value.substr(0, value.find(';'));
  return std::string(base::trim_white_space(value));
}

// True also proves that the data is an object, which the "completed" branch relies on.
bool names_action(const bj::value& data, const base::Uuid& id) {
  const bj::object* object = data.if_object();
  const bj::value* given = object ? object->if_contains("id") : nullptr;
  if (!given || !given->is_string()) return false;
  auto parsed = base::parse_uuid(given->get_string());
  return parsed && *parsed == id;
}

// How the reading ended decides the next step: use the event's data, cancel on the platform, or
// read the snapshot.
enum class ReadEnd { completed, cancel, settle };

struct Reading {
  ReadEnd end = ReadEnd::settle;
  bj::value completed;
};

// Expects one "action" event naming this id, then any number of deltas, then "completed". Whatever
// departs from that order or shape gives the default Reading, whose end is settle, so a broken
// stream leads to a snapshot read and not straight to an error.
boost::asio::awaitable<Reading> read_events(http::Response response, const base::Uuid& id, CancelReceiver& cancel,
                                            const ActionProgressSink& sink) {
  platform::PlatformEventStream events(std::move(response));
  bool announced = false;
  for (;;) {
    if (cancel.borrow()) co_return Reading{ReadEnd::cancel, {}};
    auto winner = co_await (cancel.changed() || events.next());
    // Index 0 has to be ruled out before the event is taken from the variant. A signal raised by
    // now also wins over an event that has just arrived, which is dropped.
    if (winner.index() == 0 || cancel.borrow()) co_return Reading{ReadEnd::cancel, {}};
    auto next = std::move(std::get<1>(winner));
    if (!next || !*next) co_return Reading{};
    const http::SseEvent& event = **next;
    boost::system::error_code ec;
    bj::value data = bj::parse(event.data, ec);
    if (ec) co_return Reading{};
    if (event.type == "delta") {
      const bj::object* object = data.if_object();
      const bj::value* text = object ? object->if_contains("text") : nullptr;
      if (!announced || !text || !text->is_string()) co_return Reading{};
      const bj::value* reset = object->if_contains("reset");
      // A reset that is missing or not a boolean counts as false.
      records::ActionDelta delta{id, std::string(text->get_string()), reset && reset->is_bool() && reset->get_bool()};
      if (!sink(ActionProgress(std::move(delta)))) co_return Reading{ReadEnd::cancel, {}};
    } else if (event.type == "action") {
      // A second "action" event ends the reading just as a wrong id does.
      if (announced || !names_action(data, id)) co_return Reading{};
      announced = true;
    } else if (event.type == "completed") {
      // The order of the tests matters: as_object is reached only after names_action has found an
      // object.
      if (!announced || !names_action(data, id) || !data.as_object().contains("result")) co_return Reading{};
      co_return Reading{ReadEnd::completed, std::move(data)};
    } else {
      co_return Reading{};  // "error", or a name outside the protocol: the snapshot tells the rest
    }
  }
}

}  // namespace

std::string action_progress_to_json(const ActionProgress& progress) {
  return std::visit([](const auto& p) { return records::cloud_action_stream_event_to_json(p); }, progress);
}

boost::asio::awaitable<Outcome> stream_cloud_action(const platform::PlatformRequestContext& context,
                                                    const records::ActionRequest& request, CancelReceiver& cancel,
                                                    const ActionProgressSink& sink, const StreamTiming& timing) {
  const base::Uuid id = request.id;
  // Nothing has been sent yet, so this refusal is certain to be a rejection.
  if (!validate_action_request(request)) co_return start_error(std::string(kInvalidBody), true);

  // The session check before a retry works on this copy; the snapshot and cancel requests further
  // down use the caller's context.
  platform::PlatformRequestContext own = context;
  // Taken before the first attempt, so the time spent in the requests counts towards the retry
  // window too.
  const auto started = timing.now();
  bool waiting_sent = false;
  std::string last_busy;
  std::optional<std::string> ended;
  std::optional<http::Response> answer;
  for (bool first = true;; first = false) {
    if (cancel.borrow()) {
      ended = std::string(kActionCancelled);
      break;
    }
    // The first attempt goes out with the session as given; later ones follow a wait, so the
    // session is checked again.
    if (!first) {
      auto renewed = co_await platform::require_signed_in_session(own);
      if (!renewed) {
        ended = renewed.error();
        break;
      }
    }
    platform::PlatformRequest start;
    start.method = "POST";
    start.path = "ai/actions";
    // Built anew for each attempt, since the request is moved into the send; the action id stays
    // the same.
    start.body = records::action_request_to_json(request);
    auto sent = co_await platform::send_platform_request(own, std::move(start));
    if (sent) {
      answer.emplace(std::move(*sent));
      break;
    }
    // Two codes lead to another attempt; any other error ends the loop at once.
    if (sent.error() != platform::kRateLimited && sent.error() != kActionSlotBusy) {
      ended = sent.error();
      break;
    }
    last_busy = sent.error();
    if (timing.now() - started >= kBusyRetryWindow) {
      ended = last_busy;
      break;
    }
    // The waiting notice goes out once, however many attempts follow.
    if (!waiting_sent) {
      waiting_sent = true;
      if (!sink(ActionProgress(records::ActionWaiting{id, true}))) {
        ended = std::string(kActionCancelled);
        break;
      }
    }
    std::chrono::steady_clock::duration delay = last_busy == platform::kRateLimited
                                                    ? std::chrono::steady_clock::duration(kRateLimitedDelay)
                                                    : std::chrono::steady_clock::duration(kSlotBusyDelay);
    // Cuts the wait to what is left of the window. A rate-limited start at 57 seconds waits min(5,
    // 3) = 3 seconds, and the check after the wait then ends the loop at 60 without another
    // attempt.
    delay = std::min(delay, kBusyRetryWindow - (timing.now() - started));
    auto waiting = wait_or_cancelled(cancel, timing, delay);
    if (co_await std::move(waiting)) {
      ended = std::string(kActionCancelled);
      break;
    }
    if (timing.now() - started >= kBusyRetryWindow) {
      ended = last_busy;
      break;
    }
  }

  if (ended) {
    // A listed code means that nothing of the action exists. Other codes leave that open and
    // report false, except a lost network, which goes on to ask the platform.
    if (is_rejected_code(*ended)) co_return start_error(std::move(*ended), true);
    if (*ended != platform::kNetworkUnavailable) co_return start_error(std::move(*ended), false);
    // The start may have reached the platform: settle with what it knows of the action.
    if (cancel.borrow()) co_return settled(co_await request_cloud_action_cancel(context, id));
    co_return settled(co_await fetch_cloud_action_snapshot(context, id, std::nullopt));
  }

  // Takes back the waiting notice, now that a start has got through.
  if (waiting_sent) sink(ActionProgress(records::ActionWaiting{id, false}));
  if (cancel.borrow()) {
    // Drops the unread answer first, so it is not held open while the cancel runs.
    answer.reset();
    co_return settled(co_await request_cloud_action_cancel(context, id));
  }
  const std::string type = media_type(answer->head().header("Content-Type"));
  if (type == "application/json") {
    auto decoded = co_await platform::decode_platform_action_response(std::move(*answer));
    // The platform did accept the start, so an unreadable answer is not reported as a rejection.
    if (!decoded) co_return start_error(decoded.error(), false);
    co_return settled(validate_action_snapshot(std::move(*decoded), id));
  }
  if (type != "text/event-stream") co_return start_error(std::string(kInvalidPlatformResponse), false);

  Reading reading = co_await read_events(std::move(*answer), id, cancel, sink);
  answer.reset();
  switch (reading.end) {
    case ReadEnd::completed: {
      auto snapshot = records::action_snapshot_from_value(reading.completed);
      // A "completed" event whose data is no snapshot ends in an error here; no further read is
      // tried.
      if (!snapshot) co_return start_error(std::string(kInvalidPlatformStream), false);
      co_return settled(validate_action_snapshot(std::move(*snapshot), id));
    }
    case ReadEnd::cancel:
      co_return settled(co_await request_cloud_action_cancel(context, id));
    case ReadEnd::settle:
      break;
  }
  // The stream stopped short of a result, so the action may still be running: the snapshot
  // returned is its present state, not necessarily a final one.
  co_return settled(co_await fetch_cloud_action_snapshot(context, id, std::nullopt));
}

}  // namespace tolvek::cloud_actions
