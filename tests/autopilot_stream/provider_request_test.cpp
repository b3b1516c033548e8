// Provider requests against the fake provider: each style's streamed and whole answers, what is
// sent (byte for byte), the progress messages, the performance record, and every fault's outcome
// and message.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "autopilot/capture_stream/capture_request.hpp"
#include "autopilot/capture_validation.hpp"
#include "autopilot/request_bodies.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "http/program_clients.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "providers/provider_hosts.hpp"
#include "runtime/task.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace tolvek::autopilot {
namespace {

using namespace std::chrono_literals;
using test::FakeProvider;
using test::ProviderAnswer;
using test::WireStyle;
namespace paths = test::provider_paths;

// The key order and the accented letter matter, because tests compare the returned answer with
// this text byte for byte.
const std::string kBatch =
    R"({"status":"ok","tasks":[{"quiz":null,"question":"What is 2+2?","answer":"4","id":"t1","title":"Sum","kind":"math"}],)"
    R"("noteTitle":"Arithmétique","summary":"One sum","ignoredRegions":[]})";

// The cuts at bytes 20 and 90 fall inside the keys "tasks" and "title", so no piece is valid JSON
// alone and the answer must be joined before it is parsed. The usage numbers all differ, so a
// count stored under the wrong name shows up in the record checks.
ProviderAnswer batch_answer(std::string model) {
  ProviderAnswer a;
  a.model = std::move(model);
  a.pieces = {kBatch.substr(0, 20), kBatch.substr(20, 70), kBatch.substr(90)};
  a.usage = {.input_tokens = 120, .cached_tokens = 20, .output_tokens = 30, .reasoning_tokens = 5, .total_tokens = 150};
  a.service_tier = "on_demand";
  return a;
}

// Filled by callbacks while a request runs on the runtime's threads and read by the test thread,
// so both lists are touched under the mutex. A progress entry holds the text and the reset flag.
struct Collected {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> progress;
  std::vector<boost::json::object> records;
};

// A copy of what was collected, taken once the request has ended, so tests can read it without
// locking.
struct Outcome {
  Result<std::string> result;
  std::vector<std::pair<std::string, bool>> progress;
  std::vector<boost::json::object> records;
};

// Tests go in at one of two levels: attempt() lets the code under test choose the style, endpoint
// and body, while raw() supplies them itself. Both end in finish(), which joins the result with
// the progress and records gathered on the side.
class ProviderRequests : public ::testing::Test {
 protected:
  // The runtime is declared before the client because the client is built on its executor. Members
  // are destroyed in reverse order, so the client goes before the runtime it uses.
  runtime::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  http::Client client{rt.worker_executor(), http::analysis_client_options()};
  FakeProvider fake;

  ProviderRequestTarget target(AiProvider provider, std::string model) {
    ProviderRequestTarget t{.provider = provider, .model = std::move(model), .api_key = "key-123",
                            .structured_output = true};
    // Alibaba Cloud takes its address from the target. The other providers find the fake through
    // the hosts set in SetUp.
    if (provider == AiProvider::alibaba) t.api_base_url = fake.url(paths::alibaba_base);
    return t;
  }

  // Every provider's API is the fake's.
  void SetUp() override {
    // These hosts are set through a free function and outlive the fixture object. TearDown must
    // reset them, or a later test could be sent to a fake that no longer exists.
    providers::ProviderHosts hosts;
    hosts.groq = hosts.openai = hosts.openrouter = hosts.gemini = fake.base_url();
    providers::set_provider_hosts_for_testing(hosts);
  }
  void TearDown() override { providers::reset_provider_hosts_for_testing(); }

  // The sink shares ownership of the collector, so a callback held by the request cannot outlive
  // the lists it writes to. The text is copied because a string_view does not own its characters.
  static AnswerTextSink progress_into(std::shared_ptr<Collected> c) {
    return [c](std::string_view text, bool reset) {
      std::lock_guard lock(c->mutex);
      c->progress.emplace_back(std::string(text), reset);
    };
  }
  // Records are kept in the order they arrive, so a test can check both their content and that
  // there is exactly one, or none after a cancellation.
  static AiRequestRecorder records_into(std::shared_ptr<Collected> c) {
    return [c](boost::json::object record) {
      std::lock_guard lock(c->mutex);
      c->records.push_back(std::move(record));
    };
  }

  // The outer result says whether the task ran to its end, the inner one whether the request
  // succeeded. A failed join is reported here and then folded into the inner result, so callers
  // have one result to check.
  Outcome finish(std::shared_ptr<Collected> c, Result<Result<std::string>> joined) {
    EXPECT_TRUE(joined) << (joined ? "" : joined.error());
    std::lock_guard lock(c->mutex);
    return Outcome{joined ? *joined : fail(joined.error()), c->progress, c->records};
  }

