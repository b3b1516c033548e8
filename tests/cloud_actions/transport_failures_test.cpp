// A start whose connection breaks: a stream dropped, cut off, stalled past the client's silence
// limit or carrying bytes that are not UTF-8 is settled by the action's snapshot; a start request
// that never got an answer reads the action (or cancels it when a cancel came meanwhile); a TLS
// failure is no refusal, since the start may have reached the platform; a start whose connection
// closes unanswered is never sent a second time.
#include <thread>

#include "cloud_action_fixture.hpp"
#include "http/program_clients.hpp"

namespace tolvek::cloud_actions::test {
namespace {

using namespace std::chrono_literals;

class TransportFailures : public CloudActionTest {
 protected:
  TransportFailures() {
    sign_in();
    // The program's client with a short silence limit, so that a stalled answer fails in seconds.
    http::ClientOptions options = http::platform_client_options();
    options.idle_timeout = 2s;
    options.extra_ca_file = fake_.ca_file();
    store_->platform_client = http::Client(app_.workers().executor(), options);
  }

  std::string action(const std::string& id) { return FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})); }

  std::size_t reads(const records::ActionRequest& request) {
    return fake_.count("GET", kStartRoute + "/" + base::to_string(request.id));
  }
};

TEST_F(TransportFailures, ABrokenStreamIsSettledByTheActionsSnapshotAndTheAnswerIsKept) {
  // The platform finishes the action whatever happens to the connection.
  fake_.set_action_result("The settled answer.");
  struct Case {
    const char* name;
    bool cut = false;
    bool stall = false;
    const char* last_piece = nullptr;  // after "action" and one delta
  };
  const Case cases[] = {
      {"connection dropped without closing TLS", true},
      {"stalled past the silence limit", false, true},
      {"bytes that are not UTF-8", false, false, "event: delta\ndata: {\"text\":\"\xff\xfe\"}\n\n"},
  };
  for (const Case& c : cases) {
    messages_.clear();
    fake_.set_action_stream([&](const std::string& id, const bj::object&) {
      std::vector<std::string> pieces{action(id), FakePlatform::sse_event("delta", R"({"text":"part"})")};
      if (c.last_piece) pieces.emplace_back(c.last_piece);
      auto answer = tolvek::test::sse_answer(pieces);
      answer.cut_after_body = c.cut;
      answer.stall_after_body = c.stall;
      return answer;
    });
    auto request = text_request();
    auto outcome = start(request);
    ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << c.name << ": " << std::get<ActionStartError>(outcome).code;
    EXPECT_EQ(std::get<ActionSnapshot>(outcome).result, "The settled answer.") << c.name;
    EXPECT_EQ(reads(request), 1u) << c.name;
    ASSERT_EQ(messages().size(), 1u) << c.name;
    EXPECT_EQ(bj::parse(messages()[0]).at("text"), "part") << c.name;
    // Saved as settled: the get answers it without asking the platform again.
    auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", base::to_string(request.id)}});
    ASSERT_TRUE(ok) << c.name << body;
    EXPECT_EQ(bj::parse(body).at("result"), "The settled answer.") << c.name;
    EXPECT_EQ(reads(request), 1u) << c.name;
  }
}

