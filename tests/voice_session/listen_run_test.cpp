// A Listen session run whole through the real dispatcher against the fake platform: the start with its
// account, argument and detector checks, a second start, stops at each stage, a demo session whose
// turns reach the local transcript, the platform's events and the status, lease loss shown and
// cleared, the sign-out's stop and the exit.
#include <gtest/gtest.h>

#include <fstream>

#include "listen_run_fixture.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/speech_exit.hpp"
#include "voice/pipeline/speech_workers.hpp"

namespace tolvek::voice::test {
namespace {

using namespace std::chrono_literals;

std::size_t line_count(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST_F(ListenRun, HostileArgumentsAreRefusedBeforeAnythingStartsAndListenStaysStoppable) {
  const struct {
    const char* what;
    bj::object args;
  } cases[] = {
      {"projectId a number", {{"projectId", 7}, {"sessionHistory", bj::array{}}}},
      {"projectId missing", {{"sessionHistory", bj::array{}}}},
      {"sessionHistory an object", {{"projectId", "p"}, {"sessionHistory", bj::object{}}}},
      {"a turn without its answer", {{"projectId", "p"}, {"sessionHistory", bj::array{bj::object{{"question", "q"}}}}}},
      {"a turn of numbers", {{"projectId", "p"}, {"sessionHistory", bj::array{bj::object{{"question", 1}, {"answer", 2}}}}}},
      {"owner not a UUID", {{"projectId", "p"}, {"sessionHistory", bj::array{}}, {"owner", "../../etc"}}},
      {"owner a number", {{"projectId", "p"}, {"sessionHistory", bj::array{}}, {"owner", 12}}},
      {"demoScenarioId a list", {{"projectId", "p"}, {"sessionHistory", bj::array{}}, {"demoScenarioId", bj::array{}}}},
  };
  for (const auto& c : cases) {
    auto answer = call("voice_start", c.args);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_GT(answer.json.size(), 2u) << c.what << ": an error that says something";
  }
  // Refusals after the arguments decoded: another account, a scenario not prepared, a project id that
  // cannot name a transcript. None leaves a session behind.
  bj::object other = start_args();
  other["owner"] = kAccountB;
  EXPECT_EQ(call("voice_start", other).json, "\"ACCOUNT_CHANGED\"");
  EXPECT_EQ(call("voice_start", start_args("no-such-scenario")).json, "\"DEMO_SCENARIO_UNAVAILABLE\"");
  EXPECT_FALSE(running_id());
  EXPECT_TRUE(statuses().empty());
  const std::string api = tolvek::test::FakePlatform::kApiPrefix;
  EXPECT_EQ(fake_.count("POST", api + "sessions") + fake_.count("POST", api + "listen-demo/sessions"), 0u);

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  EXPECT_EQ(statuses().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(recovery_path()));
}

TEST_F(ListenRun, AMissingSpeechDetectorFailsTheSessionItPutInTheStore) {
  services_->resolve_resource = [this](std::string_view) -> Result<std::filesystem::path> {
    return *app_.app_data_dir();  // a directory, not the model file
  };
  auto answer = call("voice_start", start_args());
  EXPECT_EQ(answer.json, "\"The bundled speech detector is missing; reinstall Tolvek\"");
  EXPECT_FALSE(running_id());
  VoiceStatus status = stored_status();
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.error, "The bundled speech detector is missing; reinstall Tolvek");
  EXPECT_FALSE(status.active);
  // Shown "connecting" first, then the failure (twice: before and after the end's confirmation).
  auto seen = statuses();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(text_of(seen[0], "phase"), "connecting");
  EXPECT_EQ(text_of(seen[2], "phase"), "error");
}

TEST_F(ListenRun, ADemoSessionRunsFromStartToStop) {
  auto started = answered("voice_start", start_args(kDemoScenario));
  EXPECT_EQ(text_of(started, "phase"), "connecting");
  EXPECT_EQ(started.at("active"), true);
  const std::string id = text_of(started, "sessionId");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(text_of(started, "demoScenarioId"), kDemoScenario);

  // The session task opens the platform session and answers the start exchange; the demo's question
  // is the first transcript shown.
  ASSERT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
  EXPECT_EQ(stored_status().transcript, "What is your biggest strength?");
  ASSERT_TRUE(listen_.session(id));
  EXPECT_EQ(listen_.session(id)->scenario_id, kDemoScenario);
  EXPECT_TRUE(std::filesystem::exists(recovery_path()));
  ASSERT_TRUE(waits_for([&] { return shared_state() != nullptr; }));

  // A second start while it runs answers the running status and starts nothing.
  auto again = answered("voice_start", start_args(kDemoScenario));
  EXPECT_EQ(text_of(again, "sessionId"), id);
  EXPECT_EQ(running_id(), id);

  // Turns reach the local transcript, the platform's events and the status, in order.
  ASSERT_TRUE(send_turn("Tell me about yourself", 100, 900));
  ASSERT_TRUE(send_turn("And why this company?", 1000, 1800));
  ASSERT_TRUE(waits_for([&] { return listen_.session(id)->events.size() == 2; }));
  EXPECT_EQ(listen_.session(id)->events.at(0).at("seq"), 1);
  EXPECT_EQ(listen_.session(id)->events.at(1).at("seq"), 2);
  EXPECT_EQ(line_count(transcript_path(id)), 3u);  // header and two turns
  EXPECT_EQ(stored_status().transcript, "And why this company?");
  EXPECT_TRUE(status_seen([&](const bj::object& s) { return text_of(s, "transcript") == "Tell me about yourself"; }));

  // A turn that is only white space ends the session with the store's message.
  ASSERT_TRUE(send_turn("   ", 2000, 2100));
  ASSERT_TRUE(waits_for([&] { return stored_status().phase == "error"; }));
  EXPECT_EQ(stored_status().error, "Invalid local transcript turn");
  EXPECT_EQ(stored_status().transcript, "And why this company?");
  EXPECT_FALSE(running_id());
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  ASSERT_TRUE(waits_for([&] { return !std::filesystem::exists(recovery_path()); }));
  EXPECT_EQ(line_count(transcript_path(id)), 3u);

  // The next start is a new session.
  auto next = answered("voice_start", start_args(kDemoScenario));
  EXPECT_NE(text_of(next, "sessionId"), id);
  ASSERT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  EXPECT_TRUE(stopped.at("stopReason").is_null());
  const std::string next_id = text_of(next, "sessionId");
  ASSERT_TRUE(waits_for([&] { return ended_once(next_id); }));
  ASSERT_TRUE(waits_for([&] { return !std::filesystem::exists(recovery_path()); }));
}

TEST_F(ListenRun, AStopWhileTheStartWaitsWinsAndLeavesNothingRunning) {
  // The account check is held back until the stop has been published.
  auto [gate_tx, gate_rx] = runtime::make_watch(false);
  auto gate = std::make_shared<runtime::WatchReceiver<bool>>(gate_rx);
  auto entered = std::make_shared<std::atomic<bool>>(false);
  services_->signed_in_account = [gate, entered](desktop::App&) -> boost::asio::awaitable<Result<std::string>> {
    entered->store(true);
    while (!gate->borrow_and_update()) {
      auto next = gate->changed();
      if (!co_await std::move(next)) break;
    }
    co_return std::string(kAccountA);
  };
  std::optional<tolvek::test::CommandAnswer> start_answer;
  std::thread starting([&] { start_answer = call("voice_start", start_args(kDemoScenario)); });
  ASSERT_TRUE(waits_for([&] { return entered->load(); }));
  auto stopped = answered("voice_stop");
  gate_tx.send(true);
  starting.join();
  ASSERT_TRUE(start_answer && start_answer->ok) << start_answer->json;
  EXPECT_EQ(text_of(bj::parse(start_answer->json).as_object(), "phase"), "idle");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  EXPECT_FALSE(running_id());
}

TEST_F(ListenRun, AStopWhileThePlatformSessionOpensCancelsTheOpening) {
  listen_.fail_creation("SERVICE_UNAVAILABLE", 1);
  auto started = answered("voice_start", start_args(kDemoScenario));
  const std::string id = text_of(started, "sessionId");
  ASSERT_TRUE(waits_for([&] { return fake_.count("POST", std::string(tolvek::test::FakePlatform::kApiPrefix) + "listen-demo/sessions") >= 1; }));
  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  // The opening gives up (or ends the session it got too late) without failing the stopped Listen,
  // and settles the session it may have made: no record is left behind.
  ASSERT_TRUE(waits_for([&] { return !std::filesystem::exists(recovery_path()); }));
  EXPECT_FALSE(status_seen([](const bj::object& s) { return text_of(s, "phase") == "error"; }));
  EXPECT_EQ(stored_status().phase, "idle");
}

TEST_F(ListenRun, ALostLeaseIsShownUntilTheHeartbeatBringsItBack) {
  answered("voice_start", start_args(kDemoScenario));
  ASSERT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
  std::shared_ptr<ListenSharedState> state = shared_state();
  ASSERT_TRUE(state);
  listen_.drop_answers("heartbeat", 1);
  mark_lease_lost(*state);
  ASSERT_TRUE(waits_for([&] { return status_seen([](const bj::object& s) { return text_of(s, "error") == "NETWORK_UNAVAILABLE"; }); }));
  // The heartbeat's resend brings a lease; the error goes again.
  ASSERT_TRUE(waits_for([&] { return !state->lease_lost.borrow(); }));
  ASSERT_TRUE(waits_for([&] { return !stored_status().error.has_value(); }));
  EXPECT_EQ(stored_status().phase, "listening");
  EXPECT_EQ(running_id().has_value(), true);
}

TEST_F(ListenRun, SignOutEndsListenFirst) {
  auto started = answered("voice_start", start_args(kDemoScenario));
  const std::string id = text_of(started, "sessionId");
  ASSERT_TRUE(waits_for([&] { return shared_state() != nullptr; }));
  Status stopped = stop_for_sign_out();
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  EXPECT_FALSE(running_id());
  EXPECT_EQ(stored_status().phase, "idle");
  ASSERT_TRUE(waits_for([&] { return !std::filesystem::exists(recovery_path()); }));
}

TEST_F(ListenRun, ExitEndsTheSessionAndLeavesNoWorkerBehind) {
  auto started = answered("voice_start", start_args(kDemoScenario));
  const std::string id = text_of(started, "sessionId");
  ASSERT_TRUE(waits_for([&] { return shared_state() != nullptr; }));
  shutdown_speech_workers(app_);
  EXPECT_FALSE(running_id());
  EXPECT_EQ(speech_worker_count(), 0u);
  // The demo's pipeline lets its stop flag go once it has joined its threads.
  ASSERT_TRUE(waits_for([] { return registered_speech_stop_flags() == 0u; }));
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
}

}  // namespace
}  // namespace tolvek::voice::test
