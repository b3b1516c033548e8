/*
 * Sends the follow-up requests about an action whose id is known and turns the answers into
 * checked snapshots. A read is a GET that may fall back to a recover; a cancel is a DELETE that
 * may fall back to such a read. Both compare what comes back with the asked id, while the plain
 * send leaves that check to its caller.
 */
#include "cloud_actions/requests.hpp"

#include "cloud_actions/checks.hpp"
#include "cloud_actions/error_codes.hpp"

namespace tolvek::cloud_actions {

std::string action_path(const base::Uuid& id) { return "ai/actions/" + base::to_string(id); }

boost::asio::awaitable<Result<records::ActionSnapshot>> send_cloud_action_request(
    const platform::PlatformRequestContext& context, std::string path, std::string method,
    std::optional<std::chrono::milliseconds> timeout) {
  platform::PlatformRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  // Without a timeout the request keeps the default it was built with.
  if (timeout) request.timeout = http::Milliseconds(timeout->count());
  co_return co_await platform::platform_action_request(context, std::move(request));
}

boost::asio::awaitable<Result<records::ActionSnapshot>> fetch_cloud_action_snapshot(
    const platform::PlatformRequestContext& context, base::Uuid id, std::optional<std::chrono::milliseconds> timeout) {
  auto read = co_await send_cloud_action_request(context, action_path(id), "GET", timeout);
  // Both requests get the full timeout: with 5 seconds given, the read and the recover may take
  // about 10 together.
  if (!read && read.error() == kActionNotFound)
    read = co_await send_cloud_action_request(context, action_path(id) + "/recover", "POST", timeout);
  records::ActionSnapshot snapshot = CO_TRY(std::move(read));
  co_return validate_action_snapshot(std::move(snapshot), id);
}

boost::asio::awaitable<Result<records::ActionSnapshot>> request_cloud_action_cancel(
    const platform::PlatformRequestContext& context, base::Uuid id) {
  platform::PlatformRequest request;
  request.method = "DELETE";
  request.path = action_path(id);
  request.timeout = std::chrono::duration_cast<http::Milliseconds>(kCancelTimeout);
  auto sent = co_await platform::send_platform_request(context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  auto body = co_await platform::read_platform_body(response);
  std::string text = CO_TRY(std::move(body));
  auto parsed = records::cancellation_parse(text);
  // An answer about another action is refused like one that cannot be parsed.
  if (!parsed || parsed->id != id) co_return fail(std::string(kInvalidPlatformResponse));
  if (!parsed->snapshot) co_return co_await fetch_cloud_action_snapshot(context, id, kCancelTimeout);
  // The status comes twice, beside the snapshot and inside it; a disagreement makes the whole
  // answer invalid.
  if (parsed->snapshot->status != parsed->status) co_return fail(std::string(kInvalidPlatformResponse));
  co_return validate_action_snapshot(std::move(*parsed->snapshot), id);
}

}  // namespace tolvek::cloud_actions
