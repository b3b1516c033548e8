// The fake provider must speak the providers' real protocols: the official client libraries
// (`openai` for chat completions and Responses, `@google/genai` for Interactions) read its event
// streams and whole bodies into the same text, usage and finish reason that our request code reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "autopilot/capture_stream/capture_request.hpp"
#include "http/program_clients.hpp"
#include "json/value_reader.hpp"
#include "runtime/task.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace tolvek::autopilot {
namespace {

using namespace std::chrono_literals;
using test::ProviderAnswer;
using test::WireStyle;
namespace paths = test::provider_paths;

// Plays the same scripted answers twice, first to the official client libraries in a Node process
// and then to our request code, and compares what each side read. A case names one answer with the
// wire format the fake speaks, the style our code asks in and the path they share. The cases are
// scripted onto the fake in order, the Node script reports its readings as JSON, and these are
// kept by case name until our code has read the same case. The text and the total are also held
// against the script itself, so both sides being wrong alike would show there.
struct Case {
  const char* name;
  WireStyle wire;
  ApiStyle style;
  AiProvider provider;
  const char* model;
  const char* path;
  bool streamed;
  ProviderAnswer answer;
};

// Cached and reasoning tokens are parts of the input and output, so they are not added to the
// total. A base of 100 gives 100 input, 50 cached, 107 output and 207 in total.
ProviderAnswer answer(std::string model, std::vector<std::string> pieces, std::uint64_t base) {
  ProviderAnswer a;
  a.model = std::move(model);
  a.pieces = std::move(pieces);
  a.usage = {.input_tokens = base, .cached_tokens = base / 2, .output_tokens = base + 7, .reasoning_tokens = 3,
             .total_tokens = 2 * base + 7};
  return a;
}

std::vector<Case> cases() {
  // The split falls inside a JSON string, just before the é, and the raw literals keep the
  // backslashes of \" and \n as text. Joining the pieces must give back exactly this, with nothing
  // unescaped on the way.
  const std::vector<std::string> json_pieces = {R"({"status":"ok","noteTitle":"Caf)", R"(é \"quoted\"\nline"})"};
  // Each case has its own base, so usage read from the wrong answer shows up as wrong numbers. For
  // each path the streamed case comes before the whole one, and the requests must arrive in that
  // order.
  return {
      {"chat_completions_stream", WireStyle::chat_completions, ApiStyle::chat_completions, AiProvider::openai,
       "fake-chat", paths::openai_chat, true, answer("fake-chat", json_pieces, 100)},
      {"chat_completions_whole", WireStyle::chat_completions, ApiStyle::chat_completions, AiProvider::openai,
       "fake-chat", paths::openai_chat, false, answer("fake-chat", {"whole ", "chat ✓"}, 200)},
      {"responses_stream", WireStyle::responses, ApiStyle::responses, AiProvider::openai, "gpt-5.6",
       paths::responses, true, answer("gpt-5.6", json_pieces, 300)},
      {"responses_whole", WireStyle::responses, ApiStyle::responses, AiProvider::openai, "gpt-5.6", paths::responses,
       false, answer("gpt-5.6", {"whole responses"}, 400)},
      {"gemini_interactions_stream", WireStyle::gemini_interactions, ApiStyle::gemini_interactions,
       AiProvider::gemini, "gemini-2.5-flash", paths::interactions, true, answer("gemini-2.5-flash", json_pieces, 500)},
      {"gemini_interactions_whole", WireStyle::gemini_interactions, ApiStyle::gemini_interactions,
       AiProvider::gemini, "gemini-2.5-flash", paths::interactions, false,
       answer("gemini-2.5-flash", {"whole ", "interaction"}, 600)},
  };
}

// Each endpoint answers its cases in order (a fresh queue per endpoint).
void script(test::FakeProvider& fake, const std::vector<Case>& all) {
  std::set<std::string> started;
  for (const auto& c : all) {
    auto scripted = c.streamed ? test::stream_answer(c.wire, c.answer) : test::whole_answer(c.wire, c.answer);
    // The insertion succeeds only the first time a path is seen. For the chat path the streamed
    // case therefore starts the queue and the whole case is added behind it. The set is local, so
    // calling this again starts every queue afresh.
    if (started.insert(c.path).second)
      fake.answer(c.path, std::move(scripted));
    else
      fake.queue(c.path, std::move(scripted));
  }
}

struct Read {
  std::string text;
  std::uint64_t input = 0, cached = 0, output = 0, reasoning = 0, total = 0;
  bool completed = false;
};

