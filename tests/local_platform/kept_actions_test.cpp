// The backend program's cloud actions as a platform keeps them: an answer goes on to its end when its
// client goes away, actions and their results are still there after a restart (an answer the
// backend stopped in the middle of is answered again), a kept file that does not read is named and
// loses nothing else, and an action the backend does not know is "ACTION_NOT_FOUND" on every route.
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "local_platform/local_platform_fixture.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace tolvek::local_platform::test {
namespace {

namespace paths = tolvek::test::provider_paths;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kActions = "functions/v1/platform/v1/ai/actions";

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

std::string capture_start(const std::string& id) {
  return bj::serialize(bj::object{{"id", id}, {"kind", "screen"}, {"session_id", nullptr}, {"text", kCaptureInput}});
}

// The capture answer streamed by the fake provider in four pieces, `gap` apart.
tolvek::test::ScriptedAnswer batch_in_pieces(std::chrono::milliseconds gap) {
  tolvek::test::ProviderAnswer answer;
  answer.model = "qwen/qwen3.6-27b";
  const std::size_t quarter = kBatch.size() / 4;
  answer.pieces = {kBatch.substr(0, quarter), kBatch.substr(quarter, quarter), kBatch.substr(2 * quarter, quarter),
                   kBatch.substr(3 * quarter)};
  return tolvek::test::stream_answer(tolvek::test::WireStyle::chat_completions, answer, gap);
}

// Starts the action and reads its stream only until its first event has come, then goes away.
void start_and_go_away(const LocalBackend& backend, const std::string& token, const std::string& id) {
  runtime::Runtime rt(runtime::RuntimeOptions{2, 1});
  http::Client client = http::build_platform_client(rt.worker_executor(), backend.ca_file());
  http::Request request;
  request.method = "POST";
  request.url = backend.url() + kActions;
  request.body = capture_start(id);
  request.headers = platform_headers(token);
  request.headers.emplace_back("apikey", backend.publishable_key());
  auto run = [](http::Client client, http::Request request) -> boost::asio::awaitable<std::string> {
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return "not sent: " + sent.error().message;
    auto first = co_await sent->next_chunk();
    if (!first || !*first) co_return "no first event";
    co_return **first;  // the response goes with the coroutine, and its connection with it
  };
  auto first = runtime::block_on(rt, run(client, std::move(request)));
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("event: action"), std::string::npos) << *first;
}

// The action's snapshot once its status is no longer "running" (within the wait), else the last one.
bj::object settled_snapshot(const LocalBackend& backend, const std::string& token, const std::string& id,
                            std::chrono::seconds wait = 30s) {
  bj::object last;
  for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
    auto read = exchange(backend, "GET", std::string(kActions) + "/" + id, {}, platform_headers(token));
    if (read.status == 200) {
      last = bj::parse(read.body).as_object();
      if (last.at("status") != "running") return last;
    }
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

std::string status_of(const bj::object& snapshot) {
  const bj::value* status = snapshot.if_contains("status");
  return status && status->is_string() ? std::string(status->as_string()) : "(no snapshot)";
}

bool log_holds(const fs::path& log, const std::string& text) { return file_text(log.string()).find(text) != std::string::npos; }

using KeptActionsProgram = LocalPlatformTest;

TEST_F(KeptActionsProgram, AnUnknownActionIsNotFoundOnEveryActionRouteAndToTolveksOwnRead) {
  start_backend();
  const std::string token = access_token_for(*backend_, "unknown@example.test");
  ASSERT_FALSE(token.empty());
  const std::string path = std::string(kActions) + "/1b2c3d4e-5f60-4718-a9b0-c1d2e3f4a5b6";
  const std::tuple<const char*, std::string> routes[] = {
      {"GET", path}, {"POST", path + "/recover"}, {"DELETE", path}, {"GET", path + "/events/stream"}};
  for (const auto& [method, target] : routes) {
    auto answer = exchange(*backend_, method, target, {}, platform_headers(token));
    EXPECT_EQ(answer.status, 404) << method << " " << target << " " << answer.body;
    EXPECT_EQ(error_code_of(answer.body), "ACTION_NOT_FOUND") << method << " " << target;
    // The platform's checks come first, as on every route.
    auto unsigned_in = exchange(*backend_, method, target, {}, {{"X-Tolvek-API-Version", "1"}});
    EXPECT_EQ(error_code_of(unsigned_in.body), "INVALID_PLATFORM_HEADERS") << method << " " << target;
  }

  // Tolvek's own read asks, then recovers, and gets the platform's code rather than a bare error.
  start_app();
  const std::string user = sign_in("reader@example.test");
  ASSERT_FALSE(user.empty());
  auto read = call("cloud_action_get", {{"owner", user}, {"id", "1b2c3d4e-5f60-4718-a9b0-c1d2e3f4a5b6"}});
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.json, "\"ACTION_NOT_FOUND\"");
}

TEST_F(KeptActionsProgram, AnAnswerWhoseClientWentAwayIsFinishedAndKept) {
  tolvek::test::FakeProvider provider;
  provider.answer(paths::groq_chat, batch_in_pieces(300ms));
  start_backend(groq_through(provider));
  const std::string token = access_token_for(*backend_, "gone@example.test");
  ASSERT_FALSE(token.empty());
  const std::string id = "2c3d4e5f-6071-4829-bac1-d2e3f4a5b6c7";
  ASSERT_NO_FATAL_FAILURE(start_and_go_away(*backend_, token, id));

  const bj::object settled = settled_snapshot(*backend_, token, id);
  ASSERT_EQ(status_of(settled), "completed") << bj::serialize(settled);
  EXPECT_NE(std::string(settled.at("result").as_string()).find("The answer is four."), std::string::npos);
  EXPECT_EQ(provider.count(paths::groq_chat), 1u);
  EXPECT_EQ(provider.server().disconnects(), 0u) << "the provider's answer was broken off";
}

