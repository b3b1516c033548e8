/*
 * Sends platform requests and turns each answer into a value or one error code. A 2xx response is
 * returned with its body unread, so the caller chooses the JSON decoder, the action decoder or the
 * event stream for it. Any other status has its body read here and reduced to a code. The decoders
 * and the failure path share one capped reader, while the event stream keeps its own running total
 * against the same cap. Reading consumes the body chunk by chunk, so a response belongs to one
 * reader only.
 */
#include "platform/response.hpp"

#include "diagnostics/log.hpp"
#include "json/value_reader.hpp"
#include "platform/error_codes.hpp"

namespace tolvek::platform {
namespace {

// Keeps free text out of the error codes: "RATE_LIMITED" passes, "rate limited" fails on its
// lower-case letters, and a string of 65 characters fails on its length.
bool valid_platform_code(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

Result<std::string> error_of(std::string_view code) { return fail(std::string(code)); }

// The method and the address of a request without its query: enough to tell which call failed,
// nothing the request carried (tokens travel in headers, receipts in bodies).
std::string call_of(const http::Request& request) {
  std::string_view url = request.url;
  // Without either mark the search gives npos, and substr then keeps the whole URL.
  url = url.substr(0, url.find_first_of("?#"));
  return request.method + " " + std::string(url);
}

}  // namespace

boost::asio::awaitable<Result<http::Response>> execute_platform_request(http::Client client, http::Request request) {
  // Taken before the request is moved into the send, because the log notes below still need it.
  const std::string call = call_of(request);
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    // A cancelled send is not logged, but it ends in the same code as other transport failures.
    if (sent.error().kind != http::ErrorKind::cancelled)
      diagnostics::log_note("Platform call {} failed before an answer: {}", call, sent.error().message);
    co_return fail(std::string(kNetworkUnavailable));
  }
  http::Response response = std::move(*sent);
  if (response.status() >= 200 && response.status() <= 299) co_return std::move(response);
  auto body_or_error = co_await read_platform_body(response);
  if (!body_or_error) {
    diagnostics::log_note("Platform call {} answered HTTP {}, and its body did not read: {}", call, response.status(),
                          body_or_error.error());
    // The read failure replaces the status here: a 500 with an oversized body reports the size
    // code, not the one for 5xx.
    co_return fail(std::move(body_or_error.error()));
  }
  std::string code = platform_error_code(response.status(), *body_or_error);
  diagnostics::log_note("Platform call {} answered HTTP {}: {}", call, response.status(), code);
  co_return fail(std::move(code));
}

boost::asio::awaitable<Result<std::string>> read_platform_body(http::Response& response) {
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    // The outer result tells a broken read; an empty optional inside it is the normal end of the
    // body.
    if (!chunk) co_return error_of(kNetworkUnavailable);
    if (!*chunk) co_return body;
    // Checked before appending, so the string never grows past the cap; a body of exactly the cap
    // is accepted.
    if (body.size() + (*chunk)->size() > kPlatformBodyCap) {
      response.abort();
      co_return error_of(kPlatformResponseTooLarge);
    }
    body += **chunk;
  }
}

std::string platform_error_code(std::uint16_t status, std::string_view body) {
  // A valid code in the body wins over the status: 503 with {"error":{"code":"BUSY"}} gives
  // "BUSY". With no usable code, 503 gives the unavailable code and 404 falls through to the
  // general one.
  if (auto parsed = json::parse(body)) {
    boost::system::error_code ignored;
    if (const boost::json::value* code = parsed->find_pointer("/error/code", ignored);
        code && code->is_string() && valid_platform_code(code->as_string()))
      return std::string(code->as_string());
  }
  if (status == 429) return std::string(kRateLimited);
  if (status >= 500 && status <= 599) return std::string(kPlatformUnavailable);
  return std::string(kPlatformError);
}

boost::asio::awaitable<Result<boost::json::value>> decode_platform_response(http::Response response) {
  auto body_or_error = co_await read_platform_body(response);
  auto body = CO_TRY(std::move(body_or_error));
  auto parsed = json::parse(body);
  if (!parsed) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::move(*parsed);
}

boost::asio::awaitable<Result<records::ActionSnapshot>> decode_platform_action_response(http::Response response) {
  auto body_or_error = co_await read_platform_body(response);
  auto body = CO_TRY(std::move(body_or_error));
  auto snapshot = records::action_snapshot_parse(body);
  if (!snapshot) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::move(*snapshot);
}

PlatformEventStream::PlatformEventStream(http::Response response) : response_(std::move(response)) {}

boost::asio::awaitable<Result<std::optional<http::SseEvent>>> PlatformEventStream::next() {
  using Item = Result<std::optional<http::SseEvent>>;
  // One chunk may complete several events or none, so the loop reads on until it has something to
  // hand out. Parsed events go first, then a pending error, then the end.
  for (;;) {
    if (next_ready_ < ready_.size()) co_return Item(std::move(ready_[next_ready_++]));
    ready_.clear();
    next_ready_ = 0;
    if (pending_error_) {
      std::string error = std::move(*pending_error_);
      pending_error_.reset();
      co_return fail(std::move(error));
    }
    if (ended_) co_return Item(std::nullopt);
    auto chunk = co_await response_.next_chunk();
    if (!chunk) {
      ended_ = true;
      co_return fail(std::string(kNetworkUnavailable));
    }
    if (!*chunk) {
      ended_ = true;
      if (!parser_.finish()) co_return fail(std::string(kEventStreamNotUtf8));
      co_return Item(std::nullopt);
    }
    // The total is not lowered when events are handed out, so the cap bounds the whole stream and
    // not just what is waiting.
    if (total_ + (*chunk)->size() > kPlatformBodyCap) {
      ended_ = true;
      response_.abort();
      co_return fail(std::string(kPlatformResponseTooLarge));
    }
    total_ += (*chunk)->size();
    // No return on failure: the next rounds empty ready_ first, and the pending error follows on a
    // later pass.
    if (!parser_.feed(**chunk, ready_)) {
      ended_ = true;
      response_.abort();
      // Events completed before the bad bytes are handed out first.
      pending_error_ = std::string(kEventStreamNotUtf8);
    }
  }
}

}  // namespace tolvek::platform