TEST_F(TransportFailures, AStreamBrokenWhileTheActionRunsIsAnsweredRunningAndReadLater) {
  fake_.set_action_status("running");
  fake_.set_action_stream([this](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({action(id), FakePlatform::sse_event("delta", R"({"text":"part"})")});
    answer.cut_after_body = true;
    return answer;
  });
  auto request = text_request();
  const std::string id = base::to_string(request.id);
  auto outcome = start(request);
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << std::get<ActionStartError>(outcome).code;
  EXPECT_EQ(std::get<ActionSnapshot>(outcome).status, records::ActionStatus::running);
  // Nothing is kept for a running action; the platform's later answer is what a get finds.
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_FALSE(std::filesystem::exists(cloud_actions_dir(*dir, owner_) / (id + ".json")));
  ASSERT_TRUE(fake_.set_action_snapshot(
      id, bj::object{{"id", id}, {"status", "completed"}, {"result", "Finished later."}, {"error_code", nullptr},
                     {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                     {"expires_at", "2099-01-01T00:00:00Z"}}));
  auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(ok) << body;
  EXPECT_EQ(bj::parse(body).at("result"), "Finished later.");
}

TEST_F(TransportFailures, AStartLeftUnansweredReadsTheActionOrCancelsItWhenACancelCameMeanwhile) {
  struct Case {
    const char* name;
    bool cancel;
    const char* status;  // what the platform holds
    records::ActionStatus ended;
  };
  const Case cases[] = {{"read", false, "completed", records::ActionStatus::completed},
                        {"cancelled", true, "running", records::ActionStatus::cancelled}};
  for (const Case& c : cases) {
    fake_.set_action_status(c.status);
    // The platform takes the action and then never answers the start.
    fake_.set_action_stream([](const std::string&, const bj::object&) {
      tolvek::test::ScriptedAnswer answer;
      answer.stall_before_head = true;
      return answer;
    });
    auto request = text_request();
    const std::string path = kStartRoute + "/" + base::to_string(request.id);
    const std::size_t posts = fake_.count("POST", kStartRoute);
    auto body = [](desktop::App& app, base::Uuid owner, records::ActionRequest request,
                   ActionProgressSink sink) -> boost::asio::awaitable<Result<StartOutcome>> {
      co_return co_await start_cloud_action(app, owner, std::move(request), std::move(sink));
    };
    auto task = runtime::spawn_on(app_.workers().executor(),
                                  body(app_, owner_, request, [](const ActionProgress&) { return true; }));
    if (c.cancel) {
      // The start request is not raced against the signal: it still waits for its answer.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (fake_.count("POST", kStartRoute) == posts && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      EXPECT_EQ(cancel_cloud_action_entry(*actions_, request.id, owner_), Result<bool>(true)) << c.name;
    }
    auto ended = task.blocking_join();
    ASSERT_TRUE(ended && *ended) << c.name;
    ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(**ended)) << c.name << ": " << std::get<ActionStartError>(**ended).code;
    EXPECT_EQ(std::get<ActionSnapshot>(**ended).status, c.ended) << c.name;
    EXPECT_EQ(fake_.count("GET", path), c.cancel ? 0u : 1u) << c.name;
    EXPECT_EQ(fake_.count("DELETE", path), c.cancel ? 1u : 0u) << c.name;
  }
}

TEST_F(TransportFailures, AStartWhoseKeptAliveConnectionClosesUnansweredIsSentOnceAndReadBack) {
  // The platform takes the action, then drops the connection without a word.
  fake_.set_action_stream([](const std::string&, const bj::object&) {
    tolvek::test::ScriptedAnswer answer;
    answer.close_before_head = true;
    return answer;
  });
  // A request before leaves a kept-alive connection in the client's pool.
  ASSERT_TRUE(get("me"));
  auto request = text_request();
  auto outcome = start(request);
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << std::get<ActionStartError>(outcome).code;
  EXPECT_EQ(std::get<ActionSnapshot>(outcome).status, records::ActionStatus::completed);
  EXPECT_EQ(fake_.count("POST", kStartRoute), 1u) << "the start was sent again";
  EXPECT_EQ(reads(request), 1u);
}

TEST_F(TransportFailures, ATlsFailureIsNoRefusalSinceTheStartMayHaveArrived) {
  ASSERT_TRUE(context()) << "the session is held before the client changes";
  // A client that trusts only the system's authorities refuses the fake platform's certificate.
  store_->platform_client = http::Client(app_.workers().executor(), http::platform_client_options());
  expect_error(start(text_request()), "NETWORK_UNAVAILABLE", false);
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
  EXPECT_TRUE(nothing_registered());
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