TEST_F(KeptActionsProgram, ActionsAndResultsReadBackAfterARestartAndAnUnfinishedOneIsAnsweredAgain) {
  tolvek::test::FakeProvider provider;
  provider.answer(paths::groq_chat, batch_in_pieces(0ms));
  start_backend(groq_through(provider));
  start_app();
  const std::string user = sign_in("restart@example.test");
  ASSERT_FALSE(user.empty());
  const std::string done = "3d4e5f60-7182-493a-8bd2-e3f4a5b6c7d8";
  const std::string unfinished = "4e5f6071-8293-4a4b-9ce3-f4a5b6c7d8e9";
  auto first = start_cloud_action(user, bj::parse(capture_start(done)));
  ASSERT_TRUE(first.ok) << first.json;
  const bj::value kept = bj::parse(first.json);
  ASSERT_EQ(kept.at("status"), "completed");

  // The next answer never comes before the backend stops.
  provider.answer(paths::groq_chat, tolvek::test::stalled_before_headers());
  const std::string token = access_token_for(*backend_, "restart@example.test");
  ASSERT_NO_FATAL_FAILURE(start_and_go_away(*backend_, token, unfinished));
  for (auto until = std::chrono::steady_clock::now() + 30s;
       provider.count(paths::groq_chat) < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(provider.count(paths::groq_chat), 2u);
  backend_->stop();

  const fs::path folder = fs::path(state_dir_) / "actions";
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const auto& file : {done, unfinished}) EXPECT_EQ(mode_of(folder / (file + ".json")), 0600u) << file;

  provider.answer(paths::groq_chat, batch_in_pieces(0ms));
  start_backend(groq_through(provider));
  auto again = call("cloud_action_get", {{"owner", user}, {"id", done}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(bj::parse(again.json), kept);
  const bj::object answered = settled_snapshot(*backend_, token, unfinished);
  EXPECT_EQ(status_of(answered), "completed") << bj::serialize(answered);
  EXPECT_EQ(provider.count(paths::groq_chat), 3u);
  // The action stays its starter's.
  const std::string other = access_token_for(*backend_, "someone.else@example.test");
  auto foreign = exchange(*backend_, "GET", std::string(kActions) + "/" + done, {}, platform_headers(other));
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(error_code_of(foreign.body), "ACTION_NOT_FOUND");

  // Without a provider at the next restart, an unfinished one fails with a code and does not stay running.
  provider.answer(paths::groq_chat, tolvek::test::stalled_before_headers());
  const std::string third = "5f607182-93a4-4b5c-8df4-a5b6c7d8e9f0";
  ASSERT_NO_FATAL_FAILURE(start_and_go_away(*backend_, token, third));
  for (auto until = std::chrono::steady_clock::now() + 30s;
       provider.count(paths::groq_chat) < 4 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  backend_->stop();
  start_backend();
  const bj::object failed = settled_snapshot(*backend_, token, third);
  EXPECT_EQ(status_of(failed), "failed") << bj::serialize(failed);
  const bj::value* code = failed.if_contains("error_code");
  EXPECT_TRUE(code && *code == "LOCAL_AI_PROVIDER_NOT_CONFIGURED") << bj::serialize(failed);
}

TEST_F(KeptActionsProgram, ADamagedKeptActionIsNamedAndLosesNothingElse) {
  start_backend();  // without a provider every action fails at once, and is kept so
  const std::string token = access_token_for(*backend_, "damaged@example.test");
  ASSERT_FALSE(token.empty());
  const std::string damaged = "60718293-a4b5-4c6d-9e05-b6c7d8e9f0a1";
  const std::string sound = "718293a4-b5c6-4d7e-8f16-c7d8e9f0a1b2";
  for (const auto& id : {damaged, sound})
    ASSERT_EQ(exchange(*backend_, "POST", kActions, capture_start(id), platform_headers(token)).status, 200);
  const auto before = exchange(*backend_, "GET", std::string(kActions) + "/" + sound, {}, platform_headers(token));
  ASSERT_EQ(before.status, 200);
  backend_->stop();

  const fs::path file = fs::path(state_dir_) / "actions" / (damaged + ".json");
  const std::string cut = file_text(file.string()).substr(0, 40);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;
  start_backend();
  EXPECT_TRUE(log_holds(fs::path(state_dir_) / "local-platform.log", file.string() + " does not read"))
      << everything_printed();
  EXPECT_EQ(file_text(file.string()), cut) << "the damaged file was changed";
  const auto after = exchange(*backend_, "GET", std::string(kActions) + "/" + sound, {}, platform_headers(token));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, before.body);
  const auto lost = exchange(*backend_, "GET", std::string(kActions) + "/" + damaged, {}, platform_headers(token));
  EXPECT_EQ(error_code_of(lost.body), "ACTION_NOT_FOUND");
  // A new action is kept beside it.
  const std::string later = "8293a4b5-c6d7-4e8f-9027-d8e9f0a1b2c3";
  ASSERT_EQ(exchange(*backend_, "POST", kActions, capture_start(later), platform_headers(token)).status, 200);
  EXPECT_TRUE(fs::exists(fs::path(state_dir_) / "actions" / (later + ".json")));
}

}  // namespace
}  // namespace tolvek::local_platform::test