  // Without progress the sink is empty, and that is what makes the request ask for a whole body
  // instead of a stream. The screenshot is passed on for every model; whether it is sent is
  // decided further down.
  Outcome attempt(ProviderRequestTarget t, bool with_progress = true, std::string effort = "low",
                  std::optional<base::Bytes> screenshot = std::nullopt) {
    // A new collector for each call keeps repeated attempts in one test from mixing their messages
    // and records.
    auto c = std::make_shared<Collected>();
    AttemptRequest a{.client = client, .target = std::move(t), .system_prompt = "System rules",
                     .user_prompt = "Screen text: 2+2", .reasoning_effort = std::move(effort),
                     .operation_id = "op-1", .stage = "capture_primary",
                     .progress = with_progress ? progress_into(c) : AnswerTextSink{},
                     .screenshot = std::move(screenshot), .max_output_tokens = 2000, .recorder = records_into(c)};
    return finish(c, runtime::block_on(rt, stream_capture_attempt(std::move(a))));
  }

  // A Groq chat-completions request with a short time-out, for the fault table.
  Outcome raw(RequestPurpose purpose = RequestPurpose::capture, std::chrono::milliseconds timeout = 5s,
              bool with_progress = true) {
    auto c = std::make_shared<Collected>();
    auto t = target(AiProvider::groq, "qwen/qwen3.6-27b");
    // Entering below stream_capture_attempt lets each fault case set its own time-out and purpose.
    // The body is still built by the real builder, while the endpoint is given directly.
    ProviderRequest r{.client = client, .target = t,
                      .body = build_chat_completions_body(t, BodyInputs{.system_prompt = "S", .user_text = "U",
                                                                        .max_output_tokens = 2000,
                                                                        .reasoning_effort = "low"}),
                      .style = ApiStyle::chat_completions, .endpoint = fake.url(paths::groq_chat),
                      .operation_id = "op-2", .stage = "regenerate",
                      .progress = with_progress ? progress_into(c) : AnswerTextSink{}, .timeout = timeout,
                      .recorder = records_into(c), .purpose = purpose};
    return finish(c, runtime::block_on(rt, stream_capture_response(std::move(r))));
  }
};

// Returns the value as JSON text, so expected strings need their quotes, as in "\"success\"", and
// numbers do not, as in "150". A missing key throws from at() and fails the test.
std::string field(const boost::json::object& record, const char* key) {
  return json::serialize(record.at(key));
}

// Each row ties a provider and model to the wire style expected of it. OpenAI appears twice
// because gpt-4o goes to chat completions and gpt-5.6 to the responses path, so there the model
// decides and not the provider.
TEST_F(ProviderRequests, EachStyleStreamsAnAnswerThatBecomesTheValidatedBatch) {
  struct Case {
    AiProvider provider;
    const char* model;
    WireStyle wire;
    const char* path;
    ApiStyle style;
  } cases[] = {
      {AiProvider::groq, "qwen/qwen3.6-27b", WireStyle::chat_completions, paths::groq_chat, ApiStyle::chat_completions},
      {AiProvider::openrouter, "qwen/qwen3.6-27b", WireStyle::chat_completions, paths::openrouter_chat,
       ApiStyle::chat_completions},
      {AiProvider::alibaba, "qwen3-max", WireStyle::chat_completions, paths::alibaba_chat, ApiStyle::chat_completions},
      {AiProvider::openai, "gpt-4o", WireStyle::chat_completions, paths::openai_chat, ApiStyle::chat_completions},
      {AiProvider::openai, "gpt-5.6", WireStyle::responses, paths::responses, ApiStyle::responses},
      {AiProvider::gemini, "gemini-2.5-flash", WireStyle::gemini_interactions, paths::interactions,
       ApiStyle::gemini_interactions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // The suffix makes the model named in the answer differ from the one requested, so
    // resolvedModel below can only have come from the answer.
    fake.stream(c.path, c.wire, batch_answer(std::string(c.model) + "-served"));
    // Taken before the attempt so that the check below proves one request was made, with no silent
    // retry.
    const std::size_t before = fake.count(c.path);
    auto t = target(c.provider, c.model);
    // Three bytes are enough, since the screenshot is never decoded as an image here. The same
    // bytes go into the expected body further down.
    auto out = attempt(t, true, "low", base::Bytes{'P', 'N', 'G'});
    ASSERT_TRUE(out.result) << out.result.error();
    // The joined text goes through the same parser the program uses, so the three pieces must have
    // been put together without loss, accented letter included.
    auto batch = parse_model_capture_batch(t, *out.result);
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->note_title, "Arithmétique");
    EXPECT_EQ(batch->tasks.at(0).answer, "4");

    // progress: the reset, then every delta as it came (chat completions opens with an empty one)
    std::vector<std::pair<std::string, bool>> expected = {{"", true}};
    // With three pieces, chat completions gives five messages (the reset, an empty delta and the
    // pieces) and the other styles give four.
    if (c.wire == WireStyle::chat_completions) expected.emplace_back("", false);
    for (const auto& piece : batch_answer("").pieces) expected.emplace_back(piece, false);
    EXPECT_EQ(out.progress, expected);

    // One request leaves exactly one record, however many events its stream had.
    ASSERT_EQ(out.records.size(), 1u);
    const auto& r = out.records[0];
    EXPECT_EQ(field(r, "outcome"), "\"success\"");
    EXPECT_EQ(field(r, "api"), "\"" + std::string(api_style_name(c.style)) + "\"");
    EXPECT_EQ(field(r, "resolvedModel"), "\"" + std::string(c.model) + "-served\"");
    EXPECT_EQ(field(r, "serviceTier"), "\"on_demand\"");
    EXPECT_EQ(field(r, "status"), "200");
    EXPECT_EQ(field(r, "promptTokens"), "120");
    EXPECT_EQ(field(r, "cachedPromptTokens"), "20");
    EXPECT_EQ(field(r, "completionTokens"), "30");
    EXPECT_EQ(field(r, "reasoningTokens"), "5");
    EXPECT_EQ(field(r, "totalTokens"), "150");
    EXPECT_EQ(field(r, "stage"), "\"capture_primary\"");

    // what was sent: the body byte for byte, the key only in the style's header
    ASSERT_EQ(fake.count(c.path), before + 1);
    const auto sent = fake.requests_to(c.path).back();
    // The expected body comes from the same builder with the same inputs, and the streaming fields
    // are added last. Objects keep their insertion order and the comparison is on text, so a field
    // added elsewhere would fail the test.
    auto body = build_request_body(c.style, t,
                                   BodyInputs{.system_prompt = "System rules", .user_text = "Screen text: 2+2",
                                              .screenshot = base::ByteView(base::Bytes{'P', 'N', 'G'}),
                                              .max_output_tokens = 2000, .reasoning_effort = "low"});
    ASSERT_TRUE(body);
    (*body)["stream"] = true;
    // Only chat completions gets this extra field, which asks for the token usage in the stream.
    // The other styles are sent without it.
    if (c.style == ApiStyle::chat_completions) (*body)["stream_options"] = boost::json::object{{"include_usage", true}};
    EXPECT_EQ(sent.body, json::serialize(boost::json::value(*body)));
    // The size in the record is that of the final body, streaming fields included, and not of the
    // body the builder returned.
    EXPECT_EQ(field(r, "requestBytes"), std::to_string(sent.body.size()));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The key must travel in one header only. Each branch therefore checks that its own header is
    // present and that the other style's header is absent.
    if (c.style == ApiStyle::gemini_interactions) {
      EXPECT_EQ(sent.header("x-goog-api-key"), "key-123");
      EXPECT_FALSE(sent.has_header("Authorization"));
    } else {
      EXPECT_EQ(sent.header("Authorization"), "Bearer key-123");
      EXPECT_FALSE(sent.has_header("x-goog-api-key"));
    }
    // Pins the end of the body as literal text, independent of how the expected body above was put
    // together.
    EXPECT_TRUE(sent.body.ends_with(c.style == ApiStyle::chat_completions
                                        ? R"("stream":true,"stream_options":{"include_usage":true}})"
                                        : R"("stream":true})"));
  }
}

// Runs each style twice against a plain JSON answer, first without a progress sink and then with
// one, since the sink changes the request but the answer's content type decides how it is read.
TEST_F(ProviderRequests, WholeBodiesAreReadWithoutStreamingFields) {
  struct Case {
    AiProvider provider;
    const char* model;
    WireStyle wire;
    const char* path;
  } cases[] = {
      {AiProvider::groq, "qwen/qwen3.6-27b", WireStyle::chat_completions, paths::groq_chat},
      {AiProvider::openai, "gpt-5.6", WireStyle::responses, paths::responses},
      {AiProvider::gemini, "gemini-3-flash", WireStyle::gemini_interactions, paths::interactions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    fake.whole(c.path, c.wire, batch_answer(c.model));
    auto without = attempt(target(c.provider, c.model), false);
    ASSERT_TRUE(without.result) << without.result.error();
    // The whole text must match, so the three pieces are joined in the body and read back without
    // any change to spacing or key order.
    EXPECT_EQ(*without.result, kBatch);
    EXPECT_TRUE(without.progress.empty());
    // The quotes around the name make this match the field itself and not a longer name that
    // merely contains the word.
    EXPECT_EQ(fake.requests_to(c.path).back().body.find("\"stream\""), std::string::npos);
    ASSERT_EQ(without.records.size(), 1u);
    EXPECT_EQ(field(without.records[0], "totalTokens"), "150");
    // with a channel but a JSON answer: only the reset message
    auto with = attempt(target(c.provider, c.model), true);
    ASSERT_TRUE(with.result) << with.result.error();
    EXPECT_EQ(*with.result, kBatch);
    EXPECT_EQ(with.progress, (std::vector<std::pair<std::string, bool>>{{"", true}}));
  }
  // Without a channel an event-stream answer is still read whole (and is no JSON).
  fake.stream(paths::groq_chat, WireStyle::chat_completions, batch_answer("m"));
  auto streamed_whole = attempt(target(AiProvider::groq, "qwen/qwen3.6-27b"), false);
  ASSERT_FALSE(streamed_whole.result);
  EXPECT_TRUE(streamed_whole.result.error().starts_with("Groq returned an unexpected response: "));
}

// Both requests carry a screenshot, and the first must succeed without it instead of failing. The
// second is the control: it proves that "image_url" would be found in a body that does hold an
// image.
TEST_F(ProviderRequests, GroqsImageRefusingModelSendsTextOnly) {
  fake.stream(paths::groq_chat, WireStyle::chat_completions, batch_answer("m"));
  ASSERT_TRUE(attempt(target(AiProvider::groq, "openai/gpt-oss-20b"), true, "low", base::Bytes{'P'}).result);
  EXPECT_EQ(fake.requests_to(paths::groq_chat).back().body.find("image_url"), std::string::npos);
  ASSERT_TRUE(attempt(target(AiProvider::groq, "qwen/qwen3.6-27b"), true, "low", base::Bytes{'P'}).result);
  EXPECT_NE(fake.requests_to(paths::groq_chat).back().body.find("image_url"), std::string::npos);
}

// Builds one server-sent event. The content is serialized so that quotes and control characters
// are escaped. With "he" and "length" the data is
// {"choices":[{"delta":{"content":"he"},"finish_reason":"length"}]}, and the blank line at the end
// closes the event.
std::string chat_chunk(const std::string& content, const char* finish = nullptr) {
  std::string chunk = R"({"choices":[{"delta":{"content":)" + json::serialize(boost::json::value(content)) + "}";
  if (finish) chunk += std::string(R"(,"finish_reason":")") + finish + "\"";
  return "data: " + chunk + "}]}\n\n";
}

// Each row scripts one answer on the Groq chat path and names the message, the outcome and the
// recorded status. The limit rows sit on either side of the boundary: 8,388,608 bytes are accepted
// and one more is refused. A stream that breaks off is an error even when usable text had already
// arrived.
TEST_F(ProviderRequests, EveryFaultHasItsOutcomeAndMessage) {
  // A single short piece, so each row that succeeds must return exactly "hello", whatever its
  // stream was padded with.
  const ProviderAnswer plain = [] {
    ProviderAnswer a;
    a.pieces = {"hello"};
    return a;
  }();
  // A complete stream in one chunk: the text with its finish reason, then the end marker. The row
  // that adds broken data after it succeeds only because reading stops at the marker.
  const std::string done_events = chat_chunk("hello", "stop") + "data: [DONE]\n\n";
  // The last two fields have defaults, so a row names them only when it needs another purpose or
  // time-out.
  struct Case {
    const char* name;
    test::ScriptedAnswer answer;
    std::string message;  // a trailing '*' means "starts with"
    const char* outcome;
    // The status in the record, not in the message. It stays 200 when the headers were fine and
    // the body failed, and is 0 when no headers came.
    std::uint16_t status;
    // Changes the wording for a status without a standard name: for 599 a capture's message
    // includes the number and a regeneration's leaves it out.
    RequestPurpose purpose = RequestPurpose::capture;
    std::chrono::milliseconds timeout = 5s;
  } cases[] = {
      {"429 with an error message", test::error_answer(429, "Rate limit reached"),
       "Groq API returned 429 Too Many Requests: Rate limit reached", "http_error", 429},
      {"401", test::error_answer(401, "Invalid API Key"), "Groq API returned 401 Unauthorized: Invalid API Key",
       "http_error", 401},
      {"500 with a plain body", test::text_answer(500, "text/plain", "upstream exploded"),
       "Groq API returned 500 Internal Server Error: upstream exploded", "http_error", 500},
      {"503 with an empty body", test::text_answer(503, "text/plain", ""), "Groq API returned 503 Service Unavailable: ",
       "http_error", 503},
      {"599 on a capture", test::text_answer(599, "text/plain", "odd"), "Groq API returned 599 <unknown status code>: odd",
       "http_error", 599},
      {"599 on a regeneration", test::text_answer(599, "text/plain", "odd"),
       "Groq API returned <unknown status code>: odd", "http_error", 599, RequestPurpose::regeneration},
      {"500 stream error body", test::sse_answer({"data: {}\n\n"}), "", "success", 0},  // replaced below
      {"200 that is no JSON", test::text_answer(200, "application/json", "<html>"),
       "Groq returned an unexpected response: *", "invalid_json", 200},
      {"200 with a blank answer", test::whole_answer(WireStyle::chat_completions, [] {
         ProviderAnswer a;
         a.pieces = {" \n\t "};
         return a;
       }()),
       "Groq returned an empty answer", "empty_response", 200},
      {"upper-case event stream type", test::sse_answer({done_events}, {}, "TEXT/EVENT-STREAM"),
       "Groq returned an unexpected response: *", "invalid_json", 200},
      {"stream without its final event",
       test::sse_answer(test::stream_events_without_end(WireStyle::chat_completions, plain)),
       "Could not read the Groq response: Capture response stream ended before completion", "response_read_error", 200},
      {"stopped for length", test::sse_answer({chat_chunk("he"), chat_chunk("llo", "length")}),
       "Could not read the Groq response: Capture generation stopped: length", "response_read_error", 200},
      {"provider error event", test::sse_answer({chat_chunk("he"), "data: {\"error\":{\"message\":\"overloaded\"}}\n\n"}),
       "Could not read the Groq response: Capture generation failed or was incomplete", "response_read_error", 200},
      {"malformed event data", test::sse_answer({chat_chunk("he"), "data: {\"choices\":[\n\n"}),
       "Could not read the Groq response: *", "response_read_error", 200},
      {"space before [DONE]", test::sse_answer({chat_chunk("hello", "stop"), "data:  [DONE]\n\n"}),
       "Could not read the Groq response: *", "response_read_error", 200},
      {"invalid UTF-8", test::sse_answer({chat_chunk("he"), "data: {\"x\":\"\xff\"}\n\n"}),
       "Could not read the Groq response: UTF8 error: *", "response_read_error", 200},
      {"cut off mid-body", test::cut_off_after({chat_chunk("he")}),
       "Could not read the Groq response: Transport error: *", "response_read_error", 200},
      // The 8 MiB cases are about the size limit, not time: they get a time-out that a slow
      // (sanitised, loaded) build cannot reach.
      {"stream over the limit", test::sized_stream(8'388'609, plain),
       "Could not read the Groq response: Transport error: Capture response exceeded the stream limit",
       "response_read_error", 200, RequestPurpose::capture, 120s},
      {"stream at the limit", test::sized_stream(8'388'608, plain), "", "success", 200, RequestPurpose::capture, 120s},
      {"[DONE] ends reading", test::sse_answer({done_events + "data: {not json\n\n"}), "", "success", 200},
      {"whole body over the limit", test::text_answer(200, "application/json", std::string(8'388'609, ' ')),
       "Could not read the Groq response: *", "response_read_error", 200, RequestPurpose::capture, 120s},
      {"no headers in time", test::stalled_before_headers(), "Groq took too long to respond. Try again.", "timeout", 0,
       RequestPurpose::capture, 400ms},
      {"body stalls past the time-out", test::stalled_after({chat_chunk("he")}), "Could not read the Groq response: *",
       "response_read_error", 200, RequestPurpose::capture, 600ms},
  };
  // Replaces the placeholder row by its position, so the six rows before it must stay six. A row
  // added or removed above it needs this index changed as well.
  cases[6] = Case{"JSON error body of a failed stream", test::error_answer(500, "boom"),
                  "Groq API returned 500 Internal Server Error: boom", "http_error", 500};
  // All rows use the same path, so each scripted answer takes the place of the one before it.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.answer(paths::groq_chat, c.answer);
    auto out = raw(c.purpose, c.timeout);
    // Wrapped in a string_view so that the text is compared; two char pointers would compare
    // addresses.
    if (std::string_view(c.outcome) == "success") {
      EXPECT_TRUE(out.result) << out.result.error();
      if (out.result) {
        EXPECT_EQ(*out.result, "hello");
      }
    } else {
      ASSERT_FALSE(out.result);
      // The star marks a message whose end comes from a parser or the transport and may vary. It
      // is cut off before the comparison, so "UTF8 error: *" checks everything up to and including
      // the space.
      if (c.message.ends_with('*'))
        EXPECT_TRUE(out.result.error().starts_with(c.message.substr(0, c.message.size() - 1))) << out.result.error();
      else
        EXPECT_EQ(out.result.error(), c.message);
    }
    // Failures are recorded too, exactly once, whichever stage the request reached.
    ASSERT_EQ(out.records.size(), 1u);
    const auto& r = out.records[0];
    EXPECT_EQ(field(r, "outcome"), "\"" + std::string(c.outcome) + "\"");
    EXPECT_EQ(field(r, "status"), std::to_string(c.status));
    // Without headers there was no body, so the body and total times stay 0 and the wait is found
    // in headersMs. The row's time-out is 400 ms; the lower bound of 300 leaves room for timer
    // differences.
    if (std::string_view(c.outcome) == "timeout") {
      EXPECT_EQ(field(r, "bodyMs"), "0");
      EXPECT_EQ(field(r, "totalMs"), "0");
      EXPECT_EQ(field(r, "responseBytes"), "0");
      EXPECT_GE(r.at("headersMs").to_number<std::uint64_t>(), 300u);
    }
    const std::string_view outcome = c.outcome;
    // Usage is taken only from an answer that could be read, so these outcomes report zero tokens.
    if (outcome == "response_read_error" || outcome == "invalid_json") {
      EXPECT_EQ(field(r, "totalTokens"), "0");
    }
    // Bytes that did arrive are not counted once reading has failed: the row that is cut off after
    // "he" still records 0.
    if (outcome == "response_read_error") {
      EXPECT_EQ(field(r, "responseBytes"), "0");
    }
    // A successful result has no error to read, hence the condition. Each failure text must leave
    // out the API key that was sent with the request.
    if (outcome != "success") {
      EXPECT_EQ(out.result.error().find("key-123"), std::string::npos);
    }
  }
}

// The target names a provider whose host points at the fake, but the endpoint given here is what
// gets used. It is a local port where no server is expected, so the connection fails before any
// response and the status is 0.
TEST_F(ProviderRequests, UnreachableHostIsANetworkError) {
  auto c = std::make_shared<Collected>();
  auto t = target(AiProvider::openrouter, "m");
  // A minimal body will do, since nothing receives it. No progress sink is given either; the
  // failure must come back through the result and the record alone.
  ProviderRequest r{.client = client, .target = t, .body = boost::json::object{{"model", "m"}},
                    .style = ApiStyle::chat_completions, .endpoint = "http://127.0.0.1:1/api/v1/chat/completions",
                    .operation_id = "op", .stage = "capture_primary",
                    .timeout = 5s, .recorder = records_into(c)};
  auto out = finish(c, runtime::block_on(rt, stream_capture_response(std::move(r))));
  ASSERT_FALSE(out.result);
  EXPECT_TRUE(out.result.error().starts_with("Could not reach the OpenRouter API: ")) << out.result.error();
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(field(out.records[0], "outcome"), "\"network_error\"");
  EXPECT_EQ(field(out.records[0], "status"), "0");
}

// The Groq target carries a base address it should not use, and its endpoint must still be the
// fake's Groq path. The Alibaba Cloud target shows the opposite case, where the base in the target
// decides.
TEST_F(ProviderRequests, AStrayApiBaseIsUsedForAlibabaCloudOnly) {
  auto groq = target(AiProvider::groq, "m");
  groq.api_base_url = "https://elsewhere.example/compatible-mode/v1";
  EXPECT_EQ(*api_style_endpoint(ApiStyle::chat_completions, groq), fake.url(paths::groq_chat));
  EXPECT_EQ(*api_style_endpoint(ApiStyle::chat_completions, target(AiProvider::alibaba, "qwen3-max")),
            fake.url(paths::alibaba_chat));
  // A style that does not fit the provider is an error instead of a guessed address.
  EXPECT_EQ(api_style_endpoint(ApiStyle::responses, groq).error(), "Responses API is only selected for supported providers");
  EXPECT_EQ(api_style_endpoint(ApiStyle::gemini_interactions, groq).error(), "Interactions API is only selected for Gemini");
}

// Cancels while the body is being read, the point where a request has already sent progress but
// has no outcome yet.
TEST_F(ProviderRequests, ACancelledRequestSendsNothingMoreAndLeavesNoRecord) {
  // One delta and then silence keeps the request waiting in the middle of its body. With a
  // time-out of 60 s it is still waiting when the cancellation arrives.
  fake.answer(paths::groq_chat, test::stalled_after({chat_chunk("partial")}));
  auto c = std::make_shared<Collected>();
  auto t = target(AiProvider::groq, "qwen/qwen3.6-27b");
  ProviderRequest r{.client = client, .target = t, .body = boost::json::object{{"model", "m"}},
                    .style = ApiStyle::chat_completions, .endpoint = fake.url(paths::groq_chat),
                    .operation_id = "op", .stage = "capture_primary",
                    .progress = progress_into(c), .timeout = 60s, .recorder = records_into(c)};
  auto task = runtime::spawn(rt, stream_capture_response(std::move(r)));
  // Two messages, the reset and "partial", prove that the stream is being read. The lock is
  // released before the sleep, or the sink could not add the message this loop waits for.
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      if (c->progress.size() >= 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  task.cancel();
  // Joining first means the task has ended before the lists are examined, so a late record or
  // message would be seen.
  auto joined = task.blocking_join();
  // A cancellation may show as a failed join or as an error in the inner result, and either is
  // accepted. Only a successful answer is wrong.
  EXPECT_TRUE(!joined || !*joined);
  std::lock_guard lock(c->mutex);
  // A cancelled request is neither a success nor a fault, so nothing is recorded, and the progress
  // stays at the two messages seen before the cancellation.
  EXPECT_TRUE(c->records.empty());
  EXPECT_EQ(c->progress.size(), 2u);
}

// The sink throws on every call, beginning with the reset message, so the request has to get past
// the exception several times and still return the whole answer.
TEST_F(ProviderRequests, AFailingAnswerTextSinkNeverFailsTheRequest) {
  fake.stream(paths::groq_chat, WireStyle::chat_completions, batch_answer("m"));
  auto c = std::make_shared<Collected>();
  AttemptRequest a{.client = client, .target = target(AiProvider::groq, "qwen/qwen3.6-27b"), .system_prompt = "S",
                   .user_prompt = "U", .reasoning_effort = "low", .operation_id = "op", .stage = "capture_primary",
                   .progress = [](std::string_view, bool) { throw std::runtime_error("window closed"); },
                   .max_output_tokens = 2000, .recorder = records_into(c)};
  // No progress is collected here because the sink stores nothing; only the result matters.
  auto out = finish(c, runtime::block_on(rt, stream_capture_attempt(std::move(a))));
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(*out.result, kBatch);
}

}  // namespace
}  // namespace tolvek::autopilot