std::uint64_t number(const boost::json::value& v, const char* key) {
  // A missing key or a number that does not fit throws, which fails the test instead of passing as
  // zero.
  return v.at(key).to_number<std::uint64_t>();
}

TEST(ProviderSdk, OfficialLibrariesReadTheFakeLikeOurCore) {
  const std::string folder = test::source_dir() + "/tests/provider_sdk";
  ASSERT_TRUE(std::filesystem::exists(folder + "/node_modules/openai/package.json") &&
              std::filesystem::exists(folder + "/node_modules/@google/genai/package.json"))
      << "the client libraries are not installed: run scripts/setup";

  const auto all = cases();
  test::FakeProvider fake;
  script(fake, all);
  auto run = test::run_process({"node", folder + "/check_fake_provider.mjs", fake.base_url()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto parsed = json::parse(run.out);
  ASSERT_TRUE(parsed) << parsed.error() << "\n" << run.out;
  std::map<std::string, Read> sdk;
  for (const auto& item : parsed->as_array()) {
    const std::string name(item.at("case").as_string());
    // The message is evaluated only when the check fails, so the error field is read only where it
    // exists.
    ASSERT_FALSE(item.as_object().contains("error")) << name << ": " << item.at("error").as_string();
    const auto& usage = item.at("usage");
    // The finish word differs between the protocols; either one counts as completed.
    const std::string finish(item.at("finish").as_string());
    // Filled by position, so the order must follow the fields of the struct; the counters share
    // one type, and the compiler would not notice a swap.
    sdk[name] = Read{std::string(item.at("text").as_string()), number(usage, "input"), number(usage, "cached"),
                     number(usage, "output"), number(usage, "reasoning"), number(usage, "total"),
                     finish == "stop" || finish == "completed"};
  }
  // Each library went to the endpoint our code uses, once per answer.
  EXPECT_EQ(fake.count(paths::openai_chat), 2u);
  // Two per path: one streamed and one whole. The counts are taken before our own requests add to
  // them.
  EXPECT_EQ(fake.count(paths::responses), 2u);
  EXPECT_EQ(fake.count(paths::interactions), 2u);

  // The same answers through our request code.
  script(fake, all);
  // Created before the client, which runs on its worker threads.
  runtime::Runtime rt({.workers = 2, .blocking_threads = 1});
  http::Client client(rt.worker_executor(), http::analysis_client_options());
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<boost::json::object> records;
    // The style and endpoint come from the case, and a progress sink is given only for the
    // streamed ones. The recorder can run on a worker thread and writes to locals of this loop by
    // reference, which is sound because the request is waited for before they go.
    ProviderRequest request{
        .client = client,
        .target = ProviderRequestTarget{.provider = c.provider, .model = c.model, .api_key = "key-123"},
        .body = boost::json::object{{"model", c.model}},
        .style = c.style,
        .endpoint = fake.url(c.path),
        .operation_id = "sdk",
        .stage = "capture_primary",
        .progress = c.streamed ? AnswerTextSink([](std::string_view, bool) {}) : AnswerTextSink{},
        .timeout = 20s,
        .recorder = [&](boost::json::object r) {
          std::lock_guard lock(mutex);
          records.push_back(std::move(r));
        }};
    auto ours = runtime::block_on(rt, stream_capture_response(std::move(request)));
    // There are two layers to unwrap: the outer result comes from running the task, the inner one
    // from the request. The text is therefore reached with two stars.
    ASSERT_TRUE(ours && *ours) << (ours ? ours->error() : ours.error());
    // One request must leave exactly one record, even when the answer came in many events.
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    const Read& theirs = sdk.at(c.name);
    EXPECT_EQ(theirs.text, c.answer.text());
    EXPECT_EQ(**ours, theirs.text);
    EXPECT_TRUE(theirs.completed);
    EXPECT_EQ(record.at("promptTokens").to_number<std::uint64_t>(), theirs.input);
    EXPECT_EQ(record.at("cachedPromptTokens").to_number<std::uint64_t>(), theirs.cached);
    EXPECT_EQ(record.at("completionTokens").to_number<std::uint64_t>(), theirs.output);
    EXPECT_EQ(record.at("reasoningTokens").to_number<std::uint64_t>(), theirs.reasoning);
    EXPECT_EQ(record.at("totalTokens").to_number<std::uint64_t>(), theirs.total);
    // Ties the readings to the script: for the base of 600 the total must be 1207.
    EXPECT_EQ(theirs.total, c.answer.usage.total_tokens);
  }
}

}  // namespace
}  // namespace tolvek::autopilot
