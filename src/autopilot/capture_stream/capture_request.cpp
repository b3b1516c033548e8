/*
 * Sends one request to an AI provider and turns the outcome into trimmed answer text or a message
 * for the user. send_capture_attempt makes an attempt into a ProviderRequest, and
 * stream_capture_response posts it and reads the answer. Streamed events are rebuilt into a whole
 * document, so both ways of reading share the same checks of status, usage and text. The measures
 * fill up along the way and go to the recorder when the request ends, but not when the client
 * reports a cancellation.
 */
#include "autopilot/capture_stream/capture_request.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "autopilot/capture_stream/stream_events.hpp"
#include "autopilot/request_bodies.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "diagnostics/scrub.hpp"
#include "http/reason_phrase.hpp"
#include "http/sse.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "records/capture_payloads.hpp"
#include "runtime/errors.hpp"

namespace tolvek::autopilot {
namespace {

namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using boost::asio::awaitable;

// A whole (non-streamed) body is held to the same bound as a stream.
constexpr std::size_t kWholeBodyCap = 8'388'608;

// A negative span gives 0, because the cast to unsigned would turn it into a huge number.
// Fractions are cut: 1.9 ms counts as 1.
std::uint64_t whole_ms(Clock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void notify(const AnswerTextSink& progress, std::string_view text, bool reset) {
  if (!progress) return;
  try {
    progress(text, reset);
  } catch (...) {
    // A message that cannot be delivered is dropped; it never fails the request.
  }
}

std::string status_text(std::uint16_t status, RequestPurpose purpose) {
  if (purpose == RequestPurpose::regeneration && http::reason_phrase(status) == "<unknown status code>")
    return "<unknown status code>";
  return http::status_with_phrase(status);
}

// Falls back to the raw body when there is no string at /error/message, so a plain-text error
// still reaches the message. A null document, used when the body did not parse, takes the same
// fallback.
std::string error_detail(const bj::value& document, std::string_view body) {
  boost::system::error_code ec;
  if (const bj::value* message = document.find_pointer("/error/message", ec); message && message->is_string())
    return std::string(message->get_string());
  return std::string(body);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

AnswerTextSink progress_as_json(std::function<void(std::string json_text)> send) {
  return [send = std::move(send)](std::string_view text, bool reset) {
    send(records::capture_stream_delta_to_json(text, reset));
  };
}

// The request is taken by value so that it lives in the coroutine's frame across every suspension.
awaitable<Result<std::string>> stream_capture_response(ProviderRequest r) {
  const std::string_view label = provider_display_name(r.target.provider);
  // Providers echo the key they refused in their error texts: what reaches the page is redacted.
  const std::string api_key = r.target.api_key;
  // Messages that quote outside text, from the provider, the network or the parser, must leave
  // through here; those built only from fixed words and the label fail directly.
  auto outside_failure = [&api_key](std::string message) -> Result<std::string> {
    return fail(diagnostics::redact_secrets(message, {api_key}));
  };

  // The sink alone decides whether streaming is asked for. Chat completions report usage in a
  // stream only when include_usage is set. The empty reset message goes out before the POST, so
  // the receiver starts from nothing before the first delta.
  if (r.progress) {
    r.body["stream"] = true;
    if (r.style == ApiStyle::chat_completions) {
      bj::object options;
      options["include_usage"] = true;
      r.body["stream_options"] = std::move(options);
    }
    notify(r.progress, "", true);
  }
  std::string body_text = json::serialize(bj::value(std::move(r.body)));
  // Taken before the text is moved into the request below.
  const std::uint64_t request_bytes = body_text.size();
  const Clock::time_point start = Clock::now();


  // The lambda below holds these measures by reference, so a record carries what was reached so
  // far. A value has to be set before the record call that should show it.
  AiRequestMeasures m{.operation_id = r.operation_id, .stage = r.stage, .request_bytes = request_bytes};
  const bj::value no_document;
  auto record = [&](std::string_view outcome, const bj::value& document, const UsageCounters& counters) {
    m.outcome = outcome;
    parse_usage_record(r.recorder, r.target, r.style, m, document, counters);
  };

  http::Request request = http::json_request("POST", r.endpoint, std::move(body_text));
  if (r.style == ApiStyle::gemini_interactions)
    request.headers.emplace_back("x-goog-api-key", r.target.api_key);
  else
    request.headers.emplace_back("Authorization", "Bearer " + r.target.api_key);
  request.timeout = r.timeout;

  auto response = co_await r.client.send(std::move(request));
  if (!response) {
    // A cancellation ends with the runtime's fixed text and writes no record, so it does not count
    // as a provider failure.
    if (response.error().kind == http::ErrorKind::cancelled) co_return fail(std::string(runtime::kTaskCancelled));
    // No headers arrived, so this holds the whole wait up to the failure.
    m.headers_ms = whole_ms(Clock::now() - start);
    if (response.error().kind == http::ErrorKind::timeout) {
      record("timeout", no_document, {});
      co_return fail(fmt::format("{} took too long to respond. Try again.", label));
    }
    record("network_error", no_document, {});
    co_return outside_failure(fmt::format("Could not reach the {} API: {}", label, response.error().message));
  }

  // Read now because the streamed path moves the response away.
  const Clock::time_point headers_at = response->head().headers_at;
  m.headers_ms = whole_ms(headers_at - start);
  m.status = response->status();
  auto read_failed = [&](std::string_view detail) -> Result<std::string> {
    const Clock::time_point end = Clock::now();
    m.body_ms = whole_ms(end - headers_at);
    m.total_ms = whole_ms(end - start);
    record("response_read_error", no_document, {});
    return outside_failure(fmt::format("Could not read the {} response: {}", label, detail));
  };

  const auto content_type = response->head().header("Content-Type");
  // All of these must hold. An error answer, or a provider that answers a streaming request with
  // plain JSON, is read whole, and then no delta reaches the sink.
  const bool streamed =
      is_success(m.status) && r.progress && content_type && http::is_event_stream_content_type(*content_type);

  std::string body;
  if (streamed) {
    http::EventStream events(std::move(*response));
    CaptureStreamState state;
    // The loop ends at an error, at the [DONE] marker or when the events run out. Running out is
    // not success in itself: finish_stream_response still fails unless a completing event was
    // seen.
    while (auto item = co_await events.next()) {
      if (const std::string* error = std::get_if<std::string>(&*item)) co_return read_failed(*error);
      const http::SseEvent& event = std::get<http::SseEvent>(*item);
      // The marker is not JSON, so it has to be caught before the parse.
      if (event.data == "[DONE]") break;
      auto parsed = json::parse(event.data);
      if (!parsed) co_return read_failed(parsed.error());
      auto delta = parse_stream_event(state, r.style, *parsed);
      if (!delta) co_return read_failed(delta.error());
      // The Result holds an optional: an event without answer text, such as a usage chunk, gives
      // nothing to forward.
      if (*delta) notify(r.progress, **delta, false);
    }
    auto rebuilt = finish_stream_response(state, r.style);
    if (!rebuilt) co_return read_failed(rebuilt.error());
    body = std::move(*rebuilt);
  } else {
    auto whole = co_await response->read_all(kWholeBodyCap);
    if (!whole) {
      if (whole.error().kind == http::ErrorKind::cancelled) co_return fail(std::string(runtime::kTaskCancelled));
      co_return read_failed(whole.error().message);
    }
    body = base::utf8_lossy(*whole);
  }

  const Clock::time_point end = Clock::now();
  m.body_ms = whole_ms(end - headers_at);
  m.total_ms = whole_ms(end - start);
  // For a stream this is the size of the rebuilt document, not of the events received.
  m.response_bytes = body.size();

  auto document = json::parse(body);
  // The status is judged before the parse result, so an error answer that is not JSON is reported
  // as an HTTP error with its body and not as invalid JSON.
  if (!is_success(m.status)) {
    const bj::value& parsed = document ? *document : no_document;
    record("http_error", parsed, {});
    co_return outside_failure(fmt::format("{} API returned {}: {}", label, status_text(m.status, r.purpose),
                                          error_detail(parsed, body)));
  }
  if (!document) {
    record("invalid_json", no_document, {});
    co_return outside_failure(fmt::format("{} returned an unexpected response: {}", label, document.error()));
  }
  const UsageCounters counters = parse_usage_total_tokens(*document, r.style);
  auto text = extract_response_text(*document, r.style);
  // The view points into text, which must outlive it. A missing text and one of white space alone
  // both end as an empty answer.
  const std::string_view trimmed = text ? base::trim_white_space(*text) : std::string_view{};
  if (trimmed.empty()) {
    // The counters are recorded here too, since an answer without text can still have used tokens.
    record("empty_response", *document, counters);
    co_return fail(fmt::format("{} returned an empty answer", label));
  }
  record("success", *document, counters);
  co_return std::string(trimmed);
}

namespace {

awaitable<Result<std::string>> send_capture_attempt(AttemptRequest a, RequestPurpose purpose) {
  const ApiStyle style = api_style_for(a.target);
  // A failure here or while building the body returns before anything is sent, so it leaves no
  // usage record.
  auto endpoint = CO_TRY(api_style_endpoint(style, a.target));
  std::optional<base::ByteView> screenshot;
  // The image is viewed, not copied; the attempt stays in this frame while the body is built.
  // Regeneration ignores an image even when the attempt carries one.
  if (a.screenshot && purpose == RequestPurpose::capture) screenshot = base::ByteView(*a.screenshot);
  const BodyInputs inputs{.system_prompt = a.system_prompt,
                          .user_text = a.user_prompt,
                          .screenshot = screenshot,
                          .max_output_tokens = a.max_output_tokens,
                          .reasoning_effort = a.reasoning_effort};
  auto body = CO_TRY(build_request_body(style, a.target, inputs));
  // The attempt's fields are moved out only now, because the endpoint and the body were built from
  // them.
  ProviderRequest request{.client = std::move(a.client),
                          .target = std::move(a.target),
                          .body = std::move(body),
                          .style = style,
                          .endpoint = std::move(endpoint),
                          .operation_id = std::move(a.operation_id),
                          .stage = std::move(a.stage),
                          .progress = std::move(a.progress),
                          .timeout = request_timeout(a.reasoning_effort, a.max_output_tokens),
                          .recorder = std::move(a.recorder),
                          .purpose = purpose};
  co_return co_await stream_capture_response(std::move(request));
}

}  // namespace

awaitable<Result<std::string>> stream_capture_attempt(AttemptRequest attempt) {
  // This is a plain function that hands on the awaitable; the attempt is moved into the inner
  // coroutine's own parameter, so nothing refers back to this call.
  return send_capture_attempt(std::move(attempt), RequestPurpose::capture);
}

awaitable<Result<std::string>> regenerate_capture_answer(AttemptRequest attempt) {
  return send_capture_attempt(std::move(attempt), RequestPurpose::regeneration);
}

}  // namespace tolvek::autopilot