namespace tolvek::autopilot {
namespace {

// Streams end at "[DONE]" and drop the rest of their body; the next request on the same client
// (and its kept-alive connection) must still go through, many times in a row.
TEST_F(ProviderRequests, ManyStreamsInARowOnOneClient) {
  fake.stream(paths::groq_chat, WireStyle::chat_completions, batch_answer("m"));
  // Every attempt has its own collector but shares the fixture's client, so a connection left in a
  // bad state by one stream would break a later round. The round number in the message tells how
  // far it got.
  for (int i = 0; i < 60; ++i) {
    auto out = attempt(target(AiProvider::groq, "qwen/qwen3.6-27b"));
    ASSERT_TRUE(out.result) << i << ": " << out.result.error();
  }
}

}  // namespace
}  // namespace tolvek::autopilot

namespace tolvek::autopilot {
namespace {

// Calls the regeneration entry point with a screenshot filled in on purpose, so its absence from
// the body shows that regeneration drops it and not that the caller left it out.
TEST_F(ProviderRequests, RegenerationSendsNoImageAndKeepsTheWorkspaceMessages) {
  fake.stream(paths::openrouter_chat, WireStyle::chat_completions, batch_answer("m"));
  auto c = std::make_shared<Collected>();
  // The sink holds this vector by reference. That works because block_on returns only when the
  // request is done, while the vector is still in scope.
  std::vector<std::string> sent;
  AttemptRequest a{.client = client, .target = target(AiProvider::openrouter, "qwen/qwen3.6-27b"),
                   .system_prompt = "S", .user_prompt = "U", .reasoning_effort = "high", .operation_id = "op",
                   .stage = "regenerate",
                   .progress = progress_as_json([&sent](std::string message) { sent.push_back(std::move(message)); }),
                   .screenshot = base::Bytes{'P', 'N', 'G'}, .max_output_tokens = 2000, .recorder = records_into(c)};
  auto out = finish(c, runtime::block_on(rt, regenerate_capture_answer(std::move(a))));
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(fake.requests_to(paths::openrouter_chat).back().body.find("image_url"), std::string::npos);
  ASSERT_GE(sent.size(), 2u);
  // Messages are compared as text, so the key order, text before reset, is part of what is pinned.
  // The reset comes first and is followed by the empty opening delta of chat completions.
  EXPECT_EQ(sent[0], R"({"text":"","reset":true})");
  EXPECT_EQ(sent[1], R"({"text":"","reset":false})");
  // The piece is itself JSON text, so it is serialized again to escape its quotes: {"status"
  // becomes {\"status\" inside the message.
  EXPECT_EQ(sent[2], R"({"text":)" + json::serialize(boost::json::value(kBatch.substr(0, 20))) + R"(,"reset":false})");
  EXPECT_EQ(field(out.records.at(0), "stage"), "\"regenerate\"");
}

// Tests the fake itself, because tests that list models are only as good as its answers. Gemini
// differs from the others in two ways: the key goes in its own header, and model names carry a
// "models/" prefix.
TEST_F(ProviderRequests, TheFakeListsEachProvidersModelsInItsOwnShape) {
  for (const char* provider : {"groq", "openai", "openrouter", "gemini", "alibaba"}) {
    SCOPED_TRACE(provider);
    // The key given here is the one the fake accepts for this provider; a request with another key
    // gets 401.
    fake.set_models(provider, {"model-a", "model-b"}, "key-123");
    const bool gemini = std::string_view(provider) == "gemini";
    // Returns the status with the body text. A transport failure becomes status 0 with its
    // message, so it cannot be mistaken for an HTTP answer.
    auto get = [&](std::string key) {
      http::Request request{.url = fake.url(test::model_list_path(provider))};
      if (gemini)
        request.headers.emplace_back("x-goog-api-key", key);
      else
        request.headers.emplace_back("Authorization", "Bearer " + key);
      // The client and the request are parameters and not captures. A coroutine copies or moves
      // its parameters into its frame, while captures stay in the lambda object, which here is a
      // temporary.
      return runtime::block_on(rt, [](http::Client client, http::Request r) -> boost::asio::awaitable<std::pair<int, std::string>> {
        auto response = co_await client.send(std::move(r));
        if (!response) co_return std::pair(0, response.error().message);
        auto body = co_await response->read_all();
        co_return std::pair(static_cast<int>(response->status()), body ? *body : body.error().message);
      }(client, std::move(request)));
    };
    auto good = get("key-123");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->first, 200);
    EXPECT_NE(good->second.find(gemini ? R"("name":"models/model-b")" : R"("id":"model-b")"), std::string::npos);
    // The same request with another key proves that the successful one was accepted because of its
    // key.
    auto bad = get("wrong");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->first, 401);
  }
}

}  // namespace
}  // namespace tolvek::autopilot

