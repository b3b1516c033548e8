/*
 * Sends a session's JSON requests through one shared coroutine, voice_request_body, and gives each
 * kind of request its own deadline and record decoding. The public senders create that coroutine,
 * wrap it in a timeout and turn the text it yields into a record. The lock guard lives in the
 * coroutine's frame, so ending it early, by time limit or by stop, also lets the next request in.
 */
#include "platform/listen_requests.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "platform/store.hpp"
#include "runtime/select.hpp"

namespace tolvek::platform {
namespace {

// Lock, context, owner check, send and read: the body of a successful answer, or an error code.
boost::asio::awaitable<Result<std::string>> voice_request_body(desktop::App& app, std::string path,
                                                               boost::json::object body, base::Uuid owner,
                                                               bool platform_lock_held,
                                                               std::chrono::steady_clock::duration limit) {
  auto store = app.managed<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  // Held until the answer's body has been read, and dropped on each early return below. With
  // platform_lock_held the guard is empty, and the caller's own hold has to last for the whole
  // call.
  auto guard = co_await acquire_platform_request_lock(*store, platform_lock_held);
  auto built = co_await platform_api_url(app, *store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  // Checked after the wait for the lock, since the signed-in account can change during it; on a
  // mismatch nothing is sent.
  CO_TRY(ensure_same_account(context, owner));
  PlatformRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.body = std::move(body);
  // The client's own limit must not cut the request before ours does.
  request.timeout = std::chrono::duration_cast<http::Milliseconds>(limit) + std::chrono::seconds(1);
  // A refused token makes this send a second time. The request's timeout applies to each attempt,
  // while the caller's limit covers both together.
  auto sent = co_await send_platform_request(context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  co_return co_await read_platform_body(response);
}

}  // namespace

boost::asio::awaitable<std::optional<runtime::SemaphoreGuard>> acquire_platform_request_lock(PlatformStore& store,
                                                                                             bool lock_held) {
  // A caller that already holds the lock would otherwise wait for itself.
  if (lock_held) co_return std::nullopt;
  co_return co_await store.request_lock.lock();
}

boost::asio::awaitable<Result<records::Lease>> send_platform_voice_request(desktop::App& app, std::string path,
                                                                           boost::json::object body, base::Uuid owner,
                                                                           bool platform_lock_held,
                                                                           std::chrono::steady_clock::duration limit) {
  // Creating the coroutine runs none of it; it starts when awaited inside with_timeout.
  auto request = voice_request_body(app, std::move(path), std::move(body), owner, platform_lock_held, limit);
  auto answered = co_await runtime::with_timeout(std::move(request), limit);
  // Two layers of result: an empty outer one means the time ran out, the inner one carries the
  // request's own error code.
  if (!answered) co_return fail(std::string(kNetworkUnavailable));
  std::string text = CO_TRY(std::move(*answered));
  auto lease = records::lease_parse(text);
  if (!lease) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::move(*lease);
}

boost::asio::awaitable<Result<std::optional<records::Ack>>> send_session_events_request(
    desktop::App& app, std::string path, boost::json::object body, base::Uuid owner, runtime::WatchReceiver<bool> stop,
    std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto request = voice_request_body(app, std::move(path), std::move(body), owner, false, limit);
  auto limited = runtime::with_timeout(std::move(request), limit);
  auto stopped = stop.changed();
  // The operand order fixes the variant's index: 0 for the stop, 1 for the request. The first to
  // finish cancels the other. A request that returns an error code has finished too, so it ends
  // the race.
  auto race = std::move(stopped) || std::move(limited);
  auto winner = co_await std::move(race);
  // An upload may already have reached the platform by now; the empty result only says that no
  // answer was taken.
  if (winner.index() == 0) co_return std::optional<records::Ack>{};
  auto answered = std::move(std::get<1>(winner));
  if (!answered) co_return fail(std::string(kNetworkUnavailable));
  std::string text = CO_TRY(std::move(*answered));
  auto ack = records::ack_parse(text);
  if (!ack) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::optional<records::Ack>(*ack);
}

boost::asio::awaitable<Result<std::optional<records::Transcript>>> send_transcribe_request(
    desktop::App& app, std::string path, boost::json::object body, base::Uuid owner,
    std::chrono::steady_clock::duration limit) {
  auto request = voice_request_body(app, std::move(path), std::move(body), owner, false, limit);
  auto answered = co_await runtime::with_timeout(std::move(request), limit);
  // Unlike the two senders above, running out of time is a success without a value here, so
  // callers can tell it from a network error.
  if (!answered) co_return std::optional<records::Transcript>{};
  std::string text = CO_TRY(std::move(*answered));
  auto transcript = records::transcript_parse(text);
  if (!transcript) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::optional<records::Transcript>(std::move(*transcript));
}

}  // namespace tolvek::platform