namespace tolvek::autopilot {
namespace {

// Alibaba Cloud is reached only over HTTPS at its configured base; the fake serves TLS with a test
// authority that only this client trusts.
TEST(ProviderRequestsOverTls, AlibabaCloudAnswersAtItsConfiguredBase) {
  // Does not use the fixture, whose fake and client are set up without TLS. No provider hosts are
  // set either: the address comes from the target alone.
  runtime::Runtime rt({.workers = 2, .blocking_threads = 1});
  test::FakeProvider fake(test::FakeServer::Tls::on);
  // The authority file is handed to this one client, so trust in the fake's certificate does not
  // spread to other clients.
  http::Client client = http::build_analysis_client(rt.worker_executor(), fake.server().ca_file());
  fake.stream(paths::alibaba_chat, WireStyle::chat_completions, batch_answer("qwen3-max"));
  ProviderRequestTarget target{.provider = AiProvider::alibaba, .model = "qwen3-max", .api_key = "key-123",
                               .api_base_url = fake.url(paths::alibaba_base)};
  // Guards the test's own premise: over plain HTTP everything below could pass and say nothing
  // about TLS.
  ASSERT_TRUE(fake.base_url().starts_with("https://"));
  // No recorder is given, so this also shows that a request completes without one.
  AttemptRequest a{.client = client, .target = target, .system_prompt = "S", .user_prompt = "U",
                   .reasoning_effort = "low", .operation_id = "op", .stage = "capture_primary",
                   .progress = [](std::string_view, bool) {}, .max_output_tokens = 2000};
  auto out = runtime::block_on(rt, stream_capture_attempt(std::move(a)));
  // The outer result is the join and the inner one the request. The message picks the error from
  // whichever level failed, since reading the error of a successful result is not allowed.
  ASSERT_TRUE(out && *out) << (out ? out->error() : out.error());
  EXPECT_TRUE(parse_model_capture_batch(target, **out));
  const auto sent = fake.requests_to(paths::alibaba_chat).at(0);
  // The low reasoning effort reaches Alibaba Cloud as thinking switched off. The limit of 2000
  // output tokens given above must not appear as max_tokens.
  EXPECT_NE(sent.body.find(R"("enable_thinking":false)"), std::string::npos);
  EXPECT_EQ(sent.body.find("max_tokens"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::autopilot

namespace tolvek::autopilot {
namespace {

// The analysis store's client is made where every provider client is: it trusts the authority of
// the test hooks, so the own-key answer path runs over TLS against a local fake. A provider error
// that quotes the key reaches the page without it.
TEST(ProviderRequestsOverTls, TheAnalysisStoresClientTrustsTheHooksAuthorityAndErrorsHideTheKey) {
  // Runs two requests through the store's client, one answered and one refused, so the refusal is
  // known to come from the scripted answer and not from a failed TLS handshake.
  runtime::Runtime rt({.workers = 2, .blocking_threads = 1});
  test::FakeProvider fake(test::FakeServer::Tls::on);
  providers::ProviderHosts hosts;
  hosts.groq = fake.base_url();
  // Set before the store is built, so that the extra authority is in place when the store's client
  // is made.
  hosts.extra_ca_file = fake.server().ca_file();
  providers::set_provider_hosts_for_testing(hosts);
  // A failed ASSERT returns from the test early, and the destructor still resets the hosts. Being
  // declared before the store, this object is destroyed after it.
  struct ResetHosts {
    ~ResetHosts() { providers::reset_provider_hosts_for_testing(); }
  } reset_hosts;
  AutopilotStore store(rt.worker_executor());

  const std::string key = "gsk_live_0123456789abcdef";
  ProviderRequestTarget target{.provider = AiProvider::groq, .model = "qwen/qwen3.6-27b", .api_key = key};
  // Each call copies the target into a new request, because the request is moved into the
  // coroutine and cannot be used twice.
  auto attempt = [&] {
    AttemptRequest a{.client = store.client, .target = target, .system_prompt = "S", .user_prompt = "U",
                     .reasoning_effort = "low", .operation_id = "op", .stage = "capture_primary",
                     .progress = [](std::string_view, bool) {}, .max_output_tokens = 2000};
    return runtime::block_on(rt, stream_capture_attempt(std::move(a)));
  };
  fake.stream(paths::groq_chat, WireStyle::chat_completions, batch_answer("qwen/qwen3.6-27b"));
  auto answered = attempt();
  ASSERT_TRUE(answered && *answered) << (answered ? answered->error() : answered.error());
  // The provider must receive the complete key; only error text has it removed.
  EXPECT_EQ(fake.requests_to(paths::groq_chat).at(0).header("Authorization"), "Bearer " + key);

  // The refusal quotes the key as part of the provider's own message, the way it could reach a
  // user through an error.
  fake.answer(paths::groq_chat, test::error_answer(401, "Invalid API Key: " + key));
  auto refused = attempt();
  // The join must succeed and the request must fail. A refusal is an ordinary error value and not
  // a broken task.
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  // Only the key is replaced; the status and the rest of the provider's message stay readable.
  EXPECT_EQ(refused->error(), "Groq API returned 401 Unauthorized: Invalid API Key: [Filtered]");
}

}  // namespace
}  // namespace tolvek::autopilot
